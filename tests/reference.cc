#include "tests/reference.h"

void ref_read_line(RefInput* in, LineBuffer* line) {
  line->count = 0;
  line->at_end = false;
  for (;;) {
    if (in->pos == in->size) {
      line->bytes[line->count] = END_MARK;
      line->at_end = true;
      line->count += 1;
      return;
    }
    unsigned char byte = in->data[in->pos++];
    line->bytes[line->count] = byte;
    line->count += 1;
    if (byte == '\n') return;
    if (line->count == READ_CAP) return;
  }
}

BodyEnd ref_rewrite_body(RefInput* in, std::string* out, RunState* state) {
  LineBuffer line;
  for (;;) {
    ref_read_line(in, &line);
    if (line.count >= LINE_LIMIT) return BodyEnd::kLineTooLong;
    if (line.at_end && line.count == 1) return BodyEnd::kInputDone;

    // The line's own bytes: without the end marker when the input ended.
    int len = line.at_end ? line.count - 1 : line.count;
    for (int i = 0; i < len; ++i) {
      if (line.bytes[i] == ';') state->statement_count += 1;
      if (line.bytes[i] == '{') {
        state->statement_count += 1;
        state->pending_opens += 1;
      }
      if (line.bytes[i] == '}') state->indent -= INDENT_STEP;
    }
    int first = 0;
    while (line.bytes[first] == ' ' || line.bytes[first] == '\t') first += 1;
    if (line.bytes[first] != '#') {
      for (long long i = 0; i < state->indent; ++i) out->push_back(' ');
    }
    if (state->pending_opens != 0) {
      state->indent += state->pending_opens * INDENT_STEP;
      state->pending_opens = 0;
    }
    for (int i = first; i < len; ++i) {
      out->push_back(static_cast<char>(line.bytes[i]));
    }
    if (line.at_end) return BodyEnd::kInputDone;
  }
}

std::string without_leading_blanks(const std::string& text) {
  std::string kept;
  bool at_start = true;
  for (char c : text) {
    if (at_start && (c == ' ' || c == '\t')) continue;
    at_start = c == '\n';
    kept.push_back(c);
  }
  return kept;
}
