// A plain rendering of the line reader and the body stage, one byte at a
// time and step by step as the rules are written. It is kept slow and simple
// on purpose: the tests and the fuzzer compare the product's code with it.
// The line rule lives in three places: here, in read_line
// (rewrite/line_reader.cc) and in rewrite_body's scan (rewrite/reindent.cc).
// A change to one goes to the other two.
#ifndef ZANDROVE_TESTS_REFERENCE_H_
#define ZANDROVE_TESTS_REFERENCE_H_
#include <cstddef>
#include <string>

#include "rewrite/line_reader.h"
#include "rewrite/reindent.h"

struct RefInput {
  const unsigned char* data;
  std::size_t size;
  std::size_t pos;
};

void ref_read_line(RefInput* in, LineBuffer* line);
// Never fails to write: the output is a string.
BodyEnd ref_rewrite_body(RefInput* in, std::string* out, RunState* state);

// `text` with the spaces and tabs at the start of every line removed: what
// rewriting a body must leave unchanged.
std::string without_leading_blanks(const std::string& text);
#endif  // ZANDROVE_TESTS_REFERENCE_H_
