#include "rewrite/compare.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "rewrite/header_block.h"
#include "rewrite/reindent.h"

namespace {

const std::string kRule =
    "===========================================================*/\r\n";
const std::string kNotice = std::string(OWNER_NOTICE) + "\r\n";

std::string first_line(const std::string& name, const std::string& stamp) {
  return "/*  File: " + name + "   Updated: " + stamp + "\r\n";
}

// Every byte a spill holds.
std::string held(const Spill& spill) {
  std::string all(static_cast<std::size_t>(spill.in_file), '\0');
  if (!all.empty()) {
    EXPECT_EQ(static_cast<ssize_t>(all.size()),
              pread(spill.file.fd, all.data(), all.size(), 0));
  }
  return all + spill.mem;
}

struct Compared {
  bool changed;
  std::string diff;
};

// The real stages on `input`, their output fed to a comparer in pieces of
// `piece` bytes.
Compared compare_rewrite(const std::string& input, std::size_t piece) {
  auto in = std::make_unique<InStream>();
  auto original = std::make_unique<InStream>();
  auto out = std::make_unique<OutStream>();
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
  open_input_memory(in.get(), bytes, input.size(), 7);
  open_input_memory(original.get(), bytes, input.size(), 5);
  std::string rewrite;
  open_output_string(out.get(), &rewrite);
  write_header(in.get(), out.get(), "a", ".c");
  Comparer compare;
  DiffWriter diff;
  compare_begin(&compare, original.get(), input_offset(in.get()), &diff);
  RunState state;
  rewrite_body(in.get(), out.get(), &state);
  flush_output(out.get());
  for (std::size_t at = 0; at < rewrite.size(); at += piece) {
    compare_feed(&compare,
                 reinterpret_cast<const unsigned char*>(rewrite.data()) + at,
                 std::min(piece, rewrite.size() - at));
  }
  compare_end(&compare);
  EXPECT_EQ(compare.changed, diff.any);
  return {compare.changed, held(diff.text)};
}

TEST(Compare, OnlyTheDateOfOurOwnBlockDoesNotCount) {
  const std::string own = first_line("a.c", "16-Dec-2026 16:41") + kNotice + kRule;
  const struct {
    const char* name;
    std::string input;
    bool changed;
  } cases[] = {
      {"indented, with our block", own + "{\n   x;\n}\n", false},
      {"indented, another date", first_line("a.c", " 5-Mar-2024 09:07") + kNotice + kRule + "x;\n", false},
      {"last line without a line feed", own + "x;", false},
      {"block alone", own, false},
      {"a line to indent", own + "{\nx;\n}\n", true},
      {"no block", "x;\n", true},
      {"empty file", "", true},
      {"another name in the block", first_line("b.c", "16-Dec-2026 16:41") + kNotice + kRule, true},
      {"LF ends in the block", "/*  File: a.c   Updated: 16-Dec-2026 16:41\n" + kNotice + kRule, true},
      {"another notice", first_line("a.c", "16-Dec-2026 16:41") + "  old\r\n" + kRule, true},
      {"blanks after a line stay", own + "x;  \n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t piece : {1, 3, 4096}) {
      EXPECT_EQ(c.changed, compare_rewrite(c.input, piece).changed) << piece;
    }
  }
}

TEST(Compare, DiffKeepsTheOldDateAndPairsBodyLines) {
  const std::string old_first = first_line("a.c", " 5-Mar-2024 09:07");
  const std::string input = "/*  File: a.c   Updated:  5-Mar-2024 09:07\r\n" +
                            kNotice + kRule + "{\nx;\n}\n";
  Compared got = compare_rewrite(input, 2);
  EXPECT_TRUE(got.changed);
  EXPECT_EQ("@@ -2,5 +2,5 @@\n " + kNotice + " " + kRule +
                " {\n-x;\n+   x;\n }\n",
            got.diff);
  // A block whose name changed keeps its old date in the diff too.
  std::string renamed = first_line("b.c", " 5-Mar-2024 09:07") + kNotice + kRule;
  EXPECT_EQ("@@ -1,3 +1,3 @@\n-" + renamed.substr(0, renamed.find('\n') + 1) +
                "+" + old_first + " " + kNotice + " " + kRule,
            compare_rewrite(renamed, 4096).diff);
}

// A file changed in every line is one hunk as long as the file: it is held
// in the writer's spills, and memory keeps no more than their bounds and a
// line or two, whatever the size.
TEST(Compare, AHunkAsLongAsTheFileIsHeldOutsideMemory) {
  constexpr std::size_t kCap = 64 * 1024;
  constexpr std::size_t kLines = 400000;  // 2.4 MB in, 5.6 MB of diff out
  std::string input = "{\n";
  for (std::size_t i = 0; i < kLines; ++i) input += "a;b\n";
  input += "}";
  auto in = std::make_unique<InStream>();
  auto original = std::make_unique<InStream>();
  auto out = std::make_unique<OutStream>();
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
  open_input_memory(in.get(), bytes, input.size());
  open_input_memory(original.get(), bytes, input.size());
  std::string chunk;
  open_output_string(out.get(), &chunk);
  write_header(in.get(), out.get(), "a", ".c");
  Comparer compare;
  DiffWriter diff;
  diff.text.memory_cap = diff.hunk.memory_cap = diff.plus.memory_cap = kCap;
  compare_begin(&compare, original.get(), input_offset(in.get()), &diff);
  RunState state;
  std::size_t most = 0;  // bytes the writer held in memory at most
  for (;;) {
    out->pause_at = out->written + 1;
    BodyEnd end = rewrite_body(in.get(), out.get(), &state);
    if (end != BodyEnd::kPaused) flush_output(out.get());
    compare_feed(&compare, reinterpret_cast<const unsigned char*>(chunk.data()),
                 chunk.size());
    chunk.clear();
    if (end == BodyEnd::kInputDone) compare_end(&compare);
    std::size_t now = diff.text.mem.size() + diff.hunk.mem.size() +
                      diff.plus.mem.size() + compare.line.size() +
                      compare.old.size();
    for (const std::string& line : diff.before) now += line.size();
    for (const std::string& line : diff.after) now += line.size();
    most = std::max(most, now);
    if (end != BodyEnd::kPaused) break;
  }
  EXPECT_LE(most, 3 * kCap + 1024);
  EXPECT_EQ(0, diff_error(diff));
  std::string text = held(diff.text);
  std::string minus, plus;
  for (std::size_t i = 0; i < kLines; ++i) {
    minus += "-a;b\n";
    plus += "+   a;b\n";
  }
  std::string head = "@@ -1," + std::to_string(kLines + 2) + " +1," +
                     std::to_string(kLines + 5) + " @@\n+/*  File: a.c ";
  EXPECT_EQ(head, text.substr(0, head.size()));
  std::size_t body = text.find("\n {\n");
  ASSERT_NE(std::string::npos, body);
  EXPECT_EQ(" {\n" + minus + plus + " }\n\\ No newline at end of file\n",
            text.substr(body + 1));
}

TEST(Compare, StampRules) {
  const std::string a = first_line("a.c", "16-Dec-2026 16:41");
  EXPECT_TRUE(same_but_stamp(a, first_line("a.c", "xx-xxx-xxxx xx:xx")));
  EXPECT_FALSE(same_but_stamp(a, first_line("b.c", "16-Dec-2026 16:41")));
  EXPECT_FALSE(same_but_stamp("/*  File: a.c\r\n", "/*  File: a.c\r\n"));
  EXPECT_EQ(a, with_old_stamp(a, first_line("a.c", " 1-Jan-2030 00:00")));
  EXPECT_EQ("x\n", with_old_stamp("x\n", "x\n"));
}

}  // namespace
