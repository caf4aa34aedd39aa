// The product's line reader and body stage against the plain reference, on
// many generated inputs with buffer boundaries in every place. The fuzzer
// does the same on inputs it evolves; this runs everywhere, clang or not.
#include "tests/reference.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "rewrite/byte_stream.h"
#include "rewrite/line_reader.h"
#include "rewrite/code_rule.h"
#include "rewrite/reindent.h"

namespace {

std::string generate(std::mt19937* random) {
  static const char kAlphabet[] = " \t\n\r{};#x\xff";
  std::string text;
  int lines = (*random)() % 40;
  for (int i = 0; i < lines; ++i) {
    // Mostly short lines, now and then one near or past the limit.
    int len = (*random)() % 8 == 0 ? 190 + (*random)() % 20 : (*random)() % 30;
    for (int j = 0; j < len; ++j) {
      text.push_back(kAlphabet[(*random)() % (sizeof kAlphabet - 1)]);
    }
    if ((*random)() % 10 != 0) text.push_back('\n');
  }
  return text;
}

// Lines of every length up to past the limit, with runs of blanks and the
// bytes the scan looks for at every place, also across the 16-, 32- and
// 64-byte steps of the SIMD scans.
std::string generate_long(std::mt19937* random) {
  static const char kAlphabet[] = "  \t{};#xyz\r";
  std::string text;
  int lines = (*random)() % 12;
  for (int i = 0; i < lines; ++i) {
    int blanks = (*random)() % 4 == 0 ? (*random)() % 70 : (*random)() % 8;
    for (int j = 0; j < blanks; ++j)
      text.push_back((*random)() % 3 ? ' ' : '\t');
    int len = (*random)() % 205;
    for (int j = 0; j < len; ++j) {
      text.push_back(kAlphabet[(*random)() % (sizeof kAlphabet - 1)]);
    }
    if ((*random)() % 10 != 0) text.push_back('\n');
  }
  return text;
}

// Every scan level this build and machine offer; the test runs at each.
class Reference : public ::testing::TestWithParam<ScanLevel> {
 protected:
  void SetUp() override {
    if (set_scan_level(GetParam()) != GetParam()) {
      GTEST_SKIP() << "this build or processor lacks the level";
    }
  }
  void TearDown() override { set_scan_level(best_scan_level()); }
};

void compare_with_reference(std::string (*make)(std::mt19937*), int trials) {
  std::mt19937 random(20261216);
  for (int trial = 0; trial < trials; ++trial) {
    std::string text = make(&random);
    std::size_t chunk = 1 + random() % 300;
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    SCOPED_TRACE("trial " + std::to_string(trial));

    InStream in;
    open_input_memory(&in, data, text.size(), chunk);
    RefInput ref{data, text.size(), 0};
    LineBuffer got, want;
    do {
      read_line(&in, &got);
      ref_read_line(&ref, &want);
      ASSERT_EQ(want.count, got.count);
      ASSERT_EQ(want.at_end, got.at_end);
      ASSERT_EQ(0, std::memcmp(want.bytes, got.bytes, want.count));
    } while (!want.at_end);

    RunState product, plain;
    product.indent = plain.indent = static_cast<int>(random() % 20) - 5;
    std::string product_out, plain_out;
    OutStream out;
    open_input_memory(&in, data, text.size(), chunk);
    open_output_string(&out, &product_out);
    ref = RefInput{data, text.size(), 0};
    ASSERT_EQ(ref_rewrite_body(&ref, &plain_out, &plain),
              rewrite_body(&in, &out, &product));
    flush_output(&out);
    ASSERT_EQ(plain_out, product_out);
    ASSERT_EQ(plain.indent, product.indent);
    ASSERT_EQ(plain.statement_count, product.statement_count);
    ASSERT_EQ(plain.pending_opens, product.pending_opens);
  }
}

TEST_P(Reference, ProductAgreesWithThePlainReading) {
  compare_with_reference(generate, 3000);
}

TEST_P(Reference, AgreesOnLongLinesAndBlankRuns) {
  compare_with_reference(generate_long, 2000);
}

INSTANTIATE_TEST_SUITE_P(ScanLevels, Reference,
                         ::testing::Values(ScanLevel::kPlain, ScanLevel::kSse2,
                                           ScanLevel::kAvx2),
                         [](const ::testing::TestParamInfo<ScanLevel>& level) {
                           return std::string(scan_level_name(level.param));
                         });

}  // namespace

namespace {

// Code-like text: the tokens the code rule tells apart, in any order.
std::string generate_code(std::mt19937* random) {
  static const char* const kPieces[] = {
      "{",  "}",   ";",    "/*", "*/",  "//",  "\"",  "'",    "\\",  "R\"x(",
      ")x\"", "R\"(", ")\"", "\"\"\"", "#if ", "#else", "#endif", "#define ",
      " ",  "\t",  "x",    "1'0", "0x1'F", ".5", "e+", "u8R\"", "zandrove off",
      "zandrove on", "/* zandrove off */", "// zandrove on", "\r", "\f",
      "#elif", "L'", "\n", "\n", "\n", "\r\n", "  ", "\t\t"};
  std::string text;
  int pieces = (*random)() % 80;
  for (int i = 0; i < pieces; ++i) {
    if ((*random)() % 60 == 0) {
      text += std::string(190 + (*random)() % 30, 'y');  // near the limit
    } else {
      text += kPieces[(*random)() % (sizeof kPieces / sizeof kPieces[0])];
    }
  }
  return text;
}

TEST(Reference, CodeRuleAgreesWithThePlainReading) {
  std::mt19937 random(16);
  for (int trial = 0; trial < 20000; ++trial) {
    std::string text = generate_code(&random);
    std::size_t chunk = 1 + random() % 300;
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    SCOPED_TRACE("trial " + std::to_string(trial) + ": " +
                 ::testing::PrintToString(text));
    RunState product, plain;
    product.indent = plain.indent = static_cast<int>(random() % 20) - 5;
    product.indent_step = plain.indent_step = random() % 17;
    product.long_lines = plain.long_lines = random() % 2 == 0;
    InStream in;
    OutStream out;
    std::string product_out, plain_out;
    open_input_memory(&in, data, text.size(), chunk);
    open_output_string(&out, &product_out);
    RefInput ref{data, text.size(), 0};
    CodeFile file;
    RefCodeFile ref_file;
    ASSERT_EQ(ref_rewrite_code_body(&ref, &plain_out, &plain, &ref_file),
              rewrite_code_body(&in, &out, &product, &file));
    flush_output(&out);
    ASSERT_EQ(plain_out, product_out);
    ASSERT_EQ(plain.indent, product.indent);
    ASSERT_EQ(plain.statement_count, product.statement_count);
  }
}

}  // namespace
