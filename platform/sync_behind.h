// Flushing a work file's data to disk on a second thread while the run goes
// on writing it. A large file's sync before its rename then waits for its
// last part alone: the disk takes the rest while the processor rewrites.
#ifndef ZANDROVE_PLATFORM_SYNC_BEHIND_H_
#define ZANDROVE_PLATFORM_SYNC_BEHIND_H_
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

struct SyncBehind {
  std::mutex mutex;
  std::condition_variable wake;  // for the thread: a file to sync, or quit
  std::condition_variable idle;  // for the run: no sync under way
  // A duplicate of the descriptor to sync, kept until its sync is done;
  // -1 when no sync is under way.
  int fd = -1;
  bool quit = false;
  int error = 0;  // errno of the first sync that failed since the last
                  // finish_sync_behind; 0 when none did
  std::thread thread;  // started at the first sync asked for

  SyncBehind() = default;
  SyncBehind(const SyncBehind&) = delete;
  SyncBehind& operator=(const SyncBehind&) = delete;
  ~SyncBehind();  // waits for a sync under way, then ends the thread
};

// Starts a sync of the data written to `fd` so far on the thread, unless
// one is still under way (then the next call may start it). The thread
// works on a duplicate of `fd`, so the caller may close `fd` at any time.
void sync_behind(SyncBehind* behind, int fd);

// Waits until no sync is under way. Returns the errno of the first sync
// that failed since the last call (0 when none did), and forgets it. The
// kernel reports a failed writeback once per open file: the caller must
// treat this result as the outcome of its own sync of the file.
// Once `*stop` is set (a signal handler's flag, looked at every 10 ms while
// the wait lasts) it returns EINTR instead of waiting on for a disk that may
// never answer; the sync under way then ends with the process, and the file
// it syncs must not be kept.
int finish_sync_behind(SyncBehind* behind,
                       const volatile std::sig_atomic_t* stop);
#endif  // ZANDROVE_PLATFORM_SYNC_BEHIND_H_
