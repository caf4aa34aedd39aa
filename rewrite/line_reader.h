// One line at a time, as raw bytes, into a fixed buffer. The reader reports
// nothing; its callers judge the length it took.
#ifndef ZANDROVE_REWRITE_LINE_READER_H_
#define ZANDROVE_REWRITE_LINE_READER_H_
#include "rewrite/byte_stream.h"

constexpr int READ_CAP = 201;            // positions one read may take
constexpr unsigned char END_MARK = 255;  // stored where the input ended

struct LineBuffer {
  unsigned char bytes[READ_CAP];  // no terminating zero; `count` are valid
  int count;                      // positions taken, END_MARK included
  bool at_end;                    // this read met the end of input
};

// Reads from the current position of `in` into `line`, stopping after a line
// feed, at the end of input (which takes a position of its own holding
// END_MARK), or when READ_CAP positions are taken. A failed read is not the
// end: it fills its position with 255 and the read goes on. Leaves `in` just
// after the last byte taken. rewrite_body applies the same rule in place (its
// scan_line), and tests/reference.cc holds the plain form both are compared
// with: a change here goes to both.
void read_line(InStream* in, LineBuffer* line);
#endif  // ZANDROVE_REWRITE_LINE_READER_H_
