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
#include <vector>

#include "platform/unique_fd.h"

struct Folder {
  UniqueFd fd;       // opened once, O_DIRECTORY
  std::string path;  // as the user named it ("." for none), for messages
  dev_t dev = 0;     // what it is, to tell two masks' folders apart
  ino_t ino = 0;
  mode_t mode = 0;   // its type and mode bits, owner and group: a
  uid_t uid = 0;     // set-group-ID folder gives new files its group
  gid_t gid = 0;
  std::string locked;  // "immutable" or "append-only" when its inode flags
                       // forbid renames in it; empty otherwise
  bool default_acl = false;  // new files in it inherit an ACL
  // It is on a file system whose owners come from mount options (FAT,
  // exFAT, NTFS, SMB and FUSE file systems): every file seems to belong to
  // one user.
  bool made_up_owners = false;
  // A sync of its whole file system does not reach its files (FUSE, where
  // only a sync of a file is passed on to the daemon that keeps it): they
  // are synced one by one.
  bool sync_by_file = false;
};

// Opens the folder at `path` ("." when empty). The path may pass through
// symbolic links the user named; it is never resolved again. Returns 0 or
// errno.
int open_folder(const std::string& path, Folder* folder);

// Takes the folder open at `fd`, whose status is `status`, as `folder`,
// named `path` in messages, and reads what a run needs to know of it (its
// inode flags, whether it gives new files an ACL).
void adopt_folder(UniqueFd fd, const struct stat& status,
                  const std::string& path, Folder* folder);

// Opens the input `name` in `folder` for reading and takes its status.
// Never follows a symbolic link and never blocks on a fifo. Returns an empty
// string, or why it cannot be read.
std::string open_input(const Folder& folder, const std::string& name,
                       UniqueFd* input, struct stat* status);

// "immutable" or "append-only" when the inode flags of the file open at
// `fd` forbid replacing it; empty otherwise (also where the file system has
// no such flags).
std::string inode_lock(int fd);

// Creates the work file `name` in `folder`: new (O_EXCL), private (0600),
// locked against other runs until it is closed. When a file is already at
// the name and `own_starts` is null, nothing is done and `*taken` is set:
// the caller may first finish what could be at that name under another
// spelling (a case-insensitive disk) and call again. Otherwise that file is
// taken over (removed, then the work file created afresh) only when it is a
// regular file with one link, owned by the effective user (for root, where
// the file system makes owners up, also by the folder's owner), not locked
// by another run, and recognisably a work file of this tool: empty, or
// beginning with one of `own_starts` (the texts any work file of that name
// begins with), or a beginning of one, letters compared in any case (ASCII
// ones always, others where the locale folds them). It is removed, so that
// no descriptor opened earlier can reach the new text. Returns an empty
// string with `work` open and its status in `status`; or why not.
std::string create_work_file(const Folder& folder, const std::string& name,
                             const std::vector<std::string>* own_starts,
                             UniqueFd* work, struct stat* status, bool* taken);
// Whether anything is at `name` in `folder`; its status, not following a
// link, in `status`.
bool name_status(const Folder& folder, const std::string& name,
                 struct stat* status);
// What create_work_file with `own_starts` would find at `name`, without
// creating, removing or locking anything: an empty string when it could go
// ahead.
std::string probe_work_file(const Folder& folder, const std::string& name,
                            const std::vector<std::string>& own_starts);
// An unnamed work file in `folder` (O_TMPFILE), which vanishes when closed:
// a dry run writes and dresses it as a run would its work file, and so meets
// the same refusals. Returns 0 with `work` open and its status in `status`,
// EOPNOTSUPP where the file system cannot make one, or another errno.
int create_unnamed_file(const Folder& folder, UniqueFd* work,
                        struct stat* status);

// Gives the work file (whose status is `work`) exactly the input's owner
// and group, then its mode, ACL and extended attributes, through libacl and
// libattr where the input or the work file has any; then reads the work
// file's owner, group and mode back and sets the mode once more where the
// file system did not take it. Returns an empty string, or what could not
// be carried over (then the input must keep its text).
std::string carry_attributes(const Folder& folder, int input_fd,
                             const struct stat& input, int work_fd,
                             const struct stat& work);
// What carry_attributes would refuse, told from the input and the folder
// alone, where no work file can be made to try it on: whether this process
// could give a new file in `folder` the input's owner, group and set-id
// bits.
std::string predict_attributes(const Folder& folder, const struct stat& input);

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
// For a file with several names, one of which this run renamed its rewrite
// over: when `name` still leads to the file `read` describes, with the same
// size and modification time, takes its new change time (the removed name
// moved it) into `read`, so check_replaceable expects it.
void expect_name_removed(const Folder& folder, const std::string& name,
                         struct stat* read);
// Whether `work_name` still leads to the work file whose status was `work`
// when it was made, so that a rename moves what this run wrote and nothing
// else. Returns an empty string, or why not.
std::string check_work_name(const Folder& folder, const std::string& work_name,
                            const struct stat& work);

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
// Removes the work file `name`, open at `fd`, from `folder`, its data first:
// a file system that must keep an open file's data until it is closed, or
// move the file aside to remove it (FUSE), then has the room back, also
// when the disk is full. Returns 0 or errno.
int remove_work_file(const Folder& folder, const std::string& name, int fd);
#endif  // ZANDROVE_PLATFORM_FOLDER_H_
