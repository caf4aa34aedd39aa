// The file system as the run sees it: a folder opened once, and every later
// step (opening a file, creating and taking over a work file, carrying the
// input's owner, mode, ACL and attributes over, the checks before a rename,
// the rename, syncing) done relative to that folder's descriptor, so that
// renaming the folder or putting a link in its place mid-run cannot redirect
// what is read or written. A step that can be refused returns an empty
// string when it went ahead and otherwise the reason, as a user should read
// it; a plain system step returns 0 or errno.
#ifndef ZANDROVE_PLATFORM_FOLDER_H_
#define ZANDROVE_PLATFORM_FOLDER_H_
#include <sys/stat.h>

#include <string>

#include "platform/unique_fd.h"

struct Folder {
  UniqueFd fd;       // opened once, O_DIRECTORY
  std::string path;  // as the user named it ("." for none), for messages
  dev_t dev = 0;     // what it is, to tell two masks' folders apart
  ino_t ino = 0;
};

// Opens the folder at `path` ("." when empty). The path may pass through
// symbolic links the user named; it is never resolved again. Returns 0 or
// errno.
int open_folder(const std::string& path, Folder* folder);

// Opens the input `name` in `folder` for reading and takes its status.
// Never follows a symbolic link and never blocks on a fifo. Returns an empty
// string, or why it cannot be read.
std::string open_input(const Folder& folder, const std::string& name,
                       UniqueFd* input, struct stat* status);

// Creates the work file `name` in `folder`: new (O_EXCL), private (0600),
// locked against other runs until it is closed. A file already at the name
// is taken over (removed, then the work file created afresh) only when it
// is a regular file with one link, owned by the effective user and not
// locked by another run, so that no descriptor opened earlier can reach the
// new text. Returns an empty string with `work` open and, when `status` is
// given, its status there; or why not.
std::string create_work_file(const Folder& folder, const std::string& name,
                             UniqueFd* work, struct stat* status = nullptr);
// What create_work_file would find at `name`, without creating, removing
// or locking anything: an empty string when it could go ahead.
std::string probe_work_file(const Folder& folder, const std::string& name);

// Gives the work file (whose status is `work`) exactly the input's owner
// and group, then its mode, ACL and extended attributes, through libacl and
// libattr where the input or the work file has any. Returns an empty string,
// or what could not be carried over (then the input must keep its text).
std::string carry_attributes(int input_fd, const struct stat& input,
                             int work_fd, const struct stat& work);
// Whether the input's owner and group could be carried over by this process.
std::string check_owner(const struct stat& input);

// Whether this user may replace the input `name` (`read`: its status when
// opened): it has a write bit, and the effective user may write it.
// Returns an empty string, or why not.
std::string check_writable(const Folder& folder, const std::string& name,
                           const struct stat& read);
// check_writable, and the input is still the file that was read, unchanged
// (inode, size, modification and change times). Returns an empty string, or
// why not.
std::string check_replaceable(const Folder& folder, const std::string& name,
                              const struct stat& read);

// Starts the writeback of a whole file without waiting for it.
void start_writeback(int fd);
// Waits until the file's data is on disk. Returns 0 or errno.
int sync_data(int fd);
// Waits until everything written to the file system holding `fd` is on
// disk: the run's files and every other program's. Returns 0 or errno.
int sync_file_system(int fd);
// Makes the folder's entries (its renames) durable. Returns 0 or errno.
int sync_folder(const Folder& folder);

// Renames `from` over `to` within `folder`. Returns 0 or errno.
int rename_in(const Folder& folder, const std::string& from,
              const std::string& to);
// Removes `name` from `folder`; its result does not change what the run does.
void remove_in(const Folder& folder, const std::string& name);
#endif  // ZANDROVE_PLATFORM_FOLDER_H_
