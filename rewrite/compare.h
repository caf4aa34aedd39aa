// Compares a rewrite, as its bytes come, with the input it was made from:
// whether the rewrite would change the file in anything but the date and
// time of its header block, and, given a DiffWriter, which lines change.
// The lines pair up as the stages make them: the new header block with the
// lines the header stage dropped (or with none), then every body line with
// the input line it came from.
//
// Memory stays bounded whatever a line's length: a rewritten line longer
// than `hold_max` is compared with its input line piece by piece as its
// bytes come, and an input line that long is never held: the diff reads it
// again from the input when it needs its bytes.
#ifndef ZANDROVE_REWRITE_COMPARE_H_
#define ZANDROVE_REWRITE_COMPARE_H_
#include <cstdint>
#include <string>
#include <vector>

#include "rewrite/byte_stream.h"
#include "rewrite/unified_diff.h"

constexpr std::size_t LINE_HOLD_MAX = 64 * 1024;  // longest line held whole

struct Comparer {
  // The input as it is, read from its start; a source in memory or one read
  // by offset, so that a diff can read its lines again.
  InStream* original = nullptr;
  std::uint64_t body_start = 0;  // where the body begins in the input
  DiffWriter* diff = nullptr;    // nullptr: only whether anything changes
  std::size_t hold_max = LINE_HOLD_MAX;  // kept by compare_begin; tests
                                         // may lower it
  bool changed = false;
  std::string line;  // bytes of a rewritten line not yet ended
  bool in_body = false;
  bool joined = false;  // the first body line joins the header's row
  std::vector<std::string> head_new;  // the rewrite's header lines
  std::vector<DiffLine> head_old;     // the input lines the header replaces
  std::uint64_t taken = 0;  // input bytes taken so far
  DiffLine old;             // the input line being compared
  // A rewritten line longer than `hold_max`, compared as it comes.
  bool streaming = false;
  bool long_joined = false;  // it is the first body line of a joined row
  std::uint64_t long_at = 0;    // where its input line starts
  std::uint64_t long_size = 0;  // its bytes so far
  bool long_same = false;       // they equal the input line's so far
};

// Starts a comparison of the rewrite of `original` (opened at its first
// byte) whose header stage left the input at `body_start`. The rewrite's
// first bytes must not reach compare_feed before the header stage is done.
void compare_begin(Comparer* compare, InStream* original,
                   std::uint64_t body_start, DiffWriter* diff);
// Takes the next `n` bytes of the rewrite.
void compare_feed(Comparer* compare, const unsigned char* data,
                  std::size_t n);
// The rewrite is complete: pairs what is left and finishes the diff.
void compare_end(Comparer* compare);

// Whether `old_line` is the first line of a header block in our own form
// (its date and time the 17 bytes before its CR LF) and `new_line` differs
// from it in those 17 bytes at most.
bool same_but_stamp(const std::string& old_line, const std::string& new_line);
// `new_line` with the date and time of `old_line` when that is a first line
// in our own form; otherwise as it is.
std::string with_old_stamp(const std::string& old_line,
                           const std::string& new_line);
#endif  // ZANDROVE_REWRITE_COMPARE_H_
