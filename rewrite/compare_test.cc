/*
 * Runs rewrites through the comparer and checks its verdict together with the exact text of the
 * diff. The rewrite comes either from the real header and body stages or from a string written out
 * in the test, and goes through compare_begin, compare_feed in pieces of a chosen size, and
 * compare_end; only then is the diff text read back from its spill. The input is opened on a
 * stream of the comparer's own, apart from the one the stages use up. Where the stages run, the
 * body's start must be read off after write_header and before rewrite_body moves that stream on.
 * The long-line tests take the result with every line held whole as the reference and expect the
 * same from small pieces and low hold limits.
 */
#include "rewrite/compare.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "rewrite/header_block.h"
#include "rewrite/reindent.h"

namespace {

// Third line of a block. The comparer pairs it byte for byte, so the CR LF belongs to it.
const std::string kRule =
    "===========================================================*/\r\n";
// Second line of a block. It gets no leeway such as the stamp has: one differing byte makes the
// rewrite a change.
const std::string kNotice = std::string(OWNER_NOTICE) + "\r\n";

// Lays the line out as stamp_at expects it, so `stamp` must be exactly 17 bytes, a one-digit day
// padded with a blank. For "a.c" the line has 10 + 3 + 12 + 17 + 2 = 44 bytes and the stamp starts
// at 44 - 2 - 17 = 25.
std::string first_line(const std::string& name, const std::string& stamp) {
  return "/*  File: " + name + "   Updated: " + stamp + "\r\n";
}

// Every byte a spill holds.
std::string held(const Spill& spill) {
  // The bytes already moved to the file come first and those still in memory follow them, so the
  // two are joined in that order.
  std::string all(static_cast<std::size_t>(spill.in_file), '\0');
  if (!all.empty()) {
    // A short or failed read shows up here as a failed expectation; the helper still returns, and
    // the text comparison in the caller then fails as well.
    EXPECT_EQ(static_cast<ssize_t>(all.size()),
              pread(spill.file.fd, all.data(), all.size(), 0));
  }
  return all + spill.mem;
}

// What one comparison found: the verdict and the hunks as text. The text is empty when nothing
// changed, and also when no diff was asked for, so it says nothing about `changed` by itself.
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
  // Two streams over the same bytes: the stages use up the first while the comparer reads the
  // second from its start. The differing fill sizes, 7 and 5, make their refills fall at different
  // places in a line.
  open_input_memory(in.get(), bytes, input.size(), 7);
  open_input_memory(original.get(), bytes, input.size(), 5);
  std::string rewrite;
  open_output_string(out.get(), &rewrite);
  write_header(in.get(), out.get(), "a", ".c");
  Comparer compare;
  DiffWriter diff;
  // The offset has to be taken here, when the header stage is done and the body stage has not yet
  // read on; later it would no longer mark the body's start.
  compare_begin(&compare, original.get(), input_offset(in.get()), &diff);
  RunState state;
  rewrite_body(in.get(), out.get(), &state);
  // Output still in the stream's buffer would be missing from `rewrite`, and the comparer would
  // see a rewrite cut short.
  flush_output(out.get());
  for (std::size_t at = 0; at < rewrite.size(); at += piece) {
    compare_feed(&compare,
                 reinterpret_cast<const unsigned char*>(rewrite.data()) + at,
                 std::min(piece, rewrite.size() - at));
  }
  compare_end(&compare);
  // The comparer sets its flag apart from its calls to the writer, so a path that does one without
  // the other is caught here.
  EXPECT_EQ(compare.changed, diff.any);
  return {compare.changed, held(diff.text)};
}

// Each case holds one reason for a change or for none. An empty file counts as changed because the
// new block's three lines have no input lines to pair with. The block with LF ends counts because
// stamp_at wants CR LF, so its first line is not taken as our own.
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
    // Pieces of 1 and 3 bytes cut the rewrite inside lines and between CR and LF, so lines have to
    // be put together across calls; the verdict must not depend on the cuts.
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
  // Of six lines only the fifth changes. Three context lines before it and the one after it make
  // rows 2 to 6, hence "-2,5 +2,5"; the first line, where only the stamp differs, lies outside the
  // hunk.
  EXPECT_EQ("@@ -2,5 +2,5 @@\n " + kNotice + " " + kRule +
                " {\n-x;\n+   x;\n }\n",
            got.diff);
  // A block whose name changed keeps its old date in the diff too.
  std::string renamed = first_line("b.c", " 5-Mar-2024 09:07") + kNotice + kRule;
  // The rewritten first line carries the stamp write_header gave it, but with_old_stamp puts the
  // input's back, so the expected text does not depend on the clock.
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
  // The last line has no line feed, so the diff must end with the note that says so.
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
  // The three spills are capped alike, which is where the factor 3 in the bound below comes from.
  diff.text.memory_cap = diff.hunk.memory_cap = diff.plus.memory_cap = kCap;
  compare_begin(&compare, original.get(), input_offset(in.get()), &diff);
  RunState state;
  std::size_t most = 0;  // bytes the writer held in memory at most
  for (;;) {
    // The pause point moves on with each turn, so the body stage hands back control again and
    // again and memory is measured while the hunk grows, not just at its end.
    out->pause_at = out->written + 1;
    BodyEnd end = rewrite_body(in.get(), out.get(), &state);
    // After the last turn the rest of the output is still buffered; without this it would never
    // reach the comparer.
    if (end != BodyEnd::kPaused) flush_output(out.get());
    compare_feed(&compare, reinterpret_cast<const unsigned char*>(chunk.data()),
                 chunk.size());
    // The output stream goes on writing into this string, so bytes left in it would be fed twice.
    chunk.clear();
    // The comparison is finished only if the whole input was rewritten. Any other end leaves the
    // loop with the diff unfinished, and the checks on its text fail.
    if (end == BodyEnd::kInputDone) compare_end(&compare);
    std::size_t now = diff.text.mem.size() + diff.hunk.mem.size() +
                      diff.plus.mem.size() + compare.line.size() +
                      compare.old.bytes.size();
    for (const DiffLine& line : diff.before) now += line.bytes.size();
    for (const DiffLine& line : diff.after) now += line.bytes.size();
    most = std::max(most, now);
    if (end != BodyEnd::kPaused) break;
  }
  // That is 197,632 bytes, while the diff needs 13 bytes for each of the 400,000 changed lines.
  EXPECT_LE(most, 3 * kCap + 1024);
  EXPECT_EQ(0, diff_error(diff));
  std::string text = held(diff.text);
  std::string minus, plus;
  // In one run of changes all the old lines stand before all the new ones, though the comparer
  // hands them over pair by pair.
  for (std::size_t i = 0; i < kLines; ++i) {
    minus += "-a;b\n";
    plus += "+   a;b\n";
  }
  // The input has kLines and the two braces; the rewrite has the three lines of the new block
  // besides, hence + 2 and + 5.
  std::string head = "@@ -1," + std::to_string(kLines + 2) + " +1," +
                     std::to_string(kLines + 5) + " @@\n+/*  File: a.c ";
  EXPECT_EQ(head, text.substr(0, head.size()));
  // The block's lines hold a stamp the test cannot know, so the text is checked up to the file
  // name and again from the first context line on.
  std::size_t body = text.find("\n {\n");
  ASSERT_NE(std::string::npos, body);
  EXPECT_EQ(" {\n" + minus + plus + " }\n\\ No newline at end of file\n",
            text.substr(body + 1));
}

// How the comparer is handed a rewrite: in pieces of `piece` bytes, the
// input read `chunk` bytes per fill, lines longer than `hold_max` compared
// as they come instead of held.
struct Way {
  std::size_t piece;
  std::size_t chunk;
  std::size_t hold_max;
};

// As a piece size this feeds the whole rewrite in one call: the feeding loop starts at 0 and one
// step takes it past the end. As a hold limit it is never exceeded, so no line is streamed.
constexpr std::size_t kAll = SIZE_MAX;
constexpr Way kHeld = {kAll, IN_CAP, kAll};  // every line held whole

// The comparer on `rewrite` of `input` whose body starts at `body_start`,
// whatever made the rewrite. With `with_diff` false only whether anything
// changes; then the diff is empty.
Compared compare_given(const std::string& input, std::size_t body_start,
                       const std::string& rewrite, const Way& way,
                       bool with_diff) {
  auto original = std::make_unique<InStream>();
  open_input_memory(original.get(),
                    reinterpret_cast<const unsigned char*>(input.data()),
                    input.size(), way.chunk);
  Comparer compare;
  // Set before the comparison begins; compare_begin leaves this field alone.
  compare.hold_max = way.hold_max;
  DiffWriter diff;
  // Without a writer compare_feed stops at the first change, and whole body lines may be matched
  // right in the input buffer, so this runs other code than the diff does.
  compare_begin(&compare, original.get(), body_start,
                with_diff ? &diff : nullptr);
  for (std::size_t at = 0; at < rewrite.size(); at += way.piece) {
    compare_feed(&compare,
                 reinterpret_cast<const unsigned char*>(rewrite.data()) + at,
                 std::min(way.piece, rewrite.size() - at));
  }
  compare_end(&compare);
  // The writer was never begun in this case, so there is nothing in it to read.
  if (!with_diff) return {compare.changed, ""};
  EXPECT_EQ(0, diff_error(diff));
  EXPECT_EQ(compare.changed, diff.any);
  return {compare.changed, held(diff.text)};
}

// Lines longer than the comparer holds (here a few bytes, so that every
// rule shows on small cases) are compared in pieces and read again for the
// diff: what is found, and every byte of the diff, are what comparing
// whole lines gives.
TEST(Compare, LongLinesAsIfHeldWhole) {
  // The two blocks differ in their stamps alone, so the header rows count as unchanged and the
  // verdict rests on the body.
  const std::string own = first_line("a.c", " 5-Mar-2024 09:07") + kNotice + kRule;
  const std::string fresh = first_line("a.c", "16-Dec-2026 16:41") + kNotice + kRule;
  std::string lines;  // far enough apart for two hunks
  // Fourteen lines, from one "a" to fourteen "n". The edits below touch the 2nd and the 13th; the
  // ten lines between them are more than the 3 + 3 lines of context, so the hunks stay apart.
  for (char c = 'a'; c <= 'n'; ++c) lines += std::string(c - 'a' + 1, c) + "\n";
  std::string changed_apart = lines;
  changed_apart.replace(changed_apart.find("bb\n"), 3, "  bb\n");
  changed_apart.replace(changed_apart.find("mmm"), 3, "MMM");
  const struct {
    const char* name;
    std::string input;
    // In the joined cases it is 9: "h1\n" and "h2\n" take 6 bytes and "h3 " three more, so the
    // body starts inside the third line. That line is taken whole, which goes past 9, and the
    // rewrite's fourth line is then drawn into the header's row.
    std::size_t body_start;
    std::string rewrite;
  } cases[] = {
      {"the same lines", own + "abcdef\nxyz\n", own.size(), fresh + "abcdef\nxyz\n"},
      {"changed in the middle", own + "abcdef\nxyz\n", own.size(), fresh + "abcXef\nxyz\n"},
      {"changed in the last byte before the line feed", own + "abcdef\n", own.size(), fresh + "abcdeF\n"},
      {"the new line longer", own + "abc\nz\n", own.size(), fresh + "abcdef\nz\n"},
      {"the new line shorter", own + "abcdef\nz\n", own.size(), fresh + "abc\nz\n"},
      {"the new line loses its line feed", own + "abcdef\n", own.size(), fresh + "abcdef"},
      {"the new line gains a line feed", own + "abcdef", own.size(), fresh + "abcdef\n"},
      {"last lines without a line feed, the same", own + "x\nabcdef", own.size(), fresh + "x\nabcdef"},
      {"last lines without a line feed, changed", own + "x\nabcdef", own.size(), fresh + "x\nabcdeF"},
      {"input lines the rewrite lacks", own + "abcdef\nghijkl\nmnopqr\n", own.size(), fresh + "abcdef\n"},
      {"rewritten lines the input lacks", own + "abcdef\n", own.size(), fresh + "abcdef\nghijkl\nmnopqr"},
      {"a line feed alone against a long line", own + "\n", own.size(), fresh + "abcdefgh\n"},
      {"no block: three lines come first", "abcdef\nghijkl\n", 0, fresh + "abcdef\nghijkl\n"},
      {"empty input", "", 0, fresh},
      {"empty rewrite of a long input", "abcdefgh\nijklmnop", 0, ""},
      {"a joined row", "h1\nh2\nh3 the rest of it\nnext line\n", 9, fresh + "the rest of it\nnext line\n"},
      {"a joined row at the end", "h1\nh2\nh3 the rest of it", 9, fresh + "the rest of it"},
      {"changes far apart: two hunks", own + lines, own.size(), fresh + changed_apart},
      {"changes near the edges", own + lines, own.size(),
       fresh + "A" + lines.substr(1, lines.size() - 16) + "nnnnnnnnnnnnN\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Compared want = compare_given(c.input, c.body_start, c.rewrite, kHeld, true);
    // With 0 every rewritten body line is streamed. With 3 and one-byte pieces, "abcdef\n" is held
    // up to "abc"; the "d" would make four, so the held bytes become the long line's first part.
    // With 8 the line's 7 bytes still fit and it is compared whole.
    for (std::size_t hold_max : {0, 1, 3, 8}) {
      for (std::size_t piece : {1, 2, 5, 4096}) {
        for (std::size_t chunk : {1, 3, 4096}) {
          SCOPED_TRACE(testing::Message() << "hold " << hold_max << ", piece "
                                          << piece << ", chunk " << chunk);
          Way way{piece, chunk, hold_max};
          Compared got = compare_given(c.input, c.body_start, c.rewrite, way, true);
          EXPECT_EQ(want.changed, got.changed);
          EXPECT_EQ(want.diff, got.diff);
          EXPECT_EQ(want.changed,
                    compare_given(c.input, c.body_start, c.rewrite, way, false)
                        .changed);
        }
      }
    }
  }
  // What whole lines give, for two of them.
  EXPECT_FALSE(compare_given(own + "abcdef\nxyz\n", own.size(),
                             fresh + "abcdef\nxyz\n", kHeld, true).changed);
  // The bytes before the line end are equal; the missing line feed alone makes the row a change.
  // The first line shows the input's stamp, not the new one.
  EXPECT_EQ("@@ -1,4 +1,4 @@\n " + own.substr(0, own.find('\n') + 1) + " " +
                kNotice + " " + kRule +
                "-abcdef\n\\ No newline at end of file\n+abcdef\n",
            compare_given(own + "abcdef", own.size(), fresh + "abcdef\n",
                          kHeld, true).diff);
}

// Lines longer than the input buffer, rewritten by the real stages with
// --long-lines: unchanged, changed, as a hunk's first and last context line
// and just past it, and last without a line feed, each compared in pieces as
// the tool compares them.
TEST(Compare, LinesLongerThanTheInputBuffer) {
  const std::string own = first_line("a.c", " 5-Mar-2024 09:07") + kNotice + kRule;
  const std::string line(IN_CAP + 1000, 'x');
  // Fits the buffer together with its line feed, with nine bytes to spare.
  const std::string shorter(IN_CAP - 10, 'y');
  // One line more than a hunk's context, so a long line behind or before all four stays out of the
  // hunk.
  std::string context;  // four short lines
  for (const char* l : {"1;\n", "2;\n", "3;\n", "4;\n"}) context += l;
  const struct {
    const char* name;
    std::string input;
    bool changed;
  } cases[] = {
      {"unchanged", own + line + "\n" + shorter + "\n", false},
      {"unchanged, last without a line feed", own + line + "\n" + line, false},
      {"changed", own + "  " + line + "\n", true},
      {"changed, last without a line feed", own + "a;\n\t" + line, true},
      {"context before a change", own + line + "\n" + context + "  z;\n", true},
      {"first context line of a hunk", own + line + "\n1;\n2;\n  z;\n", true},
      {"last context line of a hunk", own + "  z;\n1;\n2;\n" + line + "\n" + line, true},
      {"just past a hunk", own + "  z;\n1;\n2;\n3;\n" + line + "\n", true},
      {"between two hunks", own + "  z;\n" + context + line + "\n" + context + "  z;\n", true},
      {"no block", line + "\n", true},
      {"a block joined to a long line",
       first_line("a.c", " 5-Mar-2024 09:07") + kNotice + kRule.substr(0, 61) + line + "\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = std::make_unique<InStream>();
    auto out = std::make_unique<OutStream>();
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.input.data());
    open_input_memory(in.get(), bytes, c.input.size());
    std::string rewrite;
    open_output_string(out.get(), &rewrite);
    write_header(in.get(), out.get(), "a", ".c");
    std::size_t body_start = input_offset(in.get());
    RunState state;
    // The lines here outgrow the input buffer, so the body stage runs in its mode for long lines;
    // the assertion below makes sure it got to the end of the input.
    state.long_lines = true;
    ASSERT_EQ(BodyEnd::kInputDone, rewrite_body(in.get(), out.get(), &state));
    flush_output(out.get());
    Compared want = compare_given(c.input, body_start, rewrite, kHeld, true);
    EXPECT_EQ(c.changed, want.changed);
    // With 4096 a long line is first gathered in the comparer: from a piece edge, 16 pieces make
    // exactly 65,536 bytes and are still held, and the 17th starts the streaming.
    for (std::size_t piece : {std::size_t{4096}, OUT_CAP}) {
      Way way{piece, IN_CAP, LINE_HOLD_MAX};
      SCOPED_TRACE(piece);
      Compared got = compare_given(c.input, body_start, rewrite, way, true);
      EXPECT_EQ(want.changed, got.changed);
      EXPECT_TRUE(want.diff == got.diff);  // not printed: megabytes
      EXPECT_EQ(want.changed,
                compare_given(c.input, body_start, rewrite, way, false).changed);
    }
  }
  // A long line that changes is shown whole on both sides.
  Compared changed = compare_given(own + "  " + line + "\n", own.size(),
                                   first_line("a.c", "16-Dec-2026 16:41") +
                                       kNotice + kRule + line + "\n",
                                   {4096, IN_CAP, LINE_HOLD_MAX}, true);
  EXPECT_TRUE("@@ -1,4 +1,4 @@\n " + own.substr(0, own.find('\n') + 1) + " " +
                  kNotice + " " + kRule + "-  " + line + "\n+" + line +
                  "\n" ==
              changed.diff);
}

// Only the stamp's place is checked, not whether it is a date, so the row of x's passes. A line
// too short to hold a stamp is not in our own form, and then even two equal lines give false,
// while with_old_stamp returns the new line untouched.
TEST(Compare, StampRules) {
  const std::string a = first_line("a.c", "16-Dec-2026 16:41");
  EXPECT_TRUE(same_but_stamp(a, first_line("a.c", "xx-xxx-xxxx xx:xx")));
  EXPECT_FALSE(same_but_stamp(a, first_line("b.c", "16-Dec-2026 16:41")));
  EXPECT_FALSE(same_but_stamp("/*  File: a.c\r\n", "/*  File: a.c\r\n"));
  EXPECT_EQ(a, with_old_stamp(a, first_line("a.c", " 1-Jan-2030 00:00")));
  EXPECT_EQ("x\n", with_old_stamp("x\n", "x\n"));
}

}  // namespace
