// A unified diff in the form `diff -u` writes it, built row by row from a
// rewrite whose lines pair with the input's: a row is either one line both
// sides share, or a change (some old lines replaced by some new ones). Three
// lines of context; changes at most six lines apart share a hunk; "\ No
// newline at end of file" after a line without a line feed. No general diff
// algorithm: the caller knows which lines pair.
//
// No line needs to be held whole: an input line may be given by where it
// stands in the input, which the writer reads again when it writes the line,
// and a new line may be given in parts as it comes.
#ifndef ZANDROVE_REWRITE_UNIFIED_DIFF_H_
#define ZANDROVE_REWRITE_UNIFIED_DIFF_H_
#include <cstdint>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "platform/spill.h"
#include "rewrite/byte_stream.h"

constexpr int DIFF_CONTEXT = 3;

// A line of the input: its bytes, or, for one too long to hold, where it
// stands in the input.
struct DiffLine {
  std::string bytes;       // the line, line feed included, when `held`
  std::uint64_t at = 0;    // otherwise its first byte's offset in the input
  std::uint64_t size = 0;  // and its length
  bool held = true;
};

// Every byte of a diff, and of its open hunk, is held in spills: memory up
// to a bound, then an unnamed temporary file. So a diff of any size, even one
// hunk as long as its file, needs no more memory than the spills' bounds and
// a few lines of context.
struct DiffWriter {
  // Where the lines that are not held are read again: a source in memory or
  // one read by offset (read_input_at). Set by the caller.
  const InStream* input = nullptr;
  Spill text;  // finished hunks, header line included
  std::deque<DiffLine> before;  // unchanged lines before the next change
  std::vector<DiffLine> after;  // unchanged lines since the last change
  // The open hunk: its lines so far, and the "+" lines of its current
  // change, which follow that change's "-" lines. Its header needs its
  // line counts, so it is written only when the hunk closes.
  Spill hunk;
  Spill plus;
  std::string line;  // one line (or a part of one) on its way to a spill
  bool open = false;
  bool long_begun = false;      // a new line given in parts has begun
  unsigned char long_last = 0;  // its last byte so far
  int read_error = 0;  // errno of the first failure to read `input` again
  std::int64_t old_line = 0;  // old lines passed so far
  std::int64_t new_line = 0;
  std::int64_t old_start = 0, old_count = 0;  // the open hunk's ranges
  std::int64_t new_start = 0, new_count = 0;
  bool any = false;  // some change was seen
};

// Starts a diff afresh, keeping the spills' memory for reuse.
void diff_begin(DiffWriter* diff);
// A line both sides share (line feed included, if it has one).
void diff_same(DiffWriter* diff, const DiffLine& line);
// `old_lines` replaced by `new_lines`; either may be empty.
void diff_change(DiffWriter* diff, const std::vector<DiffLine>& old_lines,
                 const std::vector<std::string>& new_lines);
// A new line given in parts, in any order: bytes the input holds at
// [at, at + n), and bytes as they come. It is one of the new lines of a
// change: make that change with diff_change, before the parts or after them
// but with no diff_same in between, and then end the line.
void diff_long_input(DiffWriter* diff, std::uint64_t at, std::uint64_t n);
void diff_long_part(DiffWriter* diff, const unsigned char* data,
                    std::size_t n);
// Ends that line, counting it as one more new line of that change.
void diff_long_end(DiffWriter* diff);
// Closes the last hunk.
void diff_finish(DiffWriter* diff);
// errno of the first failure to hold the diff's bytes or to read the input
// again; 0 when none failed.
int diff_error(const DiffWriter& diff);

// `name` as `diff -u` shows it in its --- and +++ lines: as it is, unless it
// holds a blank, a quote, a backslash, a control byte or a byte above 127;
// then in double quotes with C escapes (\t, \n, \", \\, \ooo).
std::string diff_quote_name(const std::string& name);
// A modification time as `diff -u` shows it, in local time:
// "2024-03-05 09:07:01.123456789 +0100".
std::string diff_time(const timespec& when);
// The two label lines: "--- NAME\tTIME\n+++ NAME\tTIME\n".
std::string diff_labels(const std::string& name, const timespec& when);
#endif  // ZANDROVE_REWRITE_UNIFIED_DIFF_H_
