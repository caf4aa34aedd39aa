#include "app/lex_worker.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "rewrite/code_rule.h"
#include "tests/reference.h"

namespace {

// Code-like text of about `size` bytes: lines of code, comments that span
// lines, directives continued by backslashes, raw strings and text blocks
// that span lines, markers, and (with `long_lines`) now and then a line
// near or past the line limit, so that lines lexed ahead start in every
// state.
std::string code_text(std::mt19937* random, std::size_t size,
                      bool long_lines) {
  static const char* const kPieces[] = {
      "{",      "}",       ";",      "/*",     "*/",     "//",    "\"",
      "'",      "\\",      "R\"x(",  ")x\"",   "\"\"\"", "#if ",  "#else",
      "#endif", "#define ", " ",     "\t",     "x = 1;", "f(a);", "1'0",
      "/* c */", "\"s\"",   "zandrove off", "// zandrove on", "\r",
      "\n",     "\n",      "\n",     "\n",     "\r\n",   "    ",  "\t\t"};
  std::string text;
  std::size_t line_start = 0;
  while (text.size() < size) {
    if (long_lines && (*random)() % 400 == 0) {
      text += std::string(190 + (*random)() % 30, 'y');  // near the limit
    } else if (!long_lines && text.size() - line_start > 150) {
      text += '\n';
    } else {
      text += kPieces[(*random)() % (sizeof kPieces / sizeof kPieces[0])];
    }
    if (text.back() == '\n') line_start = text.size();
  }
  return text;
}

// The body of `text` by the code rule, with the worker lexing ahead as the
// driver has it do, against the plain reading of the rule.
void expect_same_with_worker(LexWorker* worker, const std::string& text,
                             std::size_t chunk, bool long_lines) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  RunState product, plain;
  product.long_lines = plain.long_lines = long_lines;
  auto in = std::make_unique<InStream>();
  auto out = std::make_unique<OutStream>();
  std::string product_out, plain_out;
  open_input_memory(in.get(), data, text.size(), chunk);
  open_output_string(out.get(), &product_out);
  CodeFile file;
  BodyEnd end;
  int calls = 0;
  do {
    out->pause_at = out->written + 1;
    plan_ahead(worker, *in, &file);
    end = rewrite_code_body(in.get(), out.get(), &product, &file);
    finish_ahead(worker, *in, end != BodyEnd::kPaused);
    ++calls;
  } while (end == BodyEnd::kPaused);
  flush_output(out.get());
  RefInput ref{data, text.size(), 0};
  RefCodeFile ref_file;
  ASSERT_EQ(ref_rewrite_code_body(&ref, &plain_out, &plain, &ref_file), end);
  ASSERT_EQ(plain_out, product_out);
  EXPECT_EQ(plain.indent, product.indent);
  EXPECT_EQ(plain.statement_count, product.statement_count);
  // Pauses after each fill, at the lines lexed ahead, and for the output.
  EXPECT_GT(calls, 2 * static_cast<int>(text.size() / IN_CAP));
}

// Texts whose every line start (where the worker's share begins) is in one
// state: the worker's lines must be dropped where it is not plain code,
// and the file's state at that line (a region kept by hand, open
// conditionals, a comment's shift) must steer the lines it lexed.
TEST(LexWorker, LinesLexedAheadFollowTheStateWhereTheyStart) {
  std::unique_ptr<LexWorker> worker = start_lex_worker();
  if (worker == nullptr) GTEST_SKIP() << "one core";
  struct Case {
    const char* name;
    const char* head;    // once
    const char* repeat;  // until the text is long
  };
  const Case kCases[] = {
      {"continued directive", "#define LONG \\\n", "  { x; } \\\n"},
      {"block comment", "\t/* a\n", "  * { b\n"},
      {"raw string", "s = R\"x(\n", "  { raw }\n"},
      {"text block", "s = \"\"\"\n", "  { text }\n"},
      {"continued string", "s = \"a\\\n", "  { b \\\n"},
      {"kept region", "/* zandrove off */\n", "\t\t{ kept; }\n"},
      {"open conditional", "#if A\nvoid f() {\n#else\n",
       "  { x; }\n#if B\n  {\n#else\n  {\n#endif\n  }\n"},
      {"comment shift", "\t\tx; /* a\n", "   b\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string text = c.head;
    while (text.size() < 400 * 1024) text += c.repeat;
    text += "*/ \")x\" \"\"\" \n#endif\n";
    expect_same_with_worker(worker.get(), text, IN_CAP, false);
  }
}

TEST(LexWorker, LinesLexedAheadAreWrittenAsTheStageWritesThem) {
  std::unique_ptr<LexWorker> worker = start_lex_worker();
  if (worker == nullptr) GTEST_SKIP() << "one core";
  for (ScanLevel level : {ScanLevel::kPlain, ScanLevel::kSse2,
                          ScanLevel::kAvx2}) {
    if (set_scan_level(level) != level) continue;
    std::mt19937 random(static_cast<unsigned>(level) + 18);
    for (int trial = 0; trial < 6; ++trial) {
      SCOPED_TRACE(std::string(scan_level_name(level)) + " trial " +
                   std::to_string(trial));
      bool long_lines = trial % 3 != 0;
      std::string text =
          code_text(&random, 300 * 1024 + random() % 4096, long_lines);
      std::size_t chunk = trial % 2 == 0 ? IN_CAP : 40000 + random() % 60000;
      expect_same_with_worker(worker.get(), text, chunk, long_lines);
    }
  }
  set_scan_level(best_scan_level());
}

}  // namespace
