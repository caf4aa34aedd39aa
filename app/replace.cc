#include "app/replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  std::swap(fd, other.fd);
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd >= 0) close(fd);
}

int open_work_file(const std::string& path) {
  // O_NONBLOCK keeps a fifo planted at the name from hanging the open.
  int fd = open(path.c_str(),
                O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  UniqueFd work(fd);
  // Lock before looking: a run that held the lock may have renamed the file
  // away since we opened it, and then the name is no longer ours to write.
  struct stat opened, named;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &opened) != 0 ||
      !S_ISREG(opened.st_mode) || opened.st_nlink != 1 ||
      lstat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
      named.st_ino != opened.st_ino) {
    return -1;
  }
  // A leftover work file may have wider bits; narrow them before any of the
  // input's text goes in. A new one is already private and empty.
  if (((opened.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0) ||
      (opened.st_size != 0 && ftruncate(fd, 0) != 0)) {
    return -1;
  }
  work.fd = -1;
  return fd;
}

std::size_t batch_file_limit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY) {
    return BATCH_FILES;
  }
  // Standard streams, the folder listing, the input and its work file.
  constexpr rlim_t kOthers = 8;
  rlim_t room = limit.rlim_cur > kOthers ? limit.rlim_cur - kOthers : 1;
  return std::clamp<std::size_t>(room, 1, BATCH_FILES);
}

bool is_read_only(mode_t mode) { return (mode & 0222) == 0; }

bool batch_holds(const Batch& batch, const std::string& work_path) {
  for (const PendingFile& file : batch.files) {
    if (file.work_path == work_path) return true;
  }
  return false;
}

static void give_input_owner_and_mode(PendingFile* file) {
  // Owner and group are carried over where this process may set them; the
  // mode goes last because a change of owner can clear set-id bits.
  const struct stat& in = file->input;
  if (fchown(file->work.fd, in.st_uid, in.st_gid) != 0 &&
      fchown(file->work.fd, static_cast<uid_t>(-1), in.st_gid) != 0) {
    // Not permitted: the copy stays ours, which is no wider than before.
  }
  if (fchmod(file->work.fd, in.st_mode & 07777) != 0) file->replace = false;
}

// Makes the data and metadata of every work file to be renamed durable.
// One syncfs per file system commits the whole batch at once, where a sync
// per file would wait for the disk once per file.
static bool sync_batch(std::vector<PendingFile>* files) {
  std::vector<std::pair<dev_t, int>> devices;  // one open file on each
  for (PendingFile& file : *files) {
    if (!file.replace) continue;
    give_input_owner_and_mode(&file);
#ifndef ZANDROVE_NO_SYNC
    sync_file_range(file.work.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    dev_t device = file.input.st_dev;
    if (std::none_of(devices.begin(), devices.end(),
                     [device](const auto& d) { return d.first == device; })) {
      devices.emplace_back(device, file.work.fd);
    }
  }
#ifndef ZANDROVE_NO_SYNC
  for (const auto& [device, fd] : devices) {
    if (syncfs(fd) != 0) return false;
  }
#endif
  return true;
}

bool commit_batch(Batch* batch) {
  std::vector<PendingFile>& files = batch->files;
  bool durable = sync_batch(&files);
  bool ok = true;
  std::size_t i = 0;
  for (; i < files.size(); ++i) {
    PendingFile& file = files[i];
    const char* shown = file.shown.c_str();
    // Closing also lets go of the lock; a failed close may mean lost data.
    bool closed = close(std::exchange(file.work.fd, -1)) == 0;
    if (file.replace && (!durable || !closed)) {
      std::printf("%s: File write error : %s\n\n", shown,
                  file.work_path.c_str());
      ok = false;
      break;
    }
    if (file.replace &&
        std::rename(file.work_path.c_str(), file.in_path.c_str()) == 0) {
      std::printf("%s: approx. %lld statements found.\n", shown,
                  static_cast<long long>(file.statements));
      continue;
    }
    unlink(file.work_path.c_str());
    std::printf("%s: File replace error : %s\n", shown, file.in_path.c_str());
    batch->replace_failed = true;
  }
  // After a write error nothing more is replaced: the inputs keep their text.
  for (; i < files.size(); ++i) unlink(files[i].work_path.c_str());
  files.clear();
  batch->bytes = 0;
  return ok;
}
