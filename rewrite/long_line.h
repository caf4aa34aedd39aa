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
// a tab reaches the next multiple of 8.
inline std::int64_t next_column(std::int64_t col, unsigned char byte) {
  return byte == '\t' ? (col / 8 + 1) * 8 : col + 1;
}

// Asks write_line_again for two columns of byte `at` of the line: in the
// line as read, and as written.
struct ColumnProbe {
  std::uint64_t at = 0;
  std::int64_t read_col = 0;
  std::int64_t written_col = 0;
};

// Reads again the `len` bytes of the line that starts at source offset
// `start`, and writes `spaces` spaces (none when 0 or less) followed by its
// bytes from `skip` on. Fills `probe` when it is not null (`probe->at` >=
// `skip`). Leaves `in` after the line. Returns false when the source cannot
// be read again (in->failed).
bool write_line_again(InStream* in, OutStream* out, std::uint64_t start,
                      std::uint64_t skip, std::uint64_t len,
                      std::int64_t spaces, ColumnProbe* probe);
#endif  // ZANDROVE_REWRITE_LONG_LINE_H_
