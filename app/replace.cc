#include "app/replace.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstring>

std::size_t batch_file_limit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY) {
    return BATCH_FILES;
  }
  // Standard streams, the folders, a listing, the input, its work file, and
  // a leftover work file being taken over.
  constexpr rlim_t OTHER_FILES = 10;
  rlim_t room = limit.rlim_cur > OTHER_FILES ? limit.rlim_cur - OTHER_FILES : 1;
  return std::clamp<std::size_t>(room, 1, BATCH_FILES);
}

bool batch_holds(const Batch& batch, const Folder* folder,
                 const std::string& work_name) {
  return std::any_of(batch.files.begin(), batch.files.end(),
                     [&](const PendingFile& file) {
                       // Two masks may reach one folder by two Folders.
                       return file.folder->dev == folder->dev &&
                              file.folder->ino == folder->ino &&
                              file.work_name == work_name;
                     });
}

// Up to this many files, a batch is synced file by file, so that a small run
// never waits for other programs' unwritten data. A larger batch is synced
// with one call per file system, which waits for the disk once: a sync per
// file waits for it once per file (measured about 1.5 times the cost of the
// whole run on 4,000 small files).
constexpr std::size_t SCOPED_SYNC_FILES = 32;

// Waits until every work file to be replaced is on disk. Returns 0 or errno.
static int sync_batch(const std::vector<PendingFile>& files) {
  std::vector<const PendingFile*> to_sync;
  for (const PendingFile& file : files) {
    if (!file.refusal.empty() || file.kept) continue;
    // The disk may take the whole batch at once.
    start_writeback(file.work.fd);
    to_sync.push_back(&file);
  }
  if (to_sync.size() <= SCOPED_SYNC_FILES) {
    for (const PendingFile* file : to_sync) {
      if (int error = sync_data(file->work.fd); error != 0) return error;
    }
    return 0;
  }
  std::vector<dev_t> synced;
  for (const PendingFile* file : to_sync) {
    dev_t device = file->folder->dev;
    if (std::find(synced.begin(), synced.end(), device) != synced.end()) {
      continue;
    }
    synced.push_back(device);
    if (int error = sync_file_system(file->work.fd); error != 0) return error;
  }
  return 0;
}

int commit_batch(Batch* batch, const volatile std::sig_atomic_t* stop) {
  // A stop drops the whole batch: no need to wait for the disk.
  int sync_error = *stop != 0 ? 0 : sync_batch(batch->files);
  std::vector<const Folder*> renamed_in;
  bool go_on = true;
  for (PendingFile& file : batch->files) {
    if (!go_on || *stop != 0) {
      go_on = false;
      file.outcome = Outcome::kDropped;
    } else if (file.kept) {
      file.outcome = Outcome::kKept;
    } else if (!file.refusal.empty()) {
      file.outcome = Outcome::kNotReplaced;
      file.why = file.refusal;
    } else if (sync_error != 0) {
      file.outcome = Outcome::kWriteFailed;
      file.why = std::strerror(sync_error);
      go_on = false;
    } else {
      // The input may have been edited or replaced while it waited.
      file.why = check_replaceable(*file.folder, file.name, file.input);
      if (file.why.empty()) {
        if (int error = rename_in(*file.folder, file.work_name, file.name)) {
          file.why = std::strerror(error);
        }
      }
      file.outcome =
          file.why.empty() ? Outcome::kReplaced : Outcome::kNotReplaced;
    }
    if (file.outcome == Outcome::kReplaced) {
      if (std::find(renamed_in.begin(), renamed_in.end(), file.folder) ==
          renamed_in.end()) {
        renamed_in.push_back(file.folder);
      }
    } else if (!file.kept) {
      // Still locked, so still ours to remove.
      remove_in(*file.folder, file.work_name);
    }
    file.work = UniqueFd();  // closing lets go of the lock
  }
  batch->bytes = 0;
  int folder_error = 0;
  for (const Folder* folder : renamed_in) {
    int error = sync_folder(*folder);
    if (folder_error == 0) folder_error = error;
  }
  return folder_error;
}
