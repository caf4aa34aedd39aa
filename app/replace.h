// Work files and the step that switches a file's name to its rewritten copy.
// A finished work file waits in a small batch; the batch is synced to disk as
// a whole and then each work file is renamed over its input in order, so the
// name always holds either the old text or the complete new one.
#ifndef ZANDROVE_APP_REPLACE_H_
#define ZANDROVE_APP_REPLACE_H_
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A batch is committed once it holds this many files or bytes, which bounds
// the open descriptors and the work files a killed run leaves behind.
constexpr std::size_t BATCH_FILES = 256;
constexpr std::uint64_t BATCH_BYTES = 32u << 20;

// Owns one open descriptor and closes it when it goes out of scope.
struct UniqueFd {
  int fd = -1;
  UniqueFd() = default;
  explicit UniqueFd(int f) : fd(f) {}
  UniqueFd(UniqueFd&& other) noexcept : fd(other.fd) { other.fd = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
};

// A work file written in full, waiting for its name switch.
struct PendingFile {
  UniqueFd work;      // still open and locked
  std::string shown;  // the file's name as the console shows it
  std::string in_path;
  std::string work_path;
  struct stat input;        // the input's mode and owner, to carry over
  std::int64_t statements;  // the running count when the file was done
  bool replace;             // false: the input keeps its text
};

struct Batch {
  std::size_t max_files = BATCH_FILES;  // fewer where descriptors are few
  std::vector<PendingFile> files;
  std::uint64_t bytes = 0;
  bool replace_failed = false;  // some input could not be replaced
};

// Creates or takes over the work file at `path`: a regular file with one
// link, locked against other runs, readable by its owner only, and empty.
// Never follows a symbolic link. Returns -1 when any of that fails.
int open_work_file(const std::string& path);

// BATCH_FILES, or fewer when the process may not hold that many open files
// besides the two of the file being rewritten.
std::size_t batch_file_limit();

// True when an input with this mode must not be replaced: no write bit set.
bool is_read_only(mode_t mode);

// Whether a pending work file is at `work_path`; it must be committed before
// that name is opened again.
bool batch_holds(const Batch& batch, const std::string& work_path);

// Gives every pending work file its input's mode and owner and syncs them
// all to disk, then in order renames each over its input and prints the
// file's report line. An input that is not to be replaced (read-only) or
// whose rename fails keeps its text: its work file is removed and the line
// says "File replace error". Returns false after printing a write error when
// the batch could not be synced; then no input is replaced and every work
// file of the batch is removed.
bool commit_batch(Batch* batch);
#endif  // ZANDROVE_APP_REPLACE_H_
