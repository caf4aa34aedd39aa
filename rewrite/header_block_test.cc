/*
 * Tests the date stamp and the replacement of an old header block. The stamp is checked on fixed
 * and out-of-range times, against asctime, and for its shape at the present moment, so the block
 * test can cut it out by length alone. That test runs write_header on input held in memory, then
 * drains the same stream with read_line: the bytes still there are what the next stage would get,
 * while the output string holds the new block.
 */
#include "rewrite/header_block.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <regex>
#include <string>

#include "rewrite/line_reader.h"

namespace {

// Shifts to the offsets std::tm uses without normalizing, so month 13 arrives as tm_mon 12 and
// reaches the formatter's range check.
std::tm make_tm(int year, int month, int day, int hour, int minute) {
  std::tm when{};
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = minute;
  // The stamp shows no seconds; a nonzero value would reveal them leaking in.
  when.tm_sec = 42;
  return when;
}

TEST(DateStamp, Formats) {
  const struct {
    int year, month, day, hour, minute;
    const char* stamp;
  } cases[] = {
      {2024, 3, 5, 9, 7, " 5-Mar-2024 09:07"},  // day padded with a space
      {2023, 11, 16, 23, 59, "16-Nov-2023 23:59"},
      {2000, 1, 1, 0, 0, " 1-Jan-2000 00:00"},
      {1970, 2, 28, 12, 30, "28-Feb-1970 12:30"},
      {2037, 4, 30, 1, 2, "30-Apr-2037 01:02"},
      {2040, 1, 2, 3, 4, " 2-Jan-2040 03:04"},   // past 2037 still four digits
      {10000, 1, 1, 0, 0, "xx-xxx-xxxx xx:xx"},  // five digits would not fit
      {-1, 1, 1, 0, 0, "xx-xxx-xxxx xx:xx"},
      {2024, 13, 1, 0, 0, "xx-xxx-xxxx xx:xx"},
      {2024, 1, 0, 0, 0, "xx-xxx-xxxx xx:xx"},
      {2024, 1, 1, 24, 0, "xx-xxx-xxxx xx:xx"},
      {2024, 1, 1, 0, 60, "xx-xxx-xxxx xx:xx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stamp);
    std::tm when = make_tm(c.year, c.month, c.day, c.hour, c.minute);
    EXPECT_EQ(c.stamp, format_date_stamp(&when));
  }
  EXPECT_EQ("xx-xxx-xxxx xx:xx", format_date_stamp(nullptr));
  std::tm huge = make_tm(2024, 1, 1, 0, 0);
  // Adding 1900 to this would overflow an int, so the formatter must test the range before it
  // adds.
  huge.tm_year = INT_MAX;
  EXPECT_EQ("xx-xxx-xxxx xx:xx", format_date_stamp(&huge));
}

// The stamp is asctime's text rearranged: "Www Mmm dd hh:mm:ss yyyy\n" gives
// "dd-Mmm-yyyy hh:mm". Checked over a spread of real local times.
TEST(DateStamp, IsTheAsctimeTextRearranged) {
  // Each step moves the time of day by a second less than an hour, so hours and minutes vary along
  // with the date.
  for (std::time_t t = 0; t < 2145916800; t += 86400 * 37 + 3599) {
    std::tm when;
    ASSERT_NE(nullptr, localtime_r(&t, &when));
    char text[32];
    ASSERT_NE(nullptr, asctime_r(&when, text));
    std::string a(text);
    // "Tue Mar  5 09:07:42 2024" gives " 5-Mar-2024 09:07"; the two characters at 8 keep the day's
    // padding.
    std::string want = a.substr(8, 2) + "-" + a.substr(4, 3) + "-" +
                       a.substr(20, 4) + " " + a.substr(11, 5);
    ASSERT_EQ(want, format_date_stamp(&when)) << a;
  }
}

TEST(DateStamp, NowHasTheShape) {
  // The match must cover the whole string, so the "xx" fallback or a stray character fails.
  EXPECT_TRUE(std::regex_match(
      make_date_stamp(),
      std::regex(
          "[ 123][0-9]-[A-Z][a-z][a-z]-[0-9]{4} [0-2][0-9]:[0-5][0-9]")));
}

// Serves both as an old block in the input and as the expected new one, with STAMP in place of the
// date.
std::string block_for(const std::string& name, const std::string& notice) {
  return "/*  File: " + name + "   Updated: STAMP\r\n" + notice + "\r\n" +
         HEADER_RULE + "\r\n";
}

// Where body equals input, write_header has already consumed at least one line, so these cases
// also prove that it rewinds.
TEST(WriteHeader, DropsOnlyAWholeOldBlock) {
  const std::string ours = block_for("old.c", OWNER_NOTICE);
  const std::string rule = HEADER_RULE;
  const struct {
    const char* name;
    std::string input;
    std::string body;  // what the body stage must see next
  } cases[] = {
      {"our block is dropped", ours + "int x;\n", "int x;\n"},
      {"any notice, LF line ends",
       "/*  File: a\nsomeone else\n" + rule + "\nx\n", "x\n"},
      {"block alone", ours, ""},
      {"mark without the rule on line 3",
       "/*  File: notes\n * kept\n * kept\n */\n",
       "/*  File: notes\n * kept\n * kept\n */\n"},
      {"one space after the asterisk", "/* File: x\nb\n" + rule + "\n",
       "/* File: x\nb\n" + rule + "\n"},
      {"a blank before the slash", " /*  File: x\nb\n" + rule + "\n",
       " /*  File: x\nb\n" + rule + "\n"},
      {"mark in a one-line file", "/*  File: x", "/*  File: x"},
      {"mark in a two-line file", "/*  File: x\n" + rule,
       "/*  File: x\n" + rule},
      {"the mark cut short by the end", "/*  File", "/*  File"},
      {"empty file", "", ""},
      {"rule cut short on line 3", "/*  File: x\nb\n=====*/\nx\n",
       "/*  File: x\nb\n=====*/\nx\n"},
      // A name of 255 bytes makes our first line longer than one read.
      {"our block naming the longest name",
       block_for(std::string(251, 'n') + ".c", OWNER_NOTICE) + "x\n", "x\n"},
      {"a long line with the mark, not ours",
       "/*  File: " + std::string(400, 'y') + "\nb\n}\n",
       "/*  File: " + std::string(400, 'y') + "\nb\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InStream in;
    OutStream out;
    std::string written;
    open_input_memory(&in,
                      reinterpret_cast<const unsigned char*>(c.input.data()),
                      c.input.size());
    open_output_string(&out, &written);
    write_header(&in, &out, "f", ".c");
    ASSERT_TRUE(flush_output(&out));
    std::string rest;
    LineBuffer line;
    do {
      // The last read ends in END_MARK, which is not input and is left out; an empty body
      // therefore adds nothing.
      read_line(&in, &line);
      rest.append(line.bytes, line.bytes + line.count - (line.at_end ? 1 : 0));
    } while (!line.at_end);
    EXPECT_EQ(c.body, rest);
    // Everything but the stamp, which is checked on its own above.
    std::string want = block_for("f.c", OWNER_NOTICE);
    std::size_t stamp = want.find("STAMP");
    // For "f.c" the stamp starts at 10 + 3 + 12 = 25, so at least 42 bytes are needed before the
    // replacement.
    ASSERT_GE(written.size(), stamp + DATE_STAMP_LEN);
    written.replace(stamp, DATE_STAMP_LEN, "STAMP");
    EXPECT_EQ(want, written);
  }
}

}  // namespace
