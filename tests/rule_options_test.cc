// The built tool with the options that choose how bodies are rewritten:
// --code (-c), --per-file, --indent=N and --long-lines, on real files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/run_tool.h"
#include "tests/scratch_dir.h"
#include "version.h"

namespace {

// Runs the real binary in a fresh scratch folder and checks its exit status, its console text and
// the bytes left in the files. The tests plant sources, pass the options through run_tool, then
// compare the result with header_for plus the expected body, after without_stamp has removed the
// changing date. The two shared sources work as a pair: the first ends two braces deep, so the
// second shows whether depth carries from file to file.
const std::string kBanner =
    "\nZandrove  ver. " ZANDROVE_VERSION "\n"
    "Re-indents C-family source files in place. Free software.\n";

using Names = std::vector<std::string>;

// Braces in a string and a comment, a doc comment, and one "{" too many.
const std::string kOpen =
    "int f(void) {\n"
    "const char* s = \"}\";  /* { */\n"
    "    /**\n"
    "     * Note.\n"
    "     */\n"
    "if (s) { return 1; }\n"
    "\t\n"
    "{\n";
// Balanced, so any extra indentation in its result comes from the file before it.
const std::string kNext = "int g;\n{\nx;\n}\n";

TEST(RuleOptions, CodeRule) {
  ScratchDir dir;
  write_file(dir.at("a.c"), kOpen);
  write_file(dir.at("b.c"), kNext);
  // No shell sits between the test and the tool, so the pattern arrives unexpanded and the tool
  // itself has to match it.
  ToolRun run = run_tool({"-c", "*.c"}, dir.path);
  EXPECT_EQ(0, run.status);
  // The counts fit one per semicolon and one per opening brace outside strings and comments: three
  // braces and two semicolons give 5, then b.c adds 3 to make 8.
  EXPECT_EQ(kBanner + "\na.c: approx. 5 statements found.\n"
                      "b.c: approx. 8 statements found.\n\n",
            run.output);
  EXPECT_EQ("", run.errors);
  EXPECT_EQ(header_for("a.c") +
                "int f(void) {\n"
                "   const char* s = \"}\";  /* { */\n"
                "   /**\n"
                "    * Note.\n"
                "    */\n"
                "   if (s) { return 1; }\n"
                "\n"
                "   {\n",
            without_stamp(read_file(dir.at("a.c"))));
  // The depth a.c leaves carries into b.c.
  EXPECT_EQ(header_for("b.c") + "      int g;\n      {\n         x;\n      }\n",
            without_stamp(read_file(dir.at("b.c"))));
  // The inner parentheses keep the macro from splitting its arguments at the comma in the braces.
  EXPECT_EQ((Names{"a.c", "b.c"}), folder_names(dir.path));
}

TEST(RuleOptions, PerFileAndIndent) {
  // Both rules must agree here, as this input has no braces in strings or comments.
  for (const Names& rule : {Names{"--code"}, Names{}}) {
    SCOPED_TRACE(rule.size());
    ScratchDir dir;
    write_file(dir.at("a.c"), "{\n{\nx;\n");
    write_file(dir.at("b.c"), kNext);
    Names args = rule;
    args.insert(args.end(), {"--per-file", "--indent=2", "*.c"});
    ToolRun run = run_tool(args, dir.path);
    EXPECT_EQ(0, run.status);
    // The count still runs over the whole run.
    EXPECT_EQ(kBanner + "\na.c: approx. 3 statements found.\n"
                        "b.c: approx. 6 statements found.\n\n",
              run.output);
    EXPECT_EQ(header_for("a.c") + "{\n  {\n    x;\n",
              without_stamp(read_file(dir.at("a.c"))));
    // a.c ends at depth 2, which would put "int g;" at column 4 if the depth carried over; with
    // --per-file it starts at column 0.
    EXPECT_EQ(header_for("b.c") + "int g;\n{\n  x;\n}\n",
              without_stamp(read_file(dir.at("b.c"))));
  }
}

TEST(RuleOptions, LongLines) {
  const std::string longest(3 << 20, 'x');  // longer than any buffer
  const std::string body = "{\n  y;" + longest + "\n\tz;\n}\n";
  const std::string want = "{\n   y;" + longest + "\n   z;\n}\n";
  for (const Names& rule : {Names{"-c"}, Names{}}) {
    SCOPED_TRACE(rule.size());
    ScratchDir dir;
    write_file(dir.at("a.c"), body);
    Names args = rule;
    args.insert(args.end(), {"--long-lines", "a.c"});
    ToolRun run = run_tool(args, dir.path);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(kBanner + "\na.c: approx. 3 statements found.\n\n", run.output);
    // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print megabytes of text.
    EXPECT_TRUE(header_for("a.c") + want ==
                without_stamp(read_file(dir.at("a.c"))));
    // Without the option the line limit stops the run, as ever.
    write_file(dir.at("b.c"), body);
    Names plain = rule;
    plain.push_back("b.c");
    ToolRun limited = run_tool(plain, dir.path);
    EXPECT_EQ(1, limited.status);
    EXPECT_EQ(kBanner + "\nb.c: Line termination not found \n\n",
              limited.output);
    EXPECT_TRUE(body == read_file(dir.at("b.c")));
  }
}

TEST(RuleOptions, DryRunWithTheCodeRule) {
  ScratchDir dir;
  write_file(dir.at("a.c"), kOpen);
  ToolRun run = run_tool({"-n", "--code", "a.c"}, dir.path);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(kBanner + "\na.c: approx. 5 statements found.\n\n", run.output);
  // Compared without without_stamp: a dry run reports its count but must not even add the header.
  EXPECT_EQ(kOpen, read_file(dir.at("a.c")));
}

// A bad --indent value is a usage error: status 2, nothing touched.
TEST(RuleOptions, BadIndentIsAUsageError) {
  // One value just past the upper limit, one that is no number, and one that is empty.
  static const struct {
    const char* arg;
    const char* shown;
  } cases[] = {
      {"--indent=17", "17"},
      {"--indent=x", "x"},
      {"--indent=", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    ScratchDir dir;
    write_file(dir.at("a.c"), kOpen);
    ToolRun run = run_tool({"-c", c.arg, "a.c"}, dir.path);
    EXPECT_EQ(2, run.status);
    // Not even the banner appears, unlike the line-limit failure above, which prints it and exits
    // with 1.
    EXPECT_EQ("", run.output);
    EXPECT_EQ(std::string("zandrove: invalid indentation '") + c.shown +
                  "': --indent=N takes a number of columns from 0 to 16\n"
                  "Try 'zandrove --help'.\n",
              run.errors);
    EXPECT_EQ(kOpen, read_file(dir.at("a.c")));
    EXPECT_EQ((Names{"a.c"}), folder_names(dir.path));
  }
}

TEST(RuleOptions, HelpExplainsTheRule) {
  ScratchDir dir;
  ToolRun help = run_tool({"--help"}, dir.path);
  EXPECT_EQ(0, help.status);
  for (const char* text : {"-c, --code", "--per-file", "--indent=N",
                           "--long-lines", "zandrove off", "with --code:",
                           "--tabs", "--case-labels=switch|inside",
                           "zandrove_case_labels = switch",
                           "zandrove_continuation_indent = 8"}) {
    EXPECT_NE(std::string::npos, help.output.find(text)) << text;
  }
}

}  // namespace
