// The batching policy: a finished work file waits in a small batch, still
// open and locked; the batch is made durable as a whole, then each work file
// is renamed over its input in order, so the input's name always holds
// either the old text or the complete new one. Nothing here prints: each
// file's outcome goes back to the driver.
#ifndef ZANDROVE_APP_REPLACE_H_
#define ZANDROVE_APP_REPLACE_H_
#include <sys/stat.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/folder.h"

// A batch is committed once it holds this many files or bytes, which bounds
// the open descriptors and the work files a killed run leaves behind.
constexpr std::size_t BATCH_FILES = 256;
constexpr std::uint64_t BATCH_BYTES = 32u << 20;

enum class Outcome {
  kReplaced,     // the input's name holds the rewrite
  kNotReplaced,  // the input keeps its text; `why` says why
  kWriteFailed,  // the batch could not be made durable: the run stops here
  kDropped,      // not reached, because the run stops; the input is as it was
  kKept,         // unchanged but for its date (-k): never written, as it was
};

// A work file written in full, waiting for its name switch.
struct PendingFile {
  const Folder* folder;
  std::string dir_prefix;  // how the mask named the folder, for messages
  std::string name;        // the input's name in `folder`
  std::string work_name;  // the work file's name in `folder`
  UniqueFd work;          // open and locked until its rename is done
  struct stat input;      // the input as it was when opened
  std::int64_t statements;  // the running count when the file was done
  std::string refusal;      // set when the input must keep its text
  bool kept = false;  // nothing to write (-k): no work file, no rename
  std::string below = {};  // its folder below the mask's folder (-r)
  Outcome outcome = Outcome::kDropped;
  std::string why = {};  // for every outcome but kReplaced
  int remove_error = 0;  // errno when the work file could not be removed
  struct stat work_made = {};  // the work file as it was made
  // errno of a sync of the work file made while it was being written; the
  // kernel reports such a failure once, so the batch's sync may not see it.
  int sync_error = 0;
};

struct Batch {
  std::size_t max_files = BATCH_FILES;  // fewer where descriptors are few
  std::vector<PendingFile> files;
  std::uint64_t bytes = 0;
};

// The descriptors a batch may hold, work files and folders together: the
// process's limit less the few it always needs.
std::size_t descriptor_room();
// BATCH_FILES, or fewer when the process may not hold that many open files
// besides the few it always needs.
std::size_t batch_file_limit();

// Whether a pending work file has the name `work_name` in `folder`, in any
// spelling of its letters (on a case-insensitive disk a.$$$ and A.$$$ are one
// file); the batch must be committed before that name is created again.
bool batch_holds(const Batch& batch, const Folder* folder,
                 const std::string& work_name);
// Whether two names are the same but for the case of ASCII letters.
bool same_but_case(const std::string& a, const std::string& b);

// A folder whose renames could not be made durable.
struct FolderSyncError {
  const Folder* folder = nullptr;
  int error = 0;  // 0: every folder renamed in was synced
};

// Makes every work file to be replaced durable, then in order checks each
// input once more (check_replaceable) and that the work file's name still
// holds it (check_work_name), renames the work file over the input and only
// then closes it, which keeps it locked until it is in place. Sets each
// file's outcome. The file whose sync failed is kWriteFailed, and from there
// on, as once `*stop` is nonzero, no later file is replaced (kDropped).
// Every work file not renamed is removed (a failure to remove it goes to
// `remove_error`). The folders renamed in are synced last. The files stay
// in the batch for the caller to report, and `bytes` starts again at 0.
FolderSyncError commit_batch(Batch* batch,
                             const volatile std::sig_atomic_t* stop);
#endif  // ZANDROVE_APP_REPLACE_H_
