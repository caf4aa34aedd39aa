#include "app/replace.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstring>

std::size_t descriptor_room() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY) {
    return SIZE_MAX;
  }
  // Standard streams, the folder being walked, a listing, the input, the
  // input read again, its work file and the copy synced behind it, a
  // leftover being taken over.
  constexpr rlim_t OTHER_FILES = 10;
  return limit.rlim_cur > OTHER_FILES + 1 ? limit.rlim_cur - OTHER_FILES : 1;
}

std::size_t batch_file_limit() {
  return std::min<std::size_t>(descriptor_room(), BATCH_FILES);
}

bool same_but_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool batch_holds(const Batch& batch, const Folder* folder,
                 const std::string& work_name) {
  return std::any_of(batch.files.begin(), batch.files.end(),
                     [&](const PendingFile& file) {
                       // Two masks may reach one folder by two Folders.
                       return file.folder->dev == folder->dev &&
                              file.folder->ino == folder->ino &&
                              same_but_case(file.work_name, work_name);
                     });
}

// Up to this many files, a batch is synced file by file, so that a small run
// never waits for other programs' unwritten data. A larger batch is synced
// with one call per file system, which waits for the disk once: a sync per
// file waits for it once per file (measured about 1.5 times the cost of the
// whole run on 4,000 small files).
constexpr std::size_t SCOPED_SYNC_FILES = 32;

// A sync that failed: the first file of the batch whose data it leaves in
// doubt, and the errno.
struct SyncError {
  std::size_t file;
  int error;  // 0: every work file to be replaced is on disk
};

// Waits until every work file to be replaced is on disk.
static SyncError sync_work_files(const std::vector<PendingFile>& files) {
  std::vector<std::size_t> to_sync;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i].refusal.empty() || files[i].kept) continue;
    // The disk may take the whole batch at once.
    start_writeback(files[i].work.fd);
    to_sync.push_back(i);
  }
  bool by_file = to_sync.size() <= SCOPED_SYNC_FILES;
  std::vector<dev_t> synced;
  for (std::size_t i : to_sync) {
    int error;
    if (by_file || files[i].folder->sync_by_file) {
      error = sync_data(files[i].work.fd);
    } else {
      dev_t device = files[i].folder->dev;
      if (std::find(synced.begin(), synced.end(), device) != synced.end()) {
        continue;
      }
      synced.push_back(device);
      // The first file on the file system that failed is the first in
      // doubt.
      error = sync_file_system(files[i].work.fd);
    }
    if (error != 0) return {i, error};
  }
  return {0, 0};
}

// After `done` replaced one name of a file with several, the file's change
// time moved; the later names of the same file in the batch expect that,
// as long as nothing else about it changed.
static void expect_unlinked_name(const PendingFile& done,
                                 std::vector<PendingFile>* files,
                                 std::size_t from) {
  for (std::size_t i = from; i < files->size(); ++i) {
    PendingFile& later = (*files)[i];
    if (later.input.st_dev != done.input.st_dev ||
        later.input.st_ino != done.input.st_ino) {
      continue;
    }
    expect_name_removed(*later.folder, later.name, &later.input);
  }
}

// sync_work_files, and the syncs made while the files were written: the
// first file whose data any of them leaves in doubt.
static SyncError sync_batch(const std::vector<PendingFile>& files) {
  SyncError sync = sync_work_files(files);
  std::size_t end = sync.error != 0 ? sync.file : files.size();
  for (std::size_t i = 0; i < end; ++i) {
    const PendingFile& file = files[i];
    if (file.sync_error != 0 && file.refusal.empty() && !file.kept) {
      return {i, file.sync_error};
    }
  }
  return sync;
}

FolderSyncError commit_batch(Batch* batch,
                             const volatile std::sig_atomic_t* stop) {
  // A stop drops the whole batch: no need to wait for the disk.
  SyncError sync = *stop != 0 ? SyncError{0, 0} : sync_batch(batch->files);
  std::vector<const Folder*> renamed_in;
  bool go_on = true;
  for (std::size_t i = 0; i < batch->files.size(); ++i) {
    PendingFile& file = batch->files[i];
    if (!go_on || *stop != 0) {
      go_on = false;
      file.outcome = Outcome::kDropped;
    } else if (file.kept) {
      file.outcome = Outcome::kKept;
    } else if (!file.refusal.empty()) {
      file.outcome = Outcome::kNotReplaced;
      file.why = file.refusal;
    } else if (sync.error != 0 && i >= sync.file) {
      file.outcome = Outcome::kWriteFailed;
      file.why = std::strerror(sync.error);
      go_on = false;
    } else {
      // The input may have been edited or replaced while it waited, and
      // its work file's name taken by another.
      file.why = check_replaceable(*file.folder, file.name, file.input);
      if (file.why.empty()) {
        file.why =
            check_work_name(*file.folder, file.work_name, file.work_made);
      }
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
      if (file.input.st_nlink > 1) {
        expect_unlinked_name(file, &batch->files, i + 1);
      }
    } else if (file.work.fd >= 0 &&
               check_work_name(*file.folder, file.work_name, file.work_made)
                   .empty()) {
      // Still locked, so still ours to remove; a name that no longer holds
      // our file is left to whoever holds it.
      file.remove_error =
          remove_work_file(*file.folder, file.work_name, file.work.fd);
    }
    file.work = UniqueFd();  // closing lets go of the lock
  }
  batch->bytes = 0;
  FolderSyncError failed;
  for (const Folder* folder : renamed_in) {
    int error = sync_folder(*folder);
    if (failed.error == 0 && error != 0) failed = {folder, error};
  }
  return failed;
}
