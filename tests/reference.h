// A plain rendering of the line reader and the body stage, one byte at a
// time and step by step as the rules are written. It is kept slow and simple
// on purpose: the tests and the fuzzer compare the product's code with it.
// The line rule lives in three places: here, in read_line
// (rewrite/line_reader.cc) and in rewrite_body's scan (rewrite/reindent.cc).
// A change to one goes to the other two.
#ifndef ZANDROVE_TESTS_REFERENCE_H_
#define ZANDROVE_TESTS_REFERENCE_H_
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rewrite/code_rule.h"
#include "rewrite/line_reader.h"
#include "rewrite/reindent.h"

struct RefInput {
  const unsigned char* data;
  std::size_t size;
  std::size_t pos;
};

void ref_read_line(RefInput* in, LineBuffer* line);
// Never fails to write: the output is a string. Follows state->indent_step
// and state->long_lines.
BodyEnd ref_rewrite_body(RefInput* in, std::string* out, RunState* state);

// One open bracket, or a body without braces, as the reference sees it.
struct RefFrame {
  char kind;  // 'F' the file, 'B' block, 'S' switch, 'E' extern "C",
              // 'Y' body without braces, 'L' list, 'P' parenthesis
  std::int64_t col;       // where lines inside it start
  std::int64_t outer;     // where a line that starts with its closer starts
  std::int64_t stmt_col;  // where the statement under way started
  bool in_stmt;           // a statement is under way
  bool control;           // 'P': the parenthesis after if, for, while...
  bool from_switch;       // 'P' after switch, 'Y' of a switch
  char head;  // the statement under way starts with: 'w' switch, 'n' an
              // enum, 'x' extern "C", 'm' namespace, 0 other
  // 'L': whether a designated item (".x = ...") goes on past its line,
  // and where its later lines stand then, under its value (a column, which
  // may be below 0 after closers the file never opened, as any other).
  bool in_item = false;
  std::int64_t item_col = 0;
};

// The rule that reads code (rewrite/code_rule.h), a whole line at a time
// with all of it in view. One per file's body.
struct RefCodeFile {
  CaseLabels case_labels = CaseLabels::kSwitch;
  std::vector<RefFrame> frames;  // the file's frame first, once begun
  std::int64_t overflow = 0;     // brackets opened past MAX_FRAMES
  char prev_tail = 0;            // the last code byte of the last code line
  bool label_line = false;  // the last line not blank: "case X:" and no more
  // The line before went on with its statement, its code ending with a
  // name's or a number's byte, ")", "]" or "<", and this line starts with
  // "<<" (not "<<="): it goes under the first "<<" of that line outside
  // brackets, at shift_col.
  bool shift_next = false;
  std::int64_t shift_col = 0;
  std::int64_t colon_col = -1;   // after a statement's line starting ":"
  // Where the string literals ending the last line that started in code
  // begin, as written; -1 when it ended otherwise.
  std::int64_t string_col = -1;
  // A template's head over more lines: its "<" still open and the frames
  // open when it began (its later lines go to colon_col).
  std::int64_t angle_depth = 0;
  std::size_t angle_frames = 0;
  std::vector<std::vector<RefFrame>> if_frames, first_end_frames;
  std::vector<bool> snapped;  // frames kept whole; else only their count
  std::vector<std::size_t> if_size, first_end_size;
  int state = 0;  // 0 code, 1 block comment, 2 line comment, 3 string,
                  // 4 character constant, 5 raw string, 6 text block
  std::string delimiter;       // of the raw string
  bool directive = false;      // the next line continues a directive
  bool macro = false;  // ... that is read as code: its first line ended
                      // with a backslash
  std::vector<RefFrame> outside_frames;  // the code's, meanwhile
  std::int64_t outside_overflow = 0;
  char outside_prev_tail = 0;
  std::int64_t outside_string_col = -1;
  bool macro_tight = false;  // the last macro line's "\\" follows no blank
  bool kept = false;           // inside a region kept by hand
  bool tabs = false;           // indentation written as tabs, then spaces
  int tab_width = 8;           // columns of a tab
  int continuation = -1;       // columns a continuation goes in; -1 a level
  int list_indent = -1;        // of a list's items; -1 as a continuation
  int file_continuation = -1;  // at file level; -1 at the margin
  int access_indent = -1;      // public: and its kin, right of the class
  int cxx_continuation = -1;   // the continuation once a line shows C++
  int cxx_access_indent = -1;  // and access_indent then
  std::int64_t opener = 0;     // the open comment's "/*", column as written
  std::int64_t star_offset = -1;  // its "*" lines, right of the "/*"
  std::int64_t text_col = 0;      // its other lines
  bool bare = false;  // nothing follows its "/*" (and stars) on its line
  std::vector<std::int64_t> at_if, first_end;
  std::vector<bool> in_first;
  std::int64_t unsteered = 0;  // conditionals nested past MAX_CONDITIONALS
};
BodyEnd ref_rewrite_code_body(RefInput* in, std::string* out, RunState* state,
                              RefCodeFile* file);

// `text` with the spaces and tabs at the start of every line removed: what
// rewriting a body must leave unchanged.
std::string without_leading_blanks(const std::string& text);
#endif  // ZANDROVE_TESTS_REFERENCE_H_
