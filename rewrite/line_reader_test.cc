#include "rewrite/line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Read {
  std::string bytes;  // the positions taken, the end marker included
  bool at_end;
};

std::string taken(const LineBuffer& line) {
  return std::string(line.bytes, line.bytes + line.count);
}

const std::string kEnd(1, static_cast<char>(END_MARK));

TEST(ReadLine, TakesLinesAsTheyStand) {
  std::string long_line(250, 'x');
  std::string line_200 = std::string(199, 'y') + "\n";
  const struct {
    const char* name;
    std::string input;
    std::vector<Read> reads;
  } cases[] = {
      {"empty input", "", {{kEnd, true}}},
      {"no line feed at the end", "ab", {{"ab" + kEnd, true}}},
      {"CR LF kept, then the end", "ab\r\n", {{"ab\r\n", false}, {kEnd, true}}},
      {"empty lines", "\n\n", {{"\n", false}, {"\n", false}, {kEnd, true}}},
      {"over-long line in pieces of 201",
       long_line + "\n",
       {{std::string(201, 'x'), false},
        {std::string(49, 'x') + "\n", false},
        {kEnd, true}}},
      {"200 bytes with the line feed",
       line_200,
       {{line_200, false}, {kEnd, true}}},
      {"255 and 0 are ordinary bytes",
       std::string("\xff\0\xff\n", 4),
       {{std::string("\xff\0\xff\n", 4), false}, {kEnd, true}}},
      {"a lone CR does not end a line", "a\rb", {{"a\rb" + kEnd, true}}},
  };
  // Every case again with fills of one byte and of seven, so a line is
  // split across buffer refills in every way.
  for (std::size_t chunk : {IN_CAP, std::size_t{1}, std::size_t{7}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      InStream in;
      open_input_memory(&in,
                        reinterpret_cast<const unsigned char*>(c.input.data()),
                        c.input.size(), chunk);
      LineBuffer line;
      for (const Read& want : c.reads) {
        read_line(&in, &line);
        EXPECT_EQ(want.bytes, taken(line));
        EXPECT_EQ(static_cast<int>(want.bytes.size()), line.count);
        EXPECT_EQ(want.at_end, line.at_end);
      }
    }
  }
}

TEST(ReadLine, AfterTheEndEveryReadMeetsItAgain) {
  InStream in;
  open_input_memory(&in, reinterpret_cast<const unsigned char*>("a\n"), 2);
  LineBuffer line;
  read_line(&in, &line);
  for (int i = 0; i < 3; ++i) {
    read_line(&in, &line);
    EXPECT_EQ(1, line.count);
    EXPECT_TRUE(line.at_end);
  }
}

TEST(ReadLine, RewindGoesBackToTheFirstByte) {
  for (std::size_t chunk : {IN_CAP, std::size_t{1}}) {
    SCOPED_TRACE(chunk);
    std::string text = "one\ntwo";
    InStream in;
    open_input_memory(&in, reinterpret_cast<const unsigned char*>(text.data()),
                      text.size(), chunk);
    LineBuffer line;
    read_line(&in, &line);
    read_line(&in, &line);
    ASSERT_TRUE(line.at_end);
    rewind_input(&in);
    read_line(&in, &line);
    EXPECT_EQ("one\n", taken(line));
  }
}

// A descriptor opened for writing only makes every read fail, as a failing
// disk would. Failures are not the end of input: each failed take is a byte
// of 255, and they stay, even after a rewind.
TEST(ReadLine, AReadErrorFillsTheLineAndStays) {
  char path[] = "/tmp/zandrove_reader_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(3, write(fd, "ab\n", 3));
  close(fd);
  fd = open(path, O_WRONLY);
  unlink(path);
  ASSERT_GE(fd, 0);
  InStream in;
  open_input_fd(&in, fd);
  LineBuffer line;
  for (int pass = 0; pass < 2; ++pass) {
    read_line(&in, &line);
    EXPECT_EQ(READ_CAP, line.count);
    EXPECT_FALSE(line.at_end);
    EXPECT_EQ(std::string(READ_CAP, '\xff'), taken(line));
    rewind_input(&in);
  }
  close(fd);
}

}  // namespace
