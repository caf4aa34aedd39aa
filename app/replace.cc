#include "app/replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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
  // input's text goes in.
  if (fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0) return -1;
  work.fd = -1;
  return fd;
}

bool is_read_only(mode_t mode) { return (mode & 0222) == 0; }

bool batch_holds(const Batch& batch, const std::string& work_path) {
  for (const PendingFile& file : batch.files) {
    if (file.work_path == work_path) return true;
  }
  return false;
}

static bool sync_data(int fd) {
#ifdef ZANDROVE_NO_SYNC
  (void)fd;
  return true;
#else
  return fdatasync(fd) == 0;
#endif
}

static void give_input_owner_and_mode(const PendingFile& file, bool* ok) {
  // Owner and group are carried over where this process may set them; the
  // mode goes last because a change of owner can clear set-id bits.
  const struct stat& in = file.input;
  if (fchown(file.work.fd, in.st_uid, in.st_gid) != 0 &&
      fchown(file.work.fd, static_cast<uid_t>(-1), in.st_gid) != 0) {
    // Not permitted: the copy stays ours, which is no wider than before.
  }
  *ok = fchmod(file.work.fd, in.st_mode & 07777) == 0;
}

bool commit_batch(Batch* batch) {
  std::vector<PendingFile>& files = batch->files;
#ifndef ZANDROVE_NO_SYNC
  // Start writeback of the whole batch first, so the syncs below overlap.
  for (const PendingFile& file : files) {
    if (!is_read_only(file.input.st_mode)) {
      sync_file_range(file.work.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
  }
#endif
  bool ok = true;
  std::size_t i = 0;
  for (; i < files.size(); ++i) {
    PendingFile& file = files[i];
    const char* shown = file.shown.c_str();
    bool replaceable = !is_read_only(file.input.st_mode);
    if (replaceable) give_input_owner_and_mode(file, &replaceable);
    if (replaceable && !sync_data(file.work.fd)) {
      std::printf("%s: File write error : %s\n\n", shown, file.work_path.c_str());
      ok = false;
      break;
    }
    int fd = std::exchange(file.work.fd, -1);
    if (close(fd) != 0 && replaceable) {
      std::printf("%s: File write error : %s\n\n", shown, file.work_path.c_str());
      ok = false;
      break;
    }
    if (replaceable &&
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
