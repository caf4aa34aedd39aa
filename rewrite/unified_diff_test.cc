#include "rewrite/unified_diff.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Every byte a spill holds.
std::string held(const Spill& spill) {
  std::string all(static_cast<std::size_t>(spill.in_file), '\0');
  if (!all.empty()) {
    EXPECT_EQ(static_cast<ssize_t>(all.size()),
              pread(spill.file.fd, all.data(), all.size(), 0));
  }
  return all + spill.mem;
}

// How the rows' lines reach the writer.
enum class Given {
  kHeld,     // every line's bytes
  kByPlace,  // the input's lines by where they stand in the input, the new
             // lines in parts (half read from the input, half as bytes)
};

// Rows: "=x" a shared line, "-a|+b" a change of one line into another.
// `cap` bounds the bytes each of the writer's spills keeps in memory.
std::string diff_of(const std::vector<std::pair<Lines, Lines>>& rows,
                    std::size_t cap = SPILL_MEMORY,
                    Given given = Given::kHeld) {
  // Every line of every row, one after another, is the input the writer
  // reads again: it need not be a real file's.
  std::string input;
  for (const auto& row : rows) {
    for (const Lines& side : {row.first, row.second}) {
      for (const std::string& line : side) input += line;
    }
  }
  auto in = std::make_unique<InStream>();
  open_input_memory(in.get(), reinterpret_cast<const unsigned char*>(input.data()),
                    input.size());
  std::uint64_t at = 0;
  auto line_of = [&](const std::string& bytes) {
    DiffLine line;
    if (given == Given::kHeld) {
      line.bytes = bytes;
    } else {
      line.held = false;
      line.at = at;
      line.size = bytes.size();
    }
    at += bytes.size();
    return line;
  };
  DiffWriter diff;
  diff.input = in.get();
  diff.text.memory_cap = diff.hunk.memory_cap = diff.plus.memory_cap = cap;
  for (const auto& row : rows) {
    if (row.second.empty() && row.first.size() == 1 &&
        row.first[0].rfind("=", 0) == 0) {
      at += 1;  // the "="
      diff_same(&diff, line_of(row.first[0].substr(1)));
      continue;
    }
    std::vector<DiffLine> olds;
    for (const std::string& line : row.first) olds.push_back(line_of(line));
    if (given == Given::kHeld) {
      diff_change(&diff, olds, row.second);
      continue;
    }
    // The first new line's parts come before the change is made, the
    // others' after it.
    if (row.second.empty()) diff_change(&diff, olds, {});
    for (std::size_t i = 0; i < row.second.size(); ++i) {
      const std::string& line = row.second[i];
      std::size_t half = line.size() / 2;
      diff_long_input(&diff, at, half);
      diff_long_part(&diff,
                     reinterpret_cast<const unsigned char*>(line.data()) + half,
                     line.size() - half);
      at += line.size();
      if (i == 0) diff_change(&diff, olds, {});
      diff_long_end(&diff);
    }
  }
  diff_finish(&diff);
  EXPECT_EQ(0, diff_error(diff));
  return held(diff.text);
}

std::pair<Lines, Lines> same(const std::string& line) { return {{"=" + line}, {}}; }
std::pair<Lines, Lines> change(Lines a, Lines b) { return {a, b}; }

TEST(UnifiedDiff, HunksAsDiffWritesThem) {
  const struct {
    const char* name;
    std::vector<std::pair<Lines, Lines>> rows;
    std::string want;
  } cases[] = {
      {"nothing changes", {same("a\n"), same("b\n")}, ""},
      {"one line of one", {change({"a\n"}, {"b\n"})}, "@@ -1 +1 @@\n-a\n+b\n"},
      {"three lines added at the top of an empty file",
       {change({}, {"h1\n", "h2\n", "h3\n"})},
       "@@ -0,0 +1,3 @@\n+h1\n+h2\n+h3\n"},
      {"context is three lines either side",
       {same("1\n"), same("2\n"), same("3\n"), same("4\n"),
        change({"5\n"}, {"V\n"}), same("6\n"), same("7\n"), same("8\n"),
        same("9\n")},
       "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+V\n 6\n 7\n 8\n"},
      {"six shared lines between changes: one hunk",
       {change({"a\n"}, {"A\n"}), same("1\n"), same("2\n"), same("3\n"),
        same("4\n"), same("5\n"), same("6\n"), change({"b\n"}, {"B\n"})},
       "@@ -1,8 +1,8 @@\n-a\n+A\n 1\n 2\n 3\n 4\n 5\n 6\n-b\n+B\n"},
      {"seven shared lines between changes: two hunks",
       {change({"a\n"}, {"A\n"}), same("1\n"), same("2\n"), same("3\n"),
        same("4\n"), same("5\n"), same("6\n"), same("7\n"),
        change({"b\n"}, {"B\n"})},
       "@@ -1,4 +1,4 @@\n-a\n+A\n 1\n 2\n 3\n"
       "@@ -6,4 +6,4 @@\n 5\n 6\n 7\n-b\n+B\n"},
      {"a run of changes: all - lines, then all + lines",
       {change({"a\n"}, {"A\n"}), change({"b\n"}, {"B\n"}), same("c\n")},
       "@@ -1,3 +1,3 @@\n-a\n-b\n+A\n+B\n c\n"},
      {"last line without a line feed",
       {same("a\n"), change({"  z"}, {"z"})},
       "@@ -1,2 +1,2 @@\n a\n-  z\n\\ No newline at end of file\n+z\n"
       "\\ No newline at end of file\n"},
      {"shared last line without a line feed",
       {change({"a\n"}, {"A\n"}), same("z")},
       "@@ -1,2 +1,2 @@\n-a\n+A\n z\n\\ No newline at end of file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, diff_of(c.rows));
    // Held in files past a few bytes, the hunks come out the same.
    EXPECT_EQ(c.want, diff_of(c.rows, 4));
    // So do lines read again from the input and new lines given in parts.
    EXPECT_EQ(c.want, diff_of(c.rows, SPILL_MEMORY, Given::kByPlace));
    EXPECT_EQ(c.want, diff_of(c.rows, 4, Given::kByPlace));
  }
}

// A line read again from the input that is no longer all there (the file
// shrank meanwhile) or cannot be read makes the diff fail, not shorter.
TEST(UnifiedDiff, ALineThatCannotBeReadAgainIsAnError) {
  const std::string text = "abc\n";
  const struct {
    const char* name;
    bool in_memory;
    int error;
  } cases[] = {
      {"the input ends before the line does", true, EIO},
      {"the input cannot be read", false, EBADF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = std::make_unique<InStream>();
    if (c.in_memory) {
      open_input_memory(in.get(),
                        reinterpret_cast<const unsigned char*>(text.data()),
                        text.size());
    } else {
      open_input_positional(in.get(), -1);
    }
    DiffWriter diff;
    diff.input = in.get();
    diff_change(&diff, {{{}, 0, 10, false}}, {"x\n"});
    diff_finish(&diff);
    EXPECT_EQ(c.error, diff_error(diff));
  }
}

TEST(UnifiedDiff, NamesQuotedAsDiffQuotesThem) {
  static const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"src/a.c", "src/a.c"},
      {"a b.c", "\"a b.c\""},  // a blank alone is enough
      {"q\"q", "\"q\\\"q\""},
      {"b\\s", "\"b\\\\s\""},
      {"t\tq", "\"t\\tq\""},
      {"n\nl", "\"n\\nl\""},
      {"c\001c", "\"c\\001c\""},
      {"\xc3\xa9.c", "\"\\303\\251.c\""},  // bytes above 127 in octal
      {"s'q$*?[ab]{x}", "s'q$*?[ab]{x}"},  // shell's specials stay plain
      {"\x7f", "\x7f"},                    // as diff leaves it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.shown, diff_quote_name(c.name));
  }
}

TEST(UnifiedDiff, TimeAsDiffShowsIt) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ("2024-03-05 09:07:01.000000042 +0000",
            diff_time(timespec{1709629621, 42}));
  EXPECT_EQ("--- \"a b\"\t2024-03-05 09:07:01.000000042 +0000\n"
            "+++ \"a b\"\t2024-03-05 09:07:01.000000042 +0000\n",
            diff_labels("a b", timespec{1709629621, 42}));
}

}  // namespace
