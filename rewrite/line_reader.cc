#include "rewrite/line_reader.h"

void read_line(InStream* in, LineBuffer* line) {
  line->count = 0;
  line->at_end = false;
  while (line->count < READ_CAP) {
    if (in->pos == in->end && !fill_input(in)) {
      line->bytes[line->count++] = END_MARK;
      // A failed take is a byte of 255, not the end; failures are sticky, so
      // such a read always runs to READ_CAP.
      if (in->failed) continue;
      line->at_end = true;
      return;
    }
    unsigned char byte = in->buf[in->pos++];
    line->bytes[line->count++] = byte;
    if (byte == '\n') return;
  }
}
