// Lines longer than one read may take (taken with --long-lines), for both
// body rules. A line that fits in the input buffer is brought there whole;
// one that does not is read twice, first to learn what it holds, then to
// copy it, so memory stays bounded whatever its length. Private to rewrite/.
#ifndef ZANDROVE_REWRITE_LONG_LINE_H_
#define ZANDROVE_REWRITE_LONG_LINE_H_
#include <cstddef>
#include <cstdint>

#include "rewrite/byte_stream.h"

struct WholeLine {
  std::size_t len;  // bytes from in->pos through the line feed, or to the
                    // end of input for a last line without one
  bool fits;        // false: the buffer is full of the line, or a read
                    // failed (in->failed); in->pos is still its start
};

// Reads until the line at in->pos lies whole in the buffer, if it can.
WholeLine gather_line(InStream* in);

// The column after `byte` when it stands at column `col` (counted from 0):
// a tab reaches the next multiple of `tab_width` (at least 1).
inline std::int64_t next_column(std::int64_t col, unsigned char byte,
                                int tab_width = 8) {
  return byte == '\t' ? (col / tab_width + 1) * tab_width : col + 1;
}

// Where a line that opens a block comment left open puts it, as written:
// the column of its "/*" and of the comment's first text on the line (the
// first byte after the "/*" and any more "*" that is not a blank).
struct ColumnProbe {
  std::uint64_t at = 0;       // the "/*"
  std::uint64_t content = 0;  // the line's length before its line end
  int tab_width = 8;
  std::int64_t col = 0;          // the written column of the next byte fed
  std::int64_t opener_col = 0;   // found: the column of the "/*"
  std::int64_t text_col = -1;    // found: of the text; -1 when none
  bool done = false;             // text found, or the content's end reached
  bool past_stars = false;
};

// Feeds the probe the bytes at line offsets [offset, offset + n), as they
// are written after the indentation (the probe's `col` set to its width).
inline void probe_columns(ColumnProbe* probe, const unsigned char* bytes,
                          std::size_t n, std::uint64_t offset) {
  for (std::size_t i = 0; i < n && !probe->done; ++i) {
    std::uint64_t k = offset + i;
    unsigned char b = bytes[i];
    if (k >= probe->content) {
      probe->done = true;
      break;
    }
    if (k == probe->at) {
      probe->opener_col = probe->col;
    } else if (k > probe->at + 1) {
      if (b != '*') probe->past_stars = true;
      if (probe->past_stars && b != ' ' && b != '\t') {
        probe->text_col = probe->col;
        probe->done = true;
      }
    }
    probe->col = next_column(probe->col, b, probe->tab_width);
  }
}

// Reads again the `len` bytes of the line that starts at source offset
// `start`, and writes indentation to column `cols` (none when 0 or less;
// as spaces, or with `tab_width` above 0 as tabs of that many columns,
// then spaces) followed by its bytes from `skip` on. Feeds `probe` when it
// is not null (`probe->at` >= `skip`). Leaves `in` after the line. Returns
// false when the source cannot be read again (in->failed).
bool write_line_again(InStream* in, OutStream* out, std::uint64_t start,
                      std::uint64_t skip, std::uint64_t len, std::int64_t cols,
                      int tab_width, ColumnProbe* probe);
#endif  // ZANDROVE_REWRITE_LONG_LINE_H_
