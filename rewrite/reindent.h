// The body stage: every line after the header, with its leading spaces and
// tabs replaced by an indentation that follows the braces read so far, and a
// rough statement count. Braces count wherever they stand, even in strings
// and comments: the stage knows bytes, not the language.
#ifndef ZANDROVE_REWRITE_REINDENT_H_
#define ZANDROVE_REWRITE_REINDENT_H_
#include <cstdint>

#include "rewrite/byte_stream.h"

constexpr int INDENT_STEP = 3;   // columns per brace level, unless chosen
constexpr int LINE_LIMIT = 200;  // a read taking this many positions is fatal

// Lives for the whole run and is never reset between files, so the depth of
// one file passes on to the next and the count is a running total.
struct RunState {
  std::int64_t indent = 0;           // columns for the lines written from now
  std::int64_t pending_opens = 0;    // "{" of the current line; 0 between lines
  std::int64_t statement_count = 0;  // every ";" and "{" read so far
  // How the run rewrites, set before its first body.
  std::int64_t indent_step = INDENT_STEP;  // columns per brace level
  bool long_lines = false;  // a line may be of any length: no kLineTooLong
                            // but for a read error
};

enum class BodyEnd {
  kInputDone,    // the input is exhausted and every line written
  kLineTooLong,  // a read took LINE_LIMIT positions or more (or, with
                 // `long_lines`, a read failed); nothing of the line was
                 // written and `state` is as before that line
  kWriteFailed,  // `out` failed; the caller reports it
  kPaused,       // `out` reached its pause_at between two lines; call again
                 // to go on
};

// How rewrite_body looks for line feeds, braces and semicolons: a byte at a
// time, or 64 bytes per step in SSE2 or AVX2 registers. Every level writes
// the same bytes and counts the same; only the speed differs.
enum class ScanLevel { kPlain, kSse2, kAvx2 };

// "plain", "sse2" or "avx2", for test names and benchmarks.
const char* scan_level_name(ScanLevel level);

// The fastest level this build offers on this processor (AVX2 where the
// processor has it, else SSE2 on x86-64; plain elsewhere and in a build
// with ZANDROVE_NO_SIMD). rewrite_body starts at this level.
ScanLevel best_scan_level();
// The level rewrite_body (and rewrite_code_body) scan at now.
ScanLevel current_scan_level();
// Makes every later rewrite_body (and rewrite_code_body) in the process
// scan at `level`, or at the best level below it that this build and
// processor offer; returns the level taken. For tests and benchmarks; not
// for use while another thread is in either.
ScanLevel set_scan_level(ScanLevel level);

// Reads `in` from its position to its end, line by line as read_line takes
// them, and writes each line to `out` re-indented. A last line without a line
// feed is written as it stands, with no line feed added. Once `out->written`
// reaches `out->pause_at` it returns kPaused after a whole line, so that the
// caller can act between lines of a long input (start writeback, look at a
// stop request) and then call again. With `state->long_lines` a line of any
// length is rewritten by the same rule; one that does not fit in the input
// buffer is read twice (counted, then copied), so memory stays bounded.
BodyEnd rewrite_body(InStream* in, OutStream* out, RunState* state);
#endif  // ZANDROVE_REWRITE_REINDENT_H_
