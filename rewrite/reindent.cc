#include "rewrite/reindent.h"

#include <algorithm>
#include <cstring>

#include "rewrite/line_reader.h"

// Writes one line, `len` bytes including its line feed if it has one.
static void rewrite_line(const unsigned char* line, std::size_t len,
                         OutStream* out, RunState* state) {
  std::int64_t semis = 0, opens = 0, closes = 0;
  for (std::size_t i = 0; i < len; ++i) {
    unsigned char byte = line[i];
    semis += byte == ';';
    opens += byte == '{';
    closes += byte == '}';
  }
  state->statement_count += semis + opens;
  // A "}" moves its own line out; a "{" moves only the lines after it in.
  state->indent -= closes * INDENT_STEP;
  state->pending_opens = opens;

  std::size_t first = 0;
  while (first < len && (line[first] == ' ' || line[first] == '\t')) ++first;
  // Preprocessor lines go to the margin. A line of blanks alone still gets
  // the indentation, also when it is the last one and has no line feed.
  if (first == len || line[first] != '#') put_spaces(out, state->indent);
  state->indent += state->pending_opens * INDENT_STEP;
  state->pending_opens = 0;
  put_bytes(out, line + first, len - first);
}

BodyEnd rewrite_body(InStream* in, OutStream* out, RunState* state) {
  for (;;) {
    // Look for the line feed within the positions one read may take; load
    // more only when the buffer ends first.
    std::size_t avail = in->end - in->pos;
    const unsigned char* line = in->buf + in->pos;
    const void* feed =
        std::memchr(line, '\n', std::min<std::size_t>(avail, READ_CAP));
    if (feed == nullptr && avail < READ_CAP) {
      if (fill_input(in)) continue;
      line = in->buf + in->pos;  // the fill may have moved the bytes
    }

    std::size_t len;
    int count;  // positions read_line would take
    if (feed != nullptr) {
      len = static_cast<const unsigned char*>(feed) - line + 1;
      count = static_cast<int>(len);
    } else if (avail >= READ_CAP || in->failed) {
      // A failed take never ends a line, so the read runs to its cap.
      len = 0;
      count = READ_CAP;
    } else {
      if (avail == 0) return BodyEnd::kInputDone;
      len = avail;
      count = static_cast<int>(avail) + 1;  // the end marker's position
    }
    if (count >= LINE_LIMIT) return BodyEnd::kLineTooLong;

    rewrite_line(line, len, out, state);
    in->pos += len;
    if (out->failed) return BodyEnd::kWriteFailed;
    if (feed == nullptr) return BodyEnd::kInputDone;
  }
}
