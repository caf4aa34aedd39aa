#include "platform/sync_behind.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#ifndef ZANDROVE_NO_SYNC
namespace {

void sync_files(SyncBehind* behind) {
  std::unique_lock<std::mutex> lock(behind->mutex);
  for (;;) {
    behind->wake.wait(lock,
                      [behind] { return behind->fd >= 0 || behind->quit; });
    if (behind->fd < 0) return;  // quit, with nothing left to sync
    int fd = behind->fd;
    lock.unlock();
    int error = fdatasync(fd) == 0 ? 0 : errno;
    close(fd);
    lock.lock();
    if (behind->error == 0) behind->error = error;
    behind->fd = -1;
    behind->idle.notify_all();
  }
}

}  // namespace
#endif

SyncBehind::~SyncBehind() {
  if (!thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    quit = true;
  }
  wake.notify_one();
  thread.join();
}

#ifdef ZANDROVE_NO_SYNC
void sync_behind(SyncBehind*, int) {}
#else
void sync_behind(SyncBehind* behind, int fd) {
  std::lock_guard<std::mutex> lock(behind->mutex);
  if (behind->fd >= 0) return;
  // Only an early start: without a descriptor or a thread to spare, the
  // sync before the rename does it all.
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  if (!behind->thread.joinable()) {
    // Signals stay with the run's own thread, whose blocked calls they
    // must interrupt.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      behind->thread = std::thread(sync_files, behind);
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!behind->thread.joinable()) {
      close(copy);
      return;
    }
  }
  behind->fd = copy;
  behind->wake.notify_one();
}
#endif

// How often a wait in finish_sync_behind looks at the stop flag.
constexpr std::chrono::milliseconds STOP_LOOK{10};

int finish_sync_behind(SyncBehind* behind,
                       const volatile std::sig_atomic_t* stop) {
  std::unique_lock<std::mutex> lock(behind->mutex);
  // A signal handler cannot wake the wait, so it looks at the flag now and
  // then.
  while (!behind->idle.wait_for(lock, STOP_LOOK,
                                [behind] { return behind->fd < 0; })) {
    if (*stop != 0) return EINTR;
  }
  int error = behind->error;
  behind->error = 0;
  return error;
}
