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
                       return file.folder == folder &&
                              file.work_name == work_name;
                     });
}

// Waits until every work file to be replaced is on disk. Starting the
// writeback of all of them first lets the disk take the batch at once; the
// first wait then commits the file system's journal for the rest too, and
// nothing but the run's own files is waited for. Returns 0 or errno.
static int sync_batch(const std::vector<PendingFile>& files) {
  for (const PendingFile& file : files) {
    if (file.refusal.empty()) start_writeback(file.work.fd);
  }
  for (const PendingFile& file : files) {
    if (!file.refusal.empty()) continue;
    if (int error = sync_data(file.work.fd); error != 0) return error;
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
    } else {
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
