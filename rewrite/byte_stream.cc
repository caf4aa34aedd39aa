/*
 * Buffers input and output so that callers work on memory while this code deals with partial reads
 * and writes, interrupted calls and errors. Input flows from the source through fill_input into
 * buf, where callers advance `pos`; next_offset - end is the source offset of buf[0], which
 * rewind_input and seek_input use to move without a system call. Output gathers in buf and leaves
 * through write_all, which picks the destination. An open function must set up a record before
 * other use, and flush_output must run last, or the gathered tail stays in buf.
 */
#include "rewrite/byte_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/spill.h"
#include "rewrite/compare.h"

namespace {

// Zeroes the slack after the buffered bytes (see InStream::buf).
void clear_slack(InStream* in) {
  // Has to follow a change of `end`, since the slack moves with it; `end` is at most IN_CAP, so
  // the write stays inside buf.
  std::memset(in->buf + in->end, 0, IN_SLACK);
}

}  // namespace

// Resets the whole record except the buffered bytes, so the other input openers call it first and
// then override what differs.
void open_input_fd(InStream* in, int fd) {
  in->fd = fd;
  in->mem = nullptr;
  in->mem_size = 0;
  in->positional = false;
  in->chunk = IN_CAP;
  in->next_offset = 0;
  in->pos = in->end = 0;
  clear_slack(in);
  in->eof = in->failed = false;
  in->error = 0;
}

void open_input_positional(InStream* in, int fd) {
  open_input_fd(in, fd);
  in->positional = true;
}

void open_input_memory(InStream* in, const unsigned char* data,
                       std::size_t size, std::size_t chunk) {
  open_input_fd(in, -1);
  in->mem = data;
  in->mem_size = size;
  // At least 1, because a chunk of 0 would leave fill_input no room and the source would never
  // advance.
  in->chunk = std::clamp<std::size_t>(chunk, 1, IN_CAP);
}

bool fill_input(InStream* in) {
  if (in->eof || in->failed) return false;
  // Move the untaken bytes to the front only when the room behind them is
  // short; until then the buffer keeps the source from its
  // start, and going back to offset 0 needs no new read.
  if (IN_CAP - in->end < FILL_MIN_ROOM) {
    // With end = 130000 and pos = 129000, only 1072 bytes are free: the 1000 untaken bytes move to
    // the front and 130072 become free. The buffer then starts at source offset next_offset -
    // 1000.
    std::size_t left = in->end - in->pos;
    std::memmove(in->buf, in->buf + in->pos, left);
    in->pos = 0;
    in->end = left;
    clear_slack(in);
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
    clear_slack(in);
    in->next_offset += n;
    return true;
  }
  for (;;) {
    ssize_t n =
        in->positional
            ? pread(in->fd, in->buf + in->end, room,
                    static_cast<off_t>(in->next_offset))
            : read(in->fd, in->buf + in->end, room);
    if (n > 0) {
      in->end += static_cast<std::size_t>(n);
      clear_slack(in);
      in->next_offset += static_cast<std::uint64_t>(n);
      return true;
    }
    if (n == 0) {
      // Later fills return at once, until a rewind or seek that leaves the buffer clears this.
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
  if (in->mem == nullptr && !in->positional &&
      lseek(in->fd, 0, SEEK_SET) != 0) {
    in->failed = true;
    in->error = errno;
  }
  // Also reached when lseek failed: the buffer is emptied and `failed` stops the next fill.
  in->next_offset = 0;
  in->pos = in->end = 0;
  clear_slack(in);
  in->eof = false;
}

void open_output_fd(OutStream* out, int fd) {
  out->fd = fd;
  out->sink = nullptr;
  out->compare = nullptr;
  out->hold = nullptr;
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

void open_output_compared(OutStream* out, Comparer* compare, Spill* hold) {
  open_output_fd(out, -1);
  out->compare = compare;
  out->hold = hold;
  // With neither given, the bytes must count as discarded, or write_all would fall through to
  // write() on descriptor -1.
  out->discard = compare == nullptr && hold == nullptr;
}

static void write_all(OutStream* out, const unsigned char* data,
                      std::size_t n) {
  if (out->failed) return;
  if (out->discard || out->sink != nullptr || out->compare != nullptr ||
      out->hold != nullptr) {
    if (out->sink != nullptr) {
      out->sink->append(reinterpret_cast<const char*>(data), n);
    }
    if (out->compare != nullptr) compare_feed(out->compare, data, n);
    // A failure stays with the spill, for its owner to find.
    if (out->hold != nullptr) {
      spill_append(out->hold, reinterpret_cast<const char*>(data), n);
    }
    out->written += n;
    return;
  }
  // write() may take only part: of 10 bytes it may accept 6, and the loop goes on with the other
  // 4.
  while (n > 0) {
    ssize_t done = write(out->fd, data, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      out->failed = true;
      // A write that returns 0 sets no errno, so it is reported as a full device instead of being
      // retried forever.
      out->error = done < 0 ? errno : ENOSPC;
      out->pause_at = 0;
      return;
    }
    data += done;
    n -= static_cast<std::size_t>(done);
    out->written += static_cast<std::uint64_t>(done);
  }
}

bool flush_output(OutStream* out) {
  write_all(out, out->buf, out->len);
  // Emptied even after a failure, so put_bytes keeps finding room while write_all drops the data.
  out->len = 0;
  return !out->failed;
}

// Flushing first keeps the bytes in order. With 131000 gathered and 100 more to add, the 131000 go
// out and the 100 start the empty buffer; a block of OUT_CAP or more skips the copy.
void put_bytes_slow(OutStream* out, const unsigned char* data, std::size_t n) {
  flush_output(out);
  if (n >= OUT_CAP) {
    write_all(out, data, n);
    return;
  }
  std::memcpy(out->buf, data, n);
  out->len = n;
}

long read_input_at(const InStream* in, std::uint64_t offset,
                   unsigned char* to, std::size_t n) {
  if (in->mem != nullptr) {
    if (offset >= in->mem_size) return 0;
    n = static_cast<std::size_t>(
        std::min<std::uint64_t>(n, in->mem_size - offset));
    std::memcpy(to, in->mem + offset, n);
    return static_cast<long>(n);
  }
  for (;;) {
    ssize_t got = pread(in->fd, to, n, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

bool seek_input(InStream* in, std::uint64_t offset) {
  std::uint64_t buf_start = in->next_offset - in->end;
  // The upper bound is inclusive: with next_offset 5000 and end 1000, offsets 4000 to 5000
  // qualify, and 5000 sets `pos` to `end`, so the next fill continues from there.
  if (offset >= buf_start && offset <= in->next_offset) {
    in->pos = static_cast<std::size_t>(offset - buf_start);
    return true;
  }
  if (in->failed) return false;
  if (in->mem == nullptr &&
      lseek(in->fd, static_cast<off_t>(offset), SEEK_SET) == -1) {
    in->failed = true;
    in->error = errno;
    return false;
  }
  in->next_offset = offset;
  in->pos = in->end = 0;
  clear_slack(in);
  in->eof = false;
  return true;
}
