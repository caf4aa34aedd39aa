#include "rewrite/byte_stream.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

void open_input_fd(InStream* in, int fd) {
  in->fd = fd;
  in->mem = nullptr;
  in->mem_size = 0;
  in->chunk = IN_CAP;
  in->next_offset = 0;
  in->pos = in->end = 0;
  in->eof = in->failed = false;
  in->error = 0;
}

void open_input_memory(InStream* in, const unsigned char* data,
                       std::size_t size, std::size_t chunk) {
  open_input_fd(in, -1);
  in->mem = data;
  in->mem_size = size;
  in->chunk = std::clamp<std::size_t>(chunk, 1, IN_CAP);
}

bool fill_input(InStream* in) {
  if (in->eof || in->failed) return false;
  // Move the untaken bytes to the front only when the room behind them is
  // short; until then the buffer keeps the source from its
  // start, and going back to offset 0 needs no new read.
  if (IN_CAP - in->end < FILL_MIN_ROOM) {
    std::size_t left = in->end - in->pos;
    std::memmove(in->buf, in->buf + in->pos, left);
    in->pos = 0;
    in->end = left;
  }
  std::size_t room = std::min(IN_CAP - in->end, in->chunk);
  if (room == 0) return false;
  if (in->mem != nullptr) {
    std::size_t n =
        std::min<std::uint64_t>(room, in->mem_size - in->next_offset);
    if (n == 0) {
      in->eof = true;
      return false;
    }
    std::memcpy(in->buf + in->end, in->mem + in->next_offset, n);
    in->end += n;
    in->next_offset += n;
    return true;
  }
  for (;;) {
    ssize_t n = read(in->fd, in->buf + in->end, room);
    if (n > 0) {
      in->end += static_cast<std::size_t>(n);
      in->next_offset += static_cast<std::uint64_t>(n);
      return true;
    }
    if (n == 0) {
      in->eof = true;
    } else if (errno == EINTR) {
      continue;
    } else {
      in->failed = true;
      in->error = errno;
    }
    return false;
  }
}

void rewind_input(InStream* in) {
  // The buffer usually still starts at offset 0 (the header stage reads at
  // most three short lines), so going back costs no system call.
  if (in->next_offset == in->end) {
    in->pos = 0;
    return;
  }
  if (in->mem == nullptr && lseek(in->fd, 0, SEEK_SET) != 0) {
    in->failed = true;
    in->error = errno;
  }
  in->next_offset = 0;
  in->pos = in->end = 0;
  in->eof = false;
}

// One job at a time: `data` and `len` are set by the stream's thread while
// the writer is idle, and `busy` is cleared by the writer when it is done.
struct BackgroundWriter {
  std::mutex lock;
  std::condition_variable_any change;
  int fd = -1;
  const unsigned char* data = nullptr;
  std::size_t len = 0;
  bool busy = false;
  int error = 0;        // errno of the job's failed write; 0 when it went well
  std::jthread thread;  // last: joined before the members above go
};

OutStream::OutStream() : buf(buffers[0]) {}
OutStream::~OutStream() = default;

// Writes `n` bytes at `data` to `fd`, adding each part written to `*done`.
// Returns 0, or the errno of the write that failed (ENOSPC for one that
// wrote nothing).
static int write_fd(int fd, const unsigned char* data, std::size_t n,
                    std::uint64_t* done) {
  while (n > 0) {
    ssize_t part = write(fd, data, n);
    if (part < 0 && errno == EINTR) continue;
    if (part <= 0) return part < 0 ? errno : ENOSPC;
    data += part;
    n -= static_cast<std::size_t>(part);
    *done += static_cast<std::uint64_t>(part);
  }
  return 0;
}

static void run_writer(std::stop_token stop, BackgroundWriter* writer) {
  // The stop signals belong to the main thread, which acts on them.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::unique_lock<std::mutex> hold(writer->lock);
  for (;;) {
    writer->change.wait(hold, stop, [writer] { return writer->busy; });
    if (!writer->busy) return;  // stopped
    hold.unlock();
    std::uint64_t done = 0;
    int error = write_fd(writer->fd, writer->data, writer->len, &done);
    hold.lock();
    writer->error = error;
    writer->busy = false;
    writer->change.notify_all();
  }
}

// Waits until the writer is idle and takes over the outcome of its last job.
static void wait_for_writer(OutStream* out) {
  BackgroundWriter* writer = out->writer.get();
  std::unique_lock<std::mutex> hold(writer->lock);
  writer->change.wait(hold, [writer] { return !writer->busy; });
  if (writer->error != 0 && !out->failed) {
    out->failed = true;
    out->error = writer->error;
    out->pause_at = 0;
  }
  writer->error = 0;
}

// Hands the gathered bytes to the writer and goes on in the other buffer.
static void hand_over(OutStream* out) {
  wait_for_writer(out);
  if (out->failed || out->len == 0) {
    out->len = 0;
    return;
  }
  BackgroundWriter* writer = out->writer.get();
  {
    std::lock_guard<std::mutex> hold(writer->lock);
    writer->fd = out->fd;
    writer->data = out->buf;
    writer->len = out->len;
    writer->busy = true;
  }
  writer->change.notify_all();
  out->written += out->len;
  out->buf = out->buf == out->buffers[0] ? out->buffers[1] : out->buffers[0];
  out->len = 0;
}

void open_output_fd_background(OutStream* out, int fd) {
  open_output_fd(out, fd);
  out->background = true;
  if (out->writer == nullptr) {
    out->writer = std::make_unique<BackgroundWriter>();
    out->writer->thread = std::jthread(run_writer, out->writer.get());
  }
}

void open_output_fd(OutStream* out, int fd) {
  // A write still under way belongs to the stream's last destination.
  if (out->writer != nullptr) wait_for_writer(out);
  out->background = false;
  out->fd = fd;
  out->sink = nullptr;
  out->discard = false;
  out->len = 0;
  out->written = 0;
  out->pause_at = UINT64_MAX;
  out->failed = false;
  out->error = 0;
}

void open_output_string(OutStream* out, std::string* sink) {
  open_output_fd(out, -1);
  out->sink = sink;
}

void open_output_discard(OutStream* out) {
  open_output_fd(out, -1);
  out->discard = true;
}

static void write_all(OutStream* out, const unsigned char* data,
                      std::size_t n) {
  if (out->failed) return;
  if (out->discard || out->sink != nullptr) {
    if (out->sink != nullptr) {
      out->sink->append(reinterpret_cast<const char*>(data), n);
    }
    out->written += n;
    return;
  }
  int error = write_fd(out->fd, data, n, &out->written);
  if (error != 0) {
    out->failed = true;
    out->error = error;
    out->pause_at = 0;
  }
}

// Sends the gathered bytes on their way: handed to the writer thread, or
// written here.
static void send_gathered(OutStream* out) {
  if (out->background) {
    hand_over(out);
    return;
  }
  write_all(out, out->buf, out->len);
  out->len = 0;
}

bool flush_output(OutStream* out) {
  send_gathered(out);
  if (out->background) wait_for_writer(out);
  return !out->failed;
}

void drop_output(OutStream* out) {
  out->len = 0;
  if (out->writer != nullptr) wait_for_writer(out);
}

void put_bytes_slow(OutStream* out, const unsigned char* data, std::size_t n) {
  // Larger pieces go through the buffers too, so that no write of the
  // writer thread's overlaps one made here.
  while (n > 0) {
    if (out->len == OUT_CAP) send_gathered(out);
    std::size_t step = std::min(n, OUT_CAP - out->len);
    std::memcpy(out->buf + out->len, data, step);
    out->len += step;
    data += step;
    n -= step;
  }
  if (out->len == OUT_CAP) send_gathered(out);
}
