// Feeds arbitrary bytes through the header and body stages from memory and
// checks properties, not just the absence of crashes:
//  - the line reader and the body stage agree with the plain reference;
//  - only leading blanks change: both sides, with them removed, are equal;
//  - the statement count is the number of ";" and "{" the body read;
//  - a second pass over the output gives the same body.
// The first input byte sets how many bytes one fill takes, so the buffer
// boundaries fall everywhere. Then the body is rewritten again with options
// chosen from the input (--code or not, --indent, --long-lines, indentation
// as tabs or not and the tab width, where case labels stand, how far a
// continuation, a list's items and a statement at file level go in, and the
// continuation a header takes once its code shows C++, where public: and
// its kin stand, and a second file
// after it with
// or without --per-file), product against reference.
// Every input is checked at each scan level the build and processor offer
// (plain, SSE2, AVX2). Then the comparison of --check, -k and --diff: the
// rewrite with its input, and the input's second half as if it were the
// first half's rewrite, compared with lines held whole and again with lines
// compared in pieces (as long lines are), must find the same and write the
// same diff.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "rewrite/byte_stream.h"
#include "rewrite/code_rule.h"
#include "rewrite/compare.h"
#include "rewrite/header_block.h"
#include "rewrite/line_reader.h"
#include "rewrite/reindent.h"
#include "tests/reference.h"

#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      __builtin_printf("check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                      \
    }                                                                    \
  } while (0)

namespace {

struct Pass {
  std::string header;
  std::string body;
  RunState state;
  BodyEnd end;
};

Pass run_stages(const unsigned char* data, std::size_t size,
                std::size_t chunk) {
  static InStream in;
  static OutStream out;
  Pass pass;
  std::string all;
  open_input_memory(&in, data, size, chunk);
  open_output_string(&out, &all);
  write_header(&in, &out, "f", ".c");
  flush_output(&out);
  pass.header = all;
  all.clear();
  pass.end = rewrite_body(&in, &out, &pass.state);
  flush_output(&out);
  pass.body = all;
  return pass;
}

// Where the reference says the body starts: after our three-line block if
// the input begins with one, else at the first byte.
std::size_t ref_body_start(const unsigned char* data, std::size_t size) {
  RefInput in{data, size, 0};
  LineBuffer line;
  ref_read_line(&in, &line);
  if (line.count < HEADER_MARK_LEN ||
      std::string(line.bytes, line.bytes + HEADER_MARK_LEN) != HEADER_MARK)
    return 0;
  // Our own first line may be longer than one read (a long name): up to four
  // more reads finish it.
  for (int more = 0;
       more < 4 && !line.at_end && line.bytes[line.count - 1] != '\n';
       ++more) {
    ref_read_line(&in, &line);
  }
  ref_read_line(&in, &line);
  ref_read_line(&in, &line);
  if (line.count < HEADER_RULE_LEN ||
      std::string(line.bytes, line.bytes + HEADER_RULE_LEN) != HEADER_RULE)
    return 0;
  return in.pos;
}

void check_line_reader(const unsigned char* data, std::size_t size,
                       std::size_t chunk) {
  static InStream in;
  open_input_memory(&in, data, size, chunk);
  RefInput ref{data, size, 0};
  LineBuffer got, want;
  do {
    read_line(&in, &got);
    ref_read_line(&ref, &want);
    CHECK(got.count == want.count && got.at_end == want.at_end);
    CHECK(std::string(got.bytes, got.bytes + got.count) ==
          std::string(want.bytes, want.bytes + want.count));
  } while (!want.at_end);
}

// Options for the second look at an input, from its bytes.
struct Options {
  bool code;
  bool long_lines;
  bool per_file;
  std::int64_t indent_step;
  bool tabs;
  int tab_width;
  CaseLabels case_labels;
  int continuation;  // -1: one level
  int list_indent;   // -1: as a continuation
  int cxx_continuation;  // -1: none
  int file_continuation;  // -1: at the margin
  int access_indent;      // -1: a level out
  int cxx_access_indent;
};

Options choose_options(const unsigned char* data, std::size_t size) {
  unsigned mix = static_cast<unsigned>(size) * 2654435761u;
  for (std::size_t i = 0; i < size && i < 16; ++i) mix = mix * 31 + data[i];
  unsigned more = mix * 2246822519u;
  return {(mix & 1) == 0,
          (mix & 2) != 0,
          (mix & 4) != 0,
          static_cast<std::int64_t>((mix >> 3) % 17),
          (more >> 31) != 0,
          static_cast<int>((more >> 8) % 16) + 1,
          (more & 1) != 0 ? CaseLabels::kInside : CaseLabels::kSwitch,
          static_cast<int>((more >> 12) % 18) - 1,
          static_cast<int>((more >> 20) % 6) - 1,
          static_cast<int>((more >> 24) % 6) - 1,
          static_cast<int>((more >> 27) % 6) - 1,
          static_cast<int>((more >> 2) % 4) - 1,
          static_cast<int>((more >> 4) % 4) - 1};
}

// One body with the given options, product and reference, then the same
// body again as the next file of the run.
void check_with_options(const unsigned char* data, std::size_t size,
                        std::size_t chunk, const Options& options) {
  static InStream in;
  static OutStream out;
  RunState product, plain;
  product.indent_step = plain.indent_step = options.indent_step;
  product.long_lines = plain.long_lines = options.long_lines;
  for (int file = 0; file < 2; ++file) {
    if (options.per_file) product.indent = plain.indent = 0;
    std::string product_body, plain_body;
    open_input_memory(&in, data, size, chunk);
    open_output_string(&out, &product_body);
    RefInput ref{data, size, 0};
    BodyEnd product_end, plain_end;
    if (options.code) {
      CodeFile code;
      code.style.tabs = options.tabs;
      code.style.tab_width = options.tab_width;
      RefCodeFile ref_code;
      ref_code.tabs = options.tabs;
      ref_code.tab_width = options.tab_width;
      code.style.case_labels = ref_code.case_labels = options.case_labels;
      code.style.continuation = ref_code.continuation = options.continuation;
      code.style.list_indent = ref_code.list_indent = options.list_indent;
      code.style.cxx_continuation = ref_code.cxx_continuation =
          options.cxx_continuation;
      code.style.file_continuation = ref_code.file_continuation =
          options.file_continuation;
      code.style.access_indent = ref_code.access_indent =
          options.access_indent;
      code.style.cxx_access_indent = ref_code.cxx_access_indent =
          options.cxx_access_indent;
      do {
        out.pause_at = out.written + 1;  // as the driver calls it
        product_end = rewrite_code_body(&in, &out, &product, &code);
      } while (product_end == BodyEnd::kPaused);
      plain_end = ref_rewrite_code_body(&ref, &plain_body, &plain, &ref_code);
    } else {
      product_end = rewrite_body(&in, &out, &product);
      plain_end = ref_rewrite_body(&ref, &plain_body, &plain);
    }
    flush_output(&out);
    CHECK(product_end == plain_end);
    CHECK(product_body == plain_body);
    CHECK(product.indent == plain.indent);
    CHECK(product.statement_count == plain.statement_count);
    if (options.long_lines) CHECK(product_end == BodyEnd::kInputDone);
    if (product_end != BodyEnd::kInputDone) return;
    std::string body_in(reinterpret_cast<const char*>(data), size);
    CHECK(without_leading_blanks(product_body) ==
          without_leading_blanks(body_in));
  }
}

struct Found {
  bool changed;
  std::string diff;
};

// The comparison of `rewrite` with `input` whose body starts at
// `body_start`: the rewrite fed `piece` bytes at a time, the input read
// `chunk` bytes per fill, lines longer than `hold_max` compared in pieces.
Found compare_once(const unsigned char* input, std::size_t size,
                   std::size_t body_start, const std::string& rewrite,
                   std::size_t piece, std::size_t chunk, std::size_t hold_max,
                   bool with_diff) {
  static InStream original;
  open_input_memory(&original, input, size, chunk);
  Comparer compare;
  compare.hold_max = hold_max;
  DiffWriter diff;
  // Room for any diff of an input this size: no temporary files.
  diff.text.memory_cap = diff.hunk.memory_cap = diff.plus.memory_cap = 1 << 16;
  compare_begin(&compare, &original, body_start, with_diff ? &diff : nullptr);
  const auto* bytes = reinterpret_cast<const unsigned char*>(rewrite.data());
  for (std::size_t at = 0; at < rewrite.size(); at += piece) {
    compare_feed(&compare, bytes + at, std::min(piece, rewrite.size() - at));
  }
  compare_end(&compare);
  Found found{compare.changed, ""};
  if (!with_diff) return found;
  CHECK(diff_error(diff) == 0);
  CHECK(diff.any == compare.changed);
  found.diff.resize(static_cast<std::size_t>(diff.text.in_file));
  if (!found.diff.empty()) {
    CHECK(pread(diff.text.file.fd, found.diff.data(), found.diff.size(), 0) ==
          static_cast<ssize_t>(found.diff.size()));
  }
  found.diff += diff.text.mem;
  return found;
}

void check_compare(const unsigned char* input, std::size_t size,
                   std::size_t body_start, const std::string& rewrite,
                   std::size_t chunk) {
  Found whole = compare_once(input, size, body_start, rewrite,
                             rewrite.size() + 1, IN_CAP, SIZE_MAX, true);
  CHECK(whole.changed == compare_once(input, size, body_start, rewrite,
                                      rewrite.size() + 1, IN_CAP, SIZE_MAX,
                                      false).changed);
  for (std::size_t hold_max : {std::size_t{0}, chunk % 13}) {
    Found pieces = compare_once(input, size, body_start, rewrite, chunk % 7 + 1,
                                chunk, hold_max, true);
    CHECK(pieces.changed == whole.changed);
    CHECK(pieces.diff == whole.diff);
    CHECK(compare_once(input, size, body_start, rewrite, chunk % 5 + 1, chunk,
                       hold_max, false).changed == whole.changed);
  }
}

// `with_compare`: the comparison is checked too (it does not depend on the
// scan level, so once per input is enough).
void check_stages(const unsigned char* data, std::size_t size,
                  std::size_t chunk, bool with_compare) {
  check_line_reader(data, size, chunk);
  check_with_options(data, size, chunk, choose_options(data, size));
  Pass first = run_stages(data, size, chunk);
  // "/*  File: f.c   Updated: " + stamp, the notice and the rule, CR LF each.
  CHECK(first.header.size() == 25 + DATE_STAMP_LEN + sizeof(OWNER_NOTICE) - 1 +
                                   HEADER_RULE_LEN + 3 * 2);

  std::size_t start = ref_body_start(data, size);
  RefInput ref{data + start, size - start, 0};
  std::string ref_body;
  RunState ref_state;
  BodyEnd ref_end = ref_rewrite_body(&ref, &ref_body, &ref_state);
  CHECK(first.end == ref_end);
  CHECK(first.body == ref_body);
  CHECK(first.state.indent == ref_state.indent);
  CHECK(first.state.statement_count == ref_state.statement_count);
  CHECK(first.state.pending_opens == 0);
  if (first.end != BodyEnd::kInputDone) return;

  std::string body_in(reinterpret_cast<const char*>(data) + start,
                      size - start);
  CHECK(without_leading_blanks(first.body) == without_leading_blanks(body_in));
  std::int64_t statements = 0;
  for (char c : body_in) statements += c == ';' || c == '{';
  CHECK(first.state.statement_count == statements);

  std::string output = first.header + first.body;
  if (with_compare) {
    check_compare(data, size, start, output, chunk);
    std::size_t half = size / 2;
    check_compare(data, half, size == 0 ? 0 : data[0] % (half + 1),
                  std::string(reinterpret_cast<const char*>(data) + half,
                              size - half),
                  chunk);
  }
  Pass second =
      run_stages(reinterpret_cast<const unsigned char*>(output.data()),
                 output.size(), chunk);
  if (second.end == BodyEnd::kInputDone) {
    CHECK(second.body == first.body);
  } else {
    // Only indentation can have pushed a line past the limit.
    CHECK(second.end == BodyEnd::kLineTooLong);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw,
                                      std::size_t size) {
  if (size == 0) return 0;
  std::size_t chunk = raw[0] == 0 ? IN_CAP : raw[0];
  for (ScanLevel level :
       {ScanLevel::kPlain, ScanLevel::kSse2, ScanLevel::kAvx2}) {
    if (set_scan_level(level) == level) {
      check_stages(raw + 1, size - 1, chunk, level == ScanLevel::kPlain);
    }
  }
  set_scan_level(best_scan_level());
  return 0;
}
