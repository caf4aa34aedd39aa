#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ParseCommandLine, OptionsMasksAndTheEndOfOptions) {
  using Args = std::vector<std::string>;
  static const struct {
    Args args;
    bool dry_run;
    Args masks;
    std::string unknown;
  } cases[] = {
      {{}, false, {}, ""},
      {{"*.c"}, false, {"*.c"}, ""},
      {{"a.c", "b.c", "a.c"}, false, {"a.c", "b.c", "a.c"}, ""},  // as given
      {{"-n", "*.c"}, true, {"*.c"}, ""},
      {{"*.c", "--dry-run"}, true, {"*.c"}, ""},  // options anywhere
      {{"--", "-x", "--help"}, false, {"-x", "--help"}, ""},
      {{"-x", "*.c"}, false, {"*.c"}, "-x"},
      {{"--hepl"}, false, {}, "--hepl"},
      {{"-"}, false, {}, ""},  // standard input, not an option
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<char*> argv{const_cast<char*>("zandrove")};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    CommandLine line =
        parse_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(c.dry_run, line.dry_run);
    EXPECT_EQ(c.masks, line.masks);
    EXPECT_EQ(c.unknown, line.unknown);
  }
}

TEST(ParseCommandLine, SourceOptionsAndWhatTheyCombineWith) {
  using Args = std::vector<std::string>;
  static const struct {
    Args args;
    std::string usage_error;  // empty: the line is taken
  } cases[] = {
      {{"-r", "--exclude=.git", "--exclude=*.o", "*.c"}, ""},
      {{"--recursive", "--check", "--diff", "-k", "-n", "*.c"}, ""},
      {{"--keep-unchanged", "--", "-"}, ""},  // after "--", "-" is a name
      {{"-", "--check", "--stdin-name=src/a.c"}, ""},
      {{"--diff", "-k", "-"}, ""},
      {{"--exclude=a/b", "*.c"}, "--exclude takes a name pattern without '/': 'a/b'"},
      {{"--exclude=", "*.c"}, "--exclude takes a name pattern without '/': ''"},
      {{"-", "a.c"}, "'-' (standard input) takes no other mask"},
      {{"a.c", "-"}, "'-' (standard input) takes no other mask"},
      {{"-r", "-"}, "'-' (standard input) and -r do not combine"},
      {{"-n", "-"}, "'-' (standard input) and -n do not combine"},
      {{"--exclude=x", "-"}, "'-' (standard input) and --exclude do not combine"},
      {{"--stdin-name=a.c", "a.c"}, "--stdin-name needs '-' as the mask"},
      {{"--check"}, "--check needs a mask: there is no prompt in this mode"},
      {{"--check", "--diff"}, "--diff needs a mask: there is no prompt in this mode"},
      {{"--help", "--check"}, ""},  // help needs no mask
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<char*> argv{const_cast<char*>("zandrove")};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    CommandLine line =
        parse_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ("", line.unknown);
    EXPECT_EQ(c.usage_error, line.usage_error);
  }
}

TEST(ParseCommandLine, SourceOptionValues) {
  std::vector<std::string> args = {"zandrove", "-r", "--exclude=build",
                                   "-k", "--exclude=*.tmp", "--diff",
                                   "--stdin-name=x/y.c", "-"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  CommandLine line = parse_command_line(static_cast<int>(argv.size()), argv.data());
  EXPECT_TRUE(line.recursive);
  EXPECT_EQ((std::vector<std::string>{"build", "*.tmp"}), line.excludes);
  EXPECT_TRUE(line.keep_unchanged);
  EXPECT_TRUE(line.diff);
  EXPECT_FALSE(line.check);
  EXPECT_TRUE(line.from_stdin);
  EXPECT_EQ("x/y.c", line.stdin_name);
  EXPECT_TRUE(line.masks.empty());
  // -r with "-" refused, but the values are still read as given.
  EXPECT_EQ("'-' (standard input) and -r do not combine", line.usage_error);
}

}  // namespace

namespace {

TEST(ParseCommandLine, RuleOptions) {
  using Args = std::vector<std::string>;
  static const struct {
    Args args;
    bool code, per_file, long_lines;
    int indent;
    std::string usage_error;  // empty: accepted
  } cases[] = {
      {{"*.c"}, false, false, false, 3, ""},
      {{"-c", "--per-file", "--long-lines", "*.c"}, true, true, true, 3, ""},
      {{"--code", "--indent=0"}, true, false, false, 0, ""},
      {{"--indent=16"}, false, false, false, 16, ""},
      {{"--indent=4", "--indent=08"}, false, false, false, 8, ""},  // last
      {{"--indent=17"}, false, false, false, 3,
       "invalid indentation '17': --indent=N takes a number of columns from "
       "0 to 16"},
      {{"--indent=x"}, false, false, false, 3,
       "invalid indentation 'x': --indent=N takes a number of columns from 0 "
       "to 16"},
      {{"--indent="}, false, false, false, 3,
       "invalid indentation '': --indent=N takes a number of columns from 0 "
       "to 16"},
      {{"--indent"}, false, false, false, 3,
       "invalid indentation '': --indent=N takes a number of columns from 0 "
       "to 16"},
      {{"--indent=-1"}, false, false, false, 3,
       "invalid indentation '-1': --indent=N takes a number of columns from "
       "0 to 16"},
      {{"--indent=\x1b"}, false, false, false, 3,
       "invalid indentation '?': --indent=N takes a number of columns from 0 "
       "to 16"},
      {{"--", "-c"}, false, false, false, 3, ""},  // a mask
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<char*> argv{const_cast<char*>("zandrove")};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    CommandLine line =
        parse_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(c.code, line.code);
    EXPECT_EQ(c.per_file, line.per_file);
    EXPECT_EQ(c.long_lines, line.long_lines);
    EXPECT_EQ(c.indent, line.indent);
    EXPECT_EQ(c.usage_error, line.usage_error);
    EXPECT_EQ("", line.unknown);
  }
}

}  // namespace

namespace {

TEST(ParseCommandLine, LayoutOptions) {
  using Args = std::vector<std::string>;
  static const struct {
    Args args;
    bool indent_given, tabs;
    int case_labels;  // -1 not given, else the CaseLabels value
    std::string usage_error;
  } cases[] = {
      {{"*.c"}, false, false, -1, ""},
      {{"--indent=3", "*.c"}, true, false, -1, ""},  // given, even as default
      {{"--indent=x", "*.c"}, false, false, -1,
       "invalid indentation 'x': --indent=N takes a number of columns from 0 "
       "to 16"},
      {{"--tabs", "*.c"}, false, true, -1, ""},
      {{"--case-labels=inside", "*.c"}, false, false, 1, ""},
      {{"--case-labels=inside", "--case-labels=switch", "*.c"}, false, false,
       0, ""},  // the last one
      {{"--case-labels=maybe", "*.c"}, false, false, -1,
       "invalid case labels 'maybe': --case-labels takes switch or inside"},
      {{"--case-labels", "*.c"}, false, false, -1, ""},  // unknown option
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<char*> argv{const_cast<char*>("zandrove")};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    CommandLine line =
        parse_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(c.indent_given, line.indent_given);
    EXPECT_EQ(c.tabs, line.tabs);
    EXPECT_EQ(c.case_labels,
              line.case_labels ? static_cast<int>(*line.case_labels) : -1);
    EXPECT_EQ(c.usage_error, line.usage_error);
  }
}

}  // namespace
