/*
 * Checks parse_command_line with tables: a row holds the words after the program's name and the
 * fields the result should have, and a loop parses the row and compares. Refusals are compared as
 * whole messages, so rewording one in command_line.cc means changing rows here too. The later
 * tests build argv through parse, the earlier ones in their own bodies. The last two cover state
 * that outlives a call: the environment and getopt's globals.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// The arguments as main() gets them after the program's name.
CommandLine parse(const Args& args) {
  // Writable copies, because parse_command_line takes char**. The list is complete before pointers
  // are taken: a push_back afterwards could move the strings and leave argv pointing at freed
  // memory. The result holds std::string copies, so text may go when this returns.
  std::vector<std::string> text = {"zandrove"};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : text) argv.push_back(a.data());
  // Ends the array with a null pointer as main's argv does; argc comes from text.size(), which
  // leaves it out.
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(text.size()), argv.data());
}

TEST(ParseCommandLine, OptionsMasksAndTheEndOfOptions) {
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
    // The program's name fills argv[0], which the parser skips; without it the first word of the
    // row would be lost. The casts only satisfy the char** parameter.
    std::vector<char*> argv{const_cast<char*>("zandrove")};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    CommandLine line =
        parse_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(c.dry_run, line.dry_run);
    EXPECT_EQ(c.masks, line.masks);
    EXPECT_EQ(c.unknown, line.unknown);
  }
}

// The exact texts pin the order of checks in refuse_combination: --check with --diff names --diff.
// A "-" is refused beside a mask whichever comes first, but after "--" it is a mask itself and
// passes with -k. Together with "-", --check needs no mask.
TEST(ParseCommandLine, SourceOptionsAndWhatTheyCombineWith) {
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
  // Mixes a refused combination with options that are fine, to show that a refusal does not cut
  // the reading short: the fields behind -r are filled as if the line had been taken.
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

// The bounds 0 and 16 are taken, 17 is refused. 08 reads as 8, since digits are decimal whatever
// they start with, and it replaces the 4 before it. In the refused rows indent keeps its default
// of 3. The escape byte must appear as '?', so that the message sends no control byte to a
// terminal.
TEST(ParseCommandLine, RuleOptions) {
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
       "--indent needs a value (a number of columns from 0 to 16)"},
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

// indent_given is true for --indent=3 although 3 is the default, and false for a refused value: it
// records that the user chose, which the number alone cannot show.
TEST(ParseCommandLine, LayoutOptions) {
  static const struct {
    Args args;
    bool indent_given, tabs;
    // Stands for the optional as a plain number, so the rows rely on kSwitch being 0 and kInside
    // being 1; changing the enumerators' order breaks them. In the row --case-labels *.c the mask
    // is used up as the value, so the message quotes it.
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
      {{"--case-labels", "*.c"}, false, false, -1,  // the next word
       "invalid case labels '*.c': --case-labels takes switch or inside"},
      {{"--case-labels", "inside", "*.c"}, false, false, 1, ""},
      {{"--indent", "0", "*.c"}, true, false, -1, ""},
      {{"--indent=17", "*.c"}, false, false, -1,
       "invalid indentation '17': --indent=N takes a number of columns from "
       "0 to 16"},
      {{"-c", "--tabs", "*.c"}, false, true, -1, ""},
      {{"--case-labels=", "*.c"}, false, false, -1,
       "invalid case labels '': --case-labels takes switch or inside"},
      {{"--case-labels=\t"}, false, false, -1,
       "invalid case labels '?': --case-labels takes switch or inside"},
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

// Short options group as in other tools, options and masks mix in any
// order, and "--" makes every later argument a mask.
TEST(ParseCommandLine, GroupedShortOptionsAndMasksInAnyOrder) {
  static const struct {
    Args args;
    // Letters stand in the fixed order in which the loop below tests the fields, not in the order
    // on the command line: -nrck gives rnck.
    const char* flags;  // r, n, c, k, s (standard input) as set
    Args masks;
    std::string unknown;
  } cases[] = {
      {{"-rn", "*.c"}, "rn", {"*.c"}, ""},
      {{"-rk", "*.c"}, "rk", {"*.c"}, ""},
      {{"-rnc", "*.c"}, "rnc", {"*.c"}, ""},
      {{"-nrck"}, "rnck", {}, ""},
      {{"*.c", "-rn"}, "rn", {"*.c"}, ""},  // options after the mask
      {{"a.c", "-n", "b.c", "-r", "c.c"}, "rn", {"a.c", "b.c", "c.c"}, ""},
      {{"-k", "--", "-"}, "k", {"-"}, ""},  // a file named -
      {{"-n", "--", "-rn", "--", "-x"}, "n", {"-rn", "--", "-x"}, ""},
      {{"a.c", "--", "b.c"}, "", {"a.c", "b.c"}, ""},  // order kept
      {{"--"}, "", {}, ""},
      {{"-c", "-"}, "cs", {}, ""},
      {{"-rx", "*.c"}, "r", {"*.c"}, "-x"},  // the letter, not the group
      {{"-xr", "-y"}, "r", {}, "-x"},        // the first unknown
      {{"-h"}, "", {}, "-h"},
      {{"-r-"}, "r", {}, "-r-"},  // not a letter: the word as written
      {{"-r:"}, "r", {}, "-r:"},
      {{"-\xc3\xa9"}, "", {}, "-\xc3\xa9"},
      {{"--help", "-n"}, "n", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandLine line = parse(c.args);
    std::string flags;
    if (line.recursive) flags += 'r';
    if (line.dry_run) flags += 'n';
    if (line.code) flags += 'c';
    if (line.keep_unchanged) flags += 'k';
    if (line.from_stdin) flags += 's';
    EXPECT_EQ(c.flags, flags);
    EXPECT_EQ(c.masks, line.masks);
    // Only the first unknown is kept, so -xr -y reports -x. A plain letter is shown alone, while
    // '-' or ':' within a group, or a letter of two UTF-8 bytes, gives the word as written.
    EXPECT_EQ(c.unknown, line.unknown);
  }
}

// A value follows "=" or is the next word, whatever that word starts with;
// a value missing at the end of the line is a usage error.
TEST(ParseCommandLine, ValuesAfterEqualsOrAsTheNextWord) {
  // --exclude -r makes -r a pattern, and --stdin-name -- - makes "--" the name, with "-" still
  // standard input. --indent *.c uses up the mask, so masks is empty and the message quotes *.c.
  // With no word left, the field keeps its default and the message says what was wanted.
  static const struct {
    Args args;
    int indent;
    Args excludes;
    std::string stdin_name;
    Args masks;
    std::string usage_error;
  } cases[] = {
      {{"--indent", "4", "*.c"}, 4, {}, "", {"*.c"}, ""},
      {{"*.c", "--indent=4"}, 4, {}, "", {"*.c"}, ""},
      {{"--exclude", "vendor", "--exclude=build", "*.c"},
       3, {"vendor", "build"}, "", {"*.c"}, ""},
      {{"--stdin-name", "src/x.c", "-"}, 3, {}, "src/x.c", {}, ""},
      {{"--exclude", "-r", "*.c"}, 3, {"-r"}, "", {"*.c"}, ""},  // a value
      {{"--stdin-name", "--", "-"}, 3, {}, "--", {}, ""},
      {{"--indent", "-1", "*.c"}, 3, {}, "", {"*.c"},
       "invalid indentation '-1': --indent=N takes a number of columns from "
       "0 to 16"},
      {{"--indent", "*.c"}, 3, {}, "", {},
       "invalid indentation '*.c': --indent=N takes a number of columns from "
       "0 to 16"},
      {{"*.c", "--indent"}, 3, {}, "", {"*.c"},
       "--indent needs a value (a number of columns from 0 to 16)"},
      {{"*.c", "--exclude"}, 3, {}, "", {"*.c"},
       "--exclude needs a value (a name pattern without '/')"},
      {{"--stdin-name"}, 3, {}, "", {}, "--stdin-name needs a value (a path)"},
      {{"*.c", "--case-labels"}, 3, {}, "", {"*.c"},
       "--case-labels needs a value (switch or inside)"},
      {{"--", "*.c", "--indent"}, 3, {}, "", {"*.c", "--indent"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandLine line = parse(c.args);
    EXPECT_EQ(c.indent, line.indent);
    EXPECT_EQ(c.excludes, line.excludes);
    EXPECT_EQ(c.stdin_name, line.stdin_name);
    EXPECT_EQ(c.masks, line.masks);
    EXPECT_EQ(c.usage_error, line.usage_error);
    EXPECT_EQ("", line.unknown);
  }
}

// A long option counts only written in full: a beginning of one, even one
// that no other option shares, is unknown, so that an option added later
// never changes what an existing line means.
TEST(ParseCommandLine, LongOptionsCountOnlyWrittenInFull) {
  // --checks and --check=yes are turned away by getopt_long itself, and --c is ambiguous to it.
  // --rec, --dry and --ind are beginnings it accepts, so those rows depend on written_in_full.
  static const struct {
    Args args;
    std::string unknown;
  } cases[] = {
      {{"--recursive", "--dry-run", "--tabs", "*.c"}, ""},
      {{"--rec", "*.c"}, "--rec"},
      {{"--dry", "*.c"}, "--dry"},
      {{"--c", "*.c"}, "--c"},  // --code, --check, --case-labels
      {{"--ind=4", "*.c"}, "--ind=4"},
      {{"--ind", "4", "*.c"}, "--ind"},
      {{"*.c", "--ind"}, "--ind"},  // no value either
      {{"--tab", "*.c"}, "--tab"},
      {{"--checks", "*.c"}, "--checks"},
      {{"--check=yes", "*.c"}, "--check=yes"},  // takes no value
      {{"--hepl"}, "--hepl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandLine line = parse(c.args);
    EXPECT_EQ(c.unknown, line.unknown);
    // A refused word must also have no effect: --ind=4 has to leave indent at 3 and --rec must not
    // set recursive. The row without an unknown option is exempt, as it does set these fields.
    EXPECT_FALSE(c.unknown != "" && (line.recursive || line.dry_run ||
                                     line.code || line.check ||
                                     line.indent != 3 || line.tabs));
  }
}

// "--" ends the options only where an option could stand, not as the
// value of one; nothing after it is an empty list, not a missing mask.
TEST(ParseCommandLine, TheEndOfOptions) {
  // In -rn -- -- the first "--" ends the options and the second is a mask. In a.c --exclude -- b.c
  // it is the pattern, so b.c is read as an ordinary word. The last row breaks two rules, a
  // missing mask and --stdin-name without "-"; the latter is reported because refuse_combination
  // tests it first.
  static const struct {
    Args args;
    bool end_of_options;
    Args masks;
    std::string usage_error;
  } cases[] = {
      {{"--check", "--"}, true, {}, ""},
      {{"--check"}, false, {},
       "--check needs a mask: there is no prompt in this mode"},
      {{"-rn", "--", "--"}, true, {"--"}, ""},
      {{"a.c", "--exclude", "--", "b.c"}, false, {"a.c", "b.c"}, ""},
      {{"--diff", "--stdin-name", "--"}, false, {},
       "--stdin-name needs '-' as the mask"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandLine line = parse(c.args);
    EXPECT_EQ(c.end_of_options, line.end_of_options);
    EXPECT_EQ(c.masks, line.masks);
    EXPECT_EQ(c.usage_error, line.usage_error);
  }
}

// POSIXLY_CORRECT would make getopt stop at the first mask; it changes
// nothing here.
TEST(ParseCommandLine, PosixlyCorrectChangesNothing) {
  const char* before = std::getenv("POSIXLY_CORRECT");
  // Copied at once, as the setenv call below may overwrite or free what before points to; after
  // that, before is only tested for null.
  std::string saved = before != nullptr ? before : "";
  setenv("POSIXLY_CORRECT", "1", 1);
  CommandLine line = parse({"a.c", "-rn", "--exclude", "v", "b.c", "-"});
  // Restored ahead of the checks, so that tests run later in this process find the variable as it
  // was, unset included.
  if (before != nullptr) {
    setenv("POSIXLY_CORRECT", saved.c_str(), 1);
  } else {
    unsetenv("POSIXLY_CORRECT");
  }
  EXPECT_TRUE(line.recursive);
  EXPECT_TRUE(line.dry_run);
  EXPECT_EQ((Args{"v"}), line.excludes);
  EXPECT_EQ((Args{"a.c", "b.c"}), line.masks);
  EXPECT_TRUE(line.from_stdin);
  EXPECT_EQ("", line.unknown);
}

// getopt keeps its place between calls; each call reads its own line from
// the start, whatever the line before it held.
TEST(ParseCommandLine, EachCallReadsItsOwnLine) {
  // The first call ends with optind at 7, well past the two words of the next line, so -k is found
  // only because parse_command_line sets optind to 0.
  Args longer = {"a.c", "b.c", "-rxn", "--indent", "5", "c.c"};
  EXPECT_EQ("-x", parse(longer).unknown);
  CommandLine line = parse({"-k"});
  EXPECT_TRUE(line.keep_unchanged);
  EXPECT_FALSE(line.recursive);
  EXPECT_EQ("", line.unknown);
  line = parse(longer);
  EXPECT_EQ("-x", line.unknown);
  EXPECT_EQ(5, line.indent);
  EXPECT_EQ((Args{"a.c", "b.c", "c.c"}), line.masks);
}

}  // namespace
