/*
 * Lexes the later lines of an input buffer on a second thread while the caller works through the
 * earlier ones. plan_ahead picks the range and posts it under the mutex; work lexes it into the
 * shared lines and clears busy; finish_ahead waits for that before marking the lines ready. The
 * bytes are not copied, so the buffer must stay in place while a job runs.
 */
#include "app/lex_worker.h"

#include <sched.h>
#include <signal.h>

#include <cstring>

namespace {

// The worker's calls are shallow, and it allocates nothing.
constexpr std::size_t WORKER_STACK = 256 * 1024;

void* work(void* arg) {
  LexWorker* worker = static_cast<LexWorker*>(arg);
  pthread_mutex_lock(&worker->mutex);
  for (;;) {
    while (!worker->busy && !worker->quit) {
      pthread_cond_wait(&worker->wake, &worker->mutex);
    }
    if (worker->quit) break;
    const unsigned char* bytes = worker->bytes;
    std::size_t size = worker->size;
    pthread_mutex_unlock(&worker->mutex);
    // Lexing runs unlocked; busy stays true meanwhile, which is what keeps wait_idle from
    // returning before the lines are complete.
    lex_ahead(bytes, size, &worker->lines);
    pthread_mutex_lock(&worker->mutex);
    worker->busy = false;
    pthread_cond_signal(&worker->done);
  }
  pthread_mutex_unlock(&worker->mutex);
  return nullptr;
}

// Waits until the worker has no job.
void wait_idle(LexWorker* worker) {
  pthread_mutex_lock(&worker->mutex);
  while (worker->busy) pthread_cond_wait(&worker->done, &worker->mutex);
  pthread_mutex_unlock(&worker->mutex);
}

// Counts the cores this process may run on, not those of the machine; a failed query counts as too
// few.
bool two_cores() {
  cpu_set_t cores;
  return sched_getaffinity(0, sizeof cores, &cores) == 0 &&
         CPU_COUNT(&cores) >= 2;
}

}  // namespace

// A job already being lexed is finished before the join returns, since quit is looked at only
// between jobs.
LexWorker::~LexWorker() {
  if (running) {
    pthread_mutex_lock(&mutex);
    quit = true;
    pthread_cond_signal(&wake);
    pthread_mutex_unlock(&mutex);
    pthread_join(thread, nullptr);
  }
  pthread_cond_destroy(&done);
  pthread_cond_destroy(&wake);
  pthread_mutex_destroy(&mutex);
}

std::unique_ptr<LexWorker> start_lex_worker() {
  if (!two_cores()) return nullptr;
  auto worker = std::make_unique<LexWorker>();
  worker->lines.lines.reserve(AHEAD_LINES);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return nullptr;
  pthread_attr_setstacksize(&attr, WORKER_STACK);
  // A new thread inherits the signal mask, so blocking everything around the creation leaves
  // signals to the other threads.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  worker->running =
      pthread_create(&worker->thread, &attr, work, worker.get()) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attr);
  if (!worker->running) return nullptr;
  return worker;
}

void plan_ahead(LexWorker* worker, const InStream& in, CodeFile* file) {
  CodeAhead* ahead = &worker->lines;
  file->ahead = ahead;
  if (ahead->pending || ahead->ready) return;
  std::size_t avail = in.end - in.pos;
  if (avail < AHEAD_MIN_BYTES) return;
  // The stage lexes and writes the lines before `from` while the worker
  // lexes the rest, then writes those: the worker takes the greater part.
  const unsigned char* from = in.buf + in.pos + avail * 9 / 20;
  const unsigned char* end = in.buf + in.end;
  const void* feed =
      std::memchr(from, '\n', static_cast<std::size_t>(end - from));
  if (feed == nullptr) return;
  from = static_cast<const unsigned char*>(feed) + 1;
  // The job ends at the last newline, leaving out an unfinished line: from offset 10 to a newline
  // at 29 is 20 bytes.
  const void* last =
      memrchr(from, '\n', static_cast<std::size_t>(end - from));
  if (last == nullptr) return;
  ahead->at = static_cast<std::size_t>(from - in.buf);
  ahead->next = 0;
  ahead->pending = true;
  pthread_mutex_lock(&worker->mutex);
  worker->bytes = from;
  worker->size = static_cast<std::size_t>(
                     static_cast<const unsigned char*>(last) - from) + 1;
  worker->busy = true;
  pthread_cond_signal(&worker->wake);
  pthread_mutex_unlock(&worker->mutex);
}

void finish_ahead(LexWorker* worker, const InStream& in, bool body_done) {
  CodeAhead* ahead = &worker->lines;
  if (!ahead->pending) {
    if (body_done) ahead->ready = false;
    return;
  }
  // Lines are ready only if the caller stopped exactly where they start; a body that ends first
  // discards them, but still waits for the worker.
  bool reached = in.pos == ahead->at;
  if (!reached && !body_done) return;
  wait_idle(worker);
  ahead->pending = false;
  ahead->ready = reached && !body_done;
}
