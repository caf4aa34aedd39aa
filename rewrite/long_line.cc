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
                      std::uint64_t skip, std::uint64_t len, std::int64_t cols,
                      int tab_width, ColumnProbe* probe) {
  if (!seek_input(in, start)) return false;
  std::uint64_t done = 0;
  if (probe != nullptr) probe->col = std::max<std::int64_t>(cols, 0);
  while (done < len) {
    if (in->pos == in->end && !fill_input(in)) {
      // Shorter than the first reading: the file changed meanwhile, which
      // the check before its rename will find. A failed read stops.
      return !in->failed;
    }
    std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(len - done, in->end - in->pos));
    const unsigned char* bytes = in->buf + in->pos;
    std::size_t from = 0;
    if (done < skip) {
      from = static_cast<std::size_t>(std::min<std::uint64_t>(n, skip - done));
      if (done + from == skip) put_blanks(out, cols, tab_width);
    } else if (done == 0) {
      put_blanks(out, cols, tab_width);  // skip is 0
    }
    if (probe != nullptr) {
      probe_columns(probe, bytes + from, n - from, done + from);
    }
    put_bytes(out, bytes + from, n - from);
    in->pos += n;
    done += n;
  }
  if (skip == len && len == 0) put_blanks(out, cols, tab_width);
  return true;
}
