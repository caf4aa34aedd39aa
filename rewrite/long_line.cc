#include "rewrite/long_line.h"

#include <algorithm>
#include <cstring>

#include "rewrite/line_copy.h"

WholeLine gather_line(InStream* in) {
  std::size_t searched = 0;  // bytes from in->pos known to hold no line feed
  for (;;) {
    const unsigned char* line = in->buf + in->pos;
    std::size_t avail = in->end - in->pos;
    const void* feed = std::memchr(line + searched, '\n', avail - searched);
    if (feed != nullptr) {
      return {static_cast<std::size_t>(
                  static_cast<const unsigned char*>(feed) - line) + 1,
              true};
    }
    searched = avail;
    if (!fill_input(in)) {
      // Not filled: the end of input, a failed read, or no room left.
      if (in->eof && !in->failed) return {in->end - in->pos, true};
      return {0, false};
    }
  }
}

bool write_line_again(InStream* in, OutStream* out, std::uint64_t start,
                      std::uint64_t skip, std::uint64_t len,
                      std::int64_t spaces, ColumnProbe* probe) {
  if (!seek_input(in, start)) return false;
  std::uint64_t done = 0;
  std::int64_t read_col = 0, written_col = std::max<std::int64_t>(spaces, 0);
  while (done < len) {
    if (in->pos == in->end && !fill_input(in)) {
      // Shorter than the first reading: the file changed meanwhile, which
      // the check before its rename will find. A failed read stops.
      return !in->failed;
    }
    std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(len - done, in->end - in->pos));
    const unsigned char* bytes = in->buf + in->pos;
    if (probe != nullptr && done < probe->at) {
      std::size_t upto = static_cast<std::size_t>(
          std::min<std::uint64_t>(n, probe->at - done));
      for (std::size_t i = 0; i < upto; ++i) {
        read_col = next_column(read_col, bytes[i]);
        if (done + i >= skip) written_col = next_column(written_col, bytes[i]);
      }
    }
    std::size_t from = 0;
    if (done < skip) {
      from = static_cast<std::size_t>(std::min<std::uint64_t>(n, skip - done));
      if (done + from == skip) put_spaces(out, spaces);
    } else if (done == 0) {
      put_spaces(out, spaces);  // skip is 0
    }
    put_bytes(out, bytes + from, n - from);
    in->pos += n;
    done += n;
  }
  if (skip == len && len == 0) put_spaces(out, spaces);
  if (probe != nullptr) {
    probe->read_col = read_col;
    probe->written_col = written_col;
  }
  return true;
}
