// The built tool on real files in a scratch folder: console bytes, exit
// status and the bytes of every file afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/run_tool.h"
#include "tests/scratch_dir.h"
#include "version.h"

namespace {

// Runs the tool as a separate process over files planted in a scratch folder and compares what it
// leaves behind with exact expected text. A test plants files, starts the tool through run_tool
// (or by hand where a terminal or a special console is needed), then checks the exit status, the
// two output streams and the files. Rewritten files are compared as a fresh header followed by the
// re-indented body, with the stamp taken out first. The tests share only constants, so they can
// run in any order. Some of them change file owners to another user, which needs root.
const std::string kPrompt = "file mask (e.g. *.java) : ";

// Ten statements, and five.
const std::string kTen =
    "int main(void)\n{\nint i;\nfor (;;) {\nx; y;\n}\n{ a; }\nreturn 0;\n}\n";
// A level is three blanks. A line holding a closing brace goes one level left of the depth in
// force before it, even when it also opens its own brace: `{ a; }` is met at depth 1 and so stands
// at column 0, while `return 0;` after it is back at three blanks.
const std::string kTenOut =
    "int main(void)\n{\n   int i;\n   for (;;) {\n      x; y;\n   }\n{ a; }\n"
    "   return 0;\n}\n";
// The expected counts add up semicolons and opening braces. Here that is 4 + 1 = 5; kTen has 7
// semicolons, two of them inside `for (;;)`, and 3 opening braces. A change to either text shifts
// the running totals in many tests below.
const std::string kFive = "a;\nb;\n{\nc; d;\n}\n";
const std::string kFiveOut = "a;\nb;\n{\n   c; d;\n}\n";

using Names = std::vector<std::string>;

// The files are written in the order b.c, a.c, so a report in creation order would fail. b.c shows
// 15 because its own 5 are added to the 10 of a.c. notes.txt has a leading blank the tool would
// strip, which makes an unwanted rewrite visible.
TEST(EndToEnd, MaskAsArgument) {
  ScratchDir dir;
  write_file(dir.at("b.c"), kFive);
  write_file(dir.at("a.c"), kTen);
  write_file(dir.at("notes.txt"), "  {\n");
  ToolRun run = run_tool({"*.c"}, dir.path);
  EXPECT_EQ(0, run.status);
  // The count is the running total, and the files come in byte order.
  EXPECT_EQ(kBanner + "\n" +
                "a.c: approx. 10 statements found.\n"
                "b.c: approx. 15 statements found.\n"
                "\n",
            run.output);
  EXPECT_EQ(header_for("a.c") + kTenOut,
            without_stamp(read_file(dir.at("a.c"))));
  EXPECT_EQ(header_for("b.c") + kFiveOut,
            without_stamp(read_file(dir.at("b.c"))));
  EXPECT_EQ("  {\n", read_file(dir.at("notes.txt")));
  EXPECT_EQ((Names{"a.c", "b.c", "notes.txt"}), folder_names(dir.path));
  EXPECT_EQ("", run.errors);
}

TEST(EndToEnd, MaskFromThePrompt) {
  // With no mask among the arguments, the mask is asked for: one word is
  // read, from the one line of standard input that is not blank.
  for (const Names& args : {Names{}, Names{"-n"}}) {
    SCOPED_TRACE(args.size());
    ScratchDir dir;
    write_file(dir.at("a.c"), kTen);
    // The blank lines before and after the mask, the tab in front of it and the second word must
    // all be passed over without an error.
    ToolRun run = run_tool(args, dir.path, {.input = " \n\t*.c  ignored\n\n"});
    EXPECT_EQ(0, run.status);
    // Nothing echoes the input here, so the line feed after the prompt comes from the tool itself.
    // The text is the same with and without -n; only the file tells the two runs apart.
    EXPECT_EQ(
        kBanner + kPrompt + "\n" + "a.c: approx. 10 statements found.\n\n",
        run.output);
    EXPECT_EQ(args.empty() ? header_for("a.c") + kTenOut : kTen,
              without_stamp(read_file(dir.at("a.c"))));
  }
}

// A source file fed on standard input by habit is not taken for a mask.
TEST(EndToEnd, SourceFileOnStandardInputIsRefused) {
  ScratchDir dir;
  write_file(dir.at("a.c"), kTen);
  ToolRun run = run_tool({}, dir.path, {.input = "/* a.c */\n" + kTen});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(kBanner + kPrompt + "\n", run.output);
  EXPECT_EQ(
      "zandrove: standard input: holds more than one line, so it is not a "
      "mask (a source file?); give the mask as an argument\n",
      run.errors);
  EXPECT_EQ(kTen, read_file(dir.at("a.c")));
  EXPECT_EQ((Names{"a.c"}), folder_names(dir.path));
}

// At a real terminal: the prompt shows before anything is typed, and the
// typed mask drives the run.
TEST(EndToEnd, PromptInATerminal) {
  ScratchDir dir;
  write_file(dir.at("a.c"), kFive);
  int terminal;
  // forkpty gives the child a new terminal as its standard input, output and error, and hands the
  // parent the other end. A plain pipe would not do, since it neither echoes the typed mask nor
  // turns LF into CR LF.
  pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves by _exit alone, so a failed start cannot run the parent's cleanup, such as
    // the ScratchDir destructor, a second time. Status 127 then fails the exit status check below.
    // As chdir comes first, a relative TOOL_PATH would be looked up from the scratch folder.
    if (chdir(dir.path.c_str()) != 0) _exit(127);
    execl(TOOL_PATH, TOOL_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  // Reads what the terminal shows until `until` appears or the tool ends.
  std::string screen;
  // Text piles up in `screen` over the calls, and the search covers all of it, so a string split
  // over two reads is still found. The ten seconds apply to each wait, not to the whole call. A
  // timeout returns silently, and the caller's check of `screen` is what reports it.
  auto read_until = [&](const std::string& until) {
    char buf[256];
    while (screen.find(until) == std::string::npos) {
      pollfd ready{terminal, POLLIN, 0};
      if (poll(&ready, 1, 10000) <= 0) return;
      ssize_t n = read(terminal, buf, sizeof buf);
      // On Linux, reading this end after the other has been closed gives -1 with EIO rather than
      // 0, so both count as the end.
      if (n <= 0) return;  // the tool has ended
      screen.append(buf, static_cast<std::size_t>(n));
    }
  };
  read_until(kPrompt);
  ASSERT_NE(std::string::npos, screen.find(kPrompt)) << screen;
  ASSERT_EQ(std::string::npos, screen.find("a.c:"));  // it waits for the mask
  ASSERT_EQ(4, write(terminal, "*.c\n", 4));
  // Waits for the empty line that closes the report, not just for the count, so that the output
  // has been read before waiting for the child.
  read_until("statements found.\r\n\r\n");
  int status;
  // The wait comes before the close: closing this end hangs up the terminal, and the resulting
  // SIGHUP could kill a tool that is still finishing.
  waitpid(child, &status, 0);
  close(terminal);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  // The terminal echoes the mask and ends lines with CR LF.
  EXPECT_NE(
      std::string::npos,
      screen.find(kPrompt + "*.c\r\n\r\na.c: approx. 5 statements found.\r\n"))
      << screen;
  EXPECT_EQ(header_for("a.c") + kFiveOut,
            without_stamp(read_file(dir.at("a.c"))));
}

// Blank input is a failure with status 1, unlike a mask that matches nothing, which ends with 0.
// The message belongs to the report on standard output.
TEST(EndToEnd, NoMaskAtThePrompt) {
  ScratchDir dir;
  write_file(dir.at("a.c"), kTen);
  ToolRun run = run_tool({}, dir.path, {.input = "  \n"});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(kBanner + kPrompt + "\nNo file mask given\n\n", run.output);
  EXPECT_EQ(kTen, read_file(dir.at("a.c")));
}

TEST(EndToEnd, NothingMatches) {
  ScratchDir dir;
  write_file(dir.at("a.c"), kTen);
  for (const char* mask : {"*.java", "a.c/*", ""}) {
    SCOPED_TRACE(mask);
    // The `--` ends the options, so whatever follows is taken as a mask.
    ToolRun run = run_tool({"--", mask}, dir.path);
    if (std::string(mask) == "a.c/*") {
      // A file where a folder should be: the folder cannot be opened.
      EXPECT_EQ(1, run.status);
      EXPECT_EQ("zandrove: a.c/: Not a directory\n", run.errors);
    } else {
      // Finding no file is only a remark on standard error and leaves the status at 0. The report
      // still has its banner and closing empty line.
      EXPECT_EQ(0, run.status);
      EXPECT_EQ("zandrove: " + std::string(mask) + ": no file matches\n",
                run.errors);
    }
    EXPECT_EQ(kBanner + "\n\n", run.output);
  }
  EXPECT_EQ(kTen, read_file(dir.at("a.c")));
}

// A folder that cannot be opened or read fails the run before any file of
// any mask is touched.
TEST(EndToEnd, FolderThatCannotBeRead) {
  ScratchDir dir;
  // The second case runs as another user, who must be able to enter the scratch folder and read
  // a.c. Otherwise the run could fail for a reason other than the closed folder.
  chmod(dir.path.c_str(), 0755);
  write_file(dir.at("a.c"), kTen, 0666);
  std::filesystem::create_directory(dir.at("closed"));
  write_file(dir.at("closed/b.c"), kFive, 0666);
  chmod(dir.at("closed").c_str(), 0700);  // root's only
  // The good mask comes first in both cases. If folders were opened only when their mask's turn
  // came, a.c would already be rewritten by the time the second mask failed. The permission case
  // has to give up root, because root may open a folder whatever its mode.
  const struct {
    Names masks;
    bool unprivileged;
    std::string errors;
  } cases[] = {
      {{"*.c", "nosuch/*.c"}, false,
       "zandrove: nosuch/: No such file or directory\n"},
      {{"*.c", "closed/*.c"}, true, "zandrove: closed/: Permission denied\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errors);
    ToolRun run = run_tool(c.masks, dir.path, {.unprivileged = c.unprivileged});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(kBanner + "\n\n", run.output);
    EXPECT_EQ(c.errors, run.errors);
    EXPECT_EQ(kTen, read_file(dir.at("a.c")));
    EXPECT_EQ((Names{"a.c", "closed"}), folder_names(dir.path));
  }
}

// The folder part of the mask only serves to find the file: the report and the header both show
// the bare name x.java. The last check makes sure the work file did not stay behind in src.
TEST(EndToEnd, FolderInTheMask) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.at("src"));
  write_file(dir.at("src/x.java"), kFive);
  ToolRun run = run_tool({"src/*.java"}, dir.path);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(kBanner + "\nx.java: approx. 5 statements found.\n\n", run.output);
  EXPECT_EQ(header_for("x.java") + kFiveOut,
            without_stamp(read_file(dir.at("src/x.java"))));
  EXPECT_EQ((Names{"x.java"}), folder_names(dir.at("src")));
}

TEST(EndToEnd, OnlyLeadingBlanksChange) {
  ScratchDir dir;
  // After the opening brace the depth is 1, so a tab and two blanks, eight blanks and two blanks
  // all become three blanks, and the closing brace goes back to column 0. Mixed line ends,
  // trailing blanks, bytes that are not UTF-8, a NUL and the missing last line feed must come
  // through as they are.
  static const char kOdd[] =
      "#include <stdio.h>\r\n"
      "int f(void) {   \r\n"
      "\t  char c = '\\0'; \t\n"
      "        s = \"\xff\xfe\";\n"
      "  \x00 nul;\n"
      "\t}\r\n"
      "/* last line, no line feed */ \t";
  static const char kWant[] =
      "#include <stdio.h>\r\n"
      "int f(void) {   \r\n"
      "   char c = '\\0'; \t\n"
      "   s = \"\xff\xfe\";\n"
      "   \x00 nul;\n"
      "}\r\n"
      "/* last line, no line feed */ \t";
  // The length is given because the text holds a NUL, at which a string built from the bare
  // pointer would end. The 1 taken off is the terminating NUL the compiler adds to the array.
  const std::string odd(kOdd, sizeof kOdd - 1);
  const std::string want(kWant, sizeof kWant - 1);
  write_file(dir.at("odd.c"), odd);
  ToolRun run = run_tool({"odd.c"}, dir.path);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(header_for("odd.c") + want,
            without_stamp(read_file(dir.at("odd.c"))));
}

TEST(EndToEnd, HeaderIsReplacedOnEveryRun) {
  ScratchDir dir;
  write_file(dir.at("a.c"), "  x;\n");
  ASSERT_EQ(0, run_tool({"a.c"}, dir.path).status);
  std::string once = read_file(dir.at("a.c"));
  ASSERT_EQ(0, run_tool({"a.c"}, dir.path).status);
  std::string twice = read_file(dir.at("a.c"));
  EXPECT_EQ(header_for("a.c") + "x;\n", without_stamp(twice));
  // Equal sizes show that the second run took the old header out instead of putting another on
  // top. The bytes themselves are not compared, since the stamps of the two runs may differ.
  EXPECT_EQ(once.size(), twice.size());
}

TEST(EndToEnd, HeaderCases) {
  const std::string rule =
      "===========================================================*/";
  // Opening like a header is not enough for a block to be dropped. The user comment starts with
  // the same mark but lacks the long closing rule, so it stays and is merely re-indented. In the
  // last case mark and rule are both there, so everything from the mark to the rule goes, the line
  // `any` included, and only `b;` is left.
  const struct {
    const char* name;
    std::string before;
    std::string body_after;
  } cases[] = {
      {"empty file", "", ""},
      {"LF body, CR LF header", "a;\n", "a;\n"},
      {"user comment with the mark is kept",
       "/*  File: mine\n *  kept\n */\nx;\n",
       "/*  File: mine\n*  kept\n*/\nx;\n"},
      {"one space after the asterisk", "/* File: a\n", "/* File: a\n"},
      {"a blank before the slash", " /*  File: a\n", "/*  File: a\n"},
      {"an old block of ours, LF ends",
       "/*  File: a.c   Updated: x\nany\n" + rule + "\nb;\n", "b;\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.at("a.c"), c.before);
    ASSERT_EQ(0, run_tool({"a.c"}, dir.path).status);
    EXPECT_EQ(header_for("a.c") + c.body_after,
              without_stamp(read_file(dir.at("a.c"))));
  }
}

// With no dot there is no extension to cut off when the work file is named, and the result must
// still end up under the original name. The count of 2 is one brace and one semicolon.
TEST(EndToEnd, NameWithoutADotIsRewrittenItself) {
  ScratchDir dir;
  write_file(dir.at("Makefile"), "all:\n\t{ x; }\n");
  ToolRun run = run_tool({"Make*"}, dir.path);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(kBanner + "\nMakefile: approx. 2 statements found.\n\n",
            run.output);
  EXPECT_EQ(header_for("Makefile") + "all:\n{ x; }\n",
            without_stamp(read_file(dir.at("Makefile"))));
  EXPECT_EQ((Names{"Makefile"}), folder_names(dir.path));
}

// In byte order a.b.c comes first, and its single unclosed brace leaves the depth at 1. kTen and
// kFive are balanced, so they add nothing to it and both simply shift by three blanks; `{ a; }` is
// now met at depth 2 and stands at one level. The totals run 1, 1 + 10 = 11, 11 + 5 = 16.
TEST(EndToEnd, SameStemFilesShareTheWorkFileInTurn) {
  ScratchDir dir;
  write_file(dir.at("a.c"), kTen);
  write_file(dir.at("a.h"), kFive);
  write_file(dir.at("a.b.c"), "{\n");
  ToolRun run = run_tool({"a.*"}, dir.path);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(kBanner + "\n" +
                "a.b.c: approx. 1 statements found.\n"
                "a.c: approx. 11 statements found.\n"
                "a.h: approx. 16 statements found.\n\n",
            run.output);
  // The depth left by a.b.c carries over into a.c and a.h.
  EXPECT_EQ(header_for("a.b.c") + "{\n",
            without_stamp(read_file(dir.at("a.b.c"))));
  EXPECT_EQ(header_for("a.c") +
                "   int main(void)\n   {\n      int i;\n      for (;;) {\n"
                "         x; y;\n      }\n   { a; }\n      return 0;\n   }\n",
            without_stamp(read_file(dir.at("a.c"))));
  EXPECT_EQ(header_for("a.h") + "   a;\n   b;\n   {\n      c; d;\n   }\n",
            without_stamp(read_file(dir.at("a.h"))));
  EXPECT_EQ((Names{"a.b.c", "a.c", "a.h"}), folder_names(dir.path));
}

TEST(EndToEnd, OverLongLineStopsTheRun) {
  ScratchDir dir;
  // The good line `x;` in front makes the failure come in the middle of the file, when the work
  // file is already open. b.c must still keep its old text in full, and c.c must not be started.
  const std::string long_body = "x;\n" + std::string(199, 'y') + "\nz;\n";
  write_file(dir.at("a.c"), kTen);
  write_file(dir.at("b.c"), long_body);
  write_file(dir.at("c.c"), kFive);
  ToolRun run = run_tool({"*.c"}, dir.path);
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(kBanner + "\na.c: approx. 10 statements found.\n" +
                "b.c: Line termination not found \n\n",
            run.output);
  EXPECT_EQ(header_for("a.c") + kTenOut,
            without_stamp(read_file(dir.at("a.c"))));
  EXPECT_EQ(long_body, read_file(dir.at("b.c")));
  EXPECT_EQ(kFive, read_file(dir.at("c.c")));
  // The work file of the file it stopped on goes too.
  EXPECT_EQ((Names{"a.c", "b.c", "c.c"}), folder_names(dir.path));
}

TEST(EndToEnd, WorkFileThatCannotBeOpened) {
  // Each case plants something under the name b.$$$, which is the work file of b.c. a.c uses a.$$$
  // and so is finished before the run stops. Opening the planted name without a look at it first
  // could write through to `outside`, hence the check on that file's text.
  const struct {
    const char* name;
    void (*plant)(const ScratchDir&);
    const char* why;
  } cases[] = {
      {"symbolic link to a file outside",
       [](const ScratchDir& dir) {
         symlink(dir.at("outside").c_str(), dir.at("b.$$$").c_str());
       },
       "in the way: not a regular file"},
      {"dangling symbolic link",
       [](const ScratchDir& dir) {
         // Opening a dangling link for writing with O_CREAT creates its target, so the test also
         // checks that `nowhere` does not come into being.
         symlink(dir.at("nowhere").c_str(), dir.at("b.$$$").c_str());
       },
       "in the way: not a regular file"},
      {"a folder",
       [](const ScratchDir& dir) { mkdir(dir.at("b.$$$").c_str(), 0755); },
       "in the way: not a regular file"},
      {"a hard link to a file outside",
       [](const ScratchDir& dir) {
         // A hard link is a regular file to stat, so the link count is what gives it away.
         link(dir.at("outside").c_str(), dir.at("b.$$$").c_str());
       },
       "in the way: a file with other links"},
      {"another user's file, kept open by them",
       [](const ScratchDir& dir) {
         // This one is a regular file with a single link and open to all writers, so only its
         // owner speaks against it. It must not be used, since whoever holds it open could go on
         // changing the text.
         write_file(dir.at("b.$$$"), "", 0666);
         ASSERT_EQ(0, chown(dir.at("b.$$$").c_str(), 65534, 65534));
       },
       "in the way: belongs to another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.at("a.c"), kTen);
    write_file(dir.at("b.c"), kFive);
    // Has to exist before `plant` is called, because link fails without its source. The name does
    // not match `*.c`, so the tool has no reason of its own to touch it.
    write_file(dir.at("outside"), "precious\n");
    c.plant(dir);
    ToolRun run = run_tool({"*.c"}, dir.path);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(kBanner + "\na.c: approx. 10 statements found.\n" +
                  "b.c: File open error : b.$$$\n\n",
              run.output);
    EXPECT_EQ(std::string("zandrove: b.$$$: ") + c.why + "\n", run.errors);
    EXPECT_EQ(kFive, read_file(dir.at("b.c")));
    EXPECT_EQ("precious\n", read_file(dir.at("outside")));
    EXPECT_FALSE(std::filesystem::exists(dir.at("nowhere")));
  }
}

TEST(EndToEnd, InputThatCannotBeOpened) {
  ScratchDir dir;
  chmod(dir.path.c_str(), 0777);
  write_file(dir.at("a.c"), kTen, 0666);
  write_file(dir.at("b.c"), kFive, 0);  // not even readable by its owner
  write_file(dir.at("c.c"), kFive, 0666);
  for (const char* name : {"a.c", "b.c", "c.c"}) {
    // The files must belong to the user the tool runs as. Otherwise a.c would be refused for its
    // owner, as in ReasonsOnStandardError, and the run would not show the intended failure on b.c.
    ASSERT_EQ(0, chown(dir.at(name).c_str(), 65534, 65534));  // nobody's
  }
  // Root can read a file of mode 0, so this failure only shows up for an ordinary user.
  ToolRun run = run_tool({"*.c"}, dir.path, {.unprivileged = true});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(kBanner + "\na.c: approx. 10 statements found.\n" +
                "b.c: File open error : b.c\n\n",
            run.output);
  EXPECT_EQ("zandrove: b.c: Permission denied\n", run.errors);
  chmod(dir.at("b.c").c_str(), 0644);
  EXPECT_EQ(kFive, read_file(dir.at("b.c")));
  EXPECT_EQ(kFive, read_file(dir.at("c.c")));
  EXPECT_EQ((Names{"a.c", "b.c", "c.c"}), folder_names(dir.path));
}

// Swapping the extension of x.$$$ for that of a work file gives the same name again. Opening it
// for writing would empty the input before it was read, so the file is refused.
TEST(EndToEnd, FileNamedLikeItsWorkFile) {
  ScratchDir dir;
  write_file(dir.at("x.$$$"), "  keep;\n");
  ToolRun run = run_tool({"x.*"}, dir.path);
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(kBanner + "\nx.$$$: File open error : x.$$$\n\n", run.output);
  EXPECT_EQ("zandrove: x.$$$: named like its own work file\n", run.errors);
  EXPECT_EQ("  keep;\n", read_file(dir.at("x.$$$")));
}

TEST(EndToEnd, WriteFailureLeavesTheInput) {
  ScratchDir dir;
  std::string big;
  // Each line is 14 bytes, or 12 once its leading blanks are gone, so the output is about 24000
  // bytes, far above the limit of 4096. The small a.c stays below it and is replaced as usual.
  for (int i = 0; i < 2000; ++i) big += "  { call(); }\n";
  write_file(dir.at("a.c"), kTen);
  write_file(dir.at("b.c"), big);
  write_file(dir.at("c.c"), kFive);
  // SIGXFSZ at its default: the tool must not die of the limit.
  ToolRun run = run_tool({"*.c"}, dir.path, {.file_size_limit = 4096});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(0, run.signal);
  EXPECT_EQ(kBanner + "\na.c: approx. 10 statements found.\n" +
                "b.c: File write error : b.$$$\n\n",
            run.output);
  EXPECT_EQ("zandrove: b.$$$: File too large\n", run.errors);
  EXPECT_EQ(big, read_file(dir.at("b.c")));
  EXPECT_EQ(kFive, read_file(dir.at("c.c")));
  EXPECT_EQ((Names{"a.c", "b.c", "c.c"}), folder_names(dir.path));
}

// Root could write to a file of mode 0444, so the refusal has to come from looking at the mode.
// Unlike a work file that cannot be opened, this does not stop the run: b.c reaches 15, which
// includes the 10 of a.c, and only the exit status recalls the failure.
TEST(EndToEnd, ReadOnlyFileIsNotReplaced) {
  ScratchDir dir;
  write_file(dir.at("a.c"), kTen, 0444);
  write_file(dir.at("b.c"), kFive);
  ToolRun run = run_tool({"*.c"}, dir.path);
  EXPECT_EQ(1, run.status);
  // Counted as usual, reported as not replaced, and the run goes on.
  EXPECT_EQ(kBanner + "\na.c: File replace error : a.c\n" +
                "b.c: approx. 15 statements found.\n\n",
            run.output);
  EXPECT_EQ(kTen, read_file(dir.at("a.c")));
  EXPECT_EQ(header_for("b.c") + kFiveOut,
            without_stamp(read_file(dir.at("b.c"))));
  EXPECT_EQ((Names{"a.c", "b.c"}), folder_names(dir.path));
}

TEST(EndToEnd, ModeIsKept) {
  ScratchDir dir;
  // The rewritten text arrives in a new file, so the mode has to be carried over to it. Mode 0200
  // gives its owner no right to read, and the file is still processed here because root is not
  // held to that.
  for (mode_t mode : {0600, 0755, 0640, 0200}) {
    SCOPED_TRACE(mode);
    write_file(dir.at("a.c"), kFive, mode);
    ASSERT_EQ(0, run_tool({"a.c"}, dir.path).status);
    struct stat st;
    ASSERT_EQ(0, stat(dir.at("a.c").c_str(), &st));
    // The mask drops the file type bits from st_mode but keeps the set-id and sticky bits, so a
    // stray one would be noticed.
    EXPECT_EQ(mode, st.st_mode & 07777);
    EXPECT_EQ(header_for("a.c") + kFiveOut,
              without_stamp(read_file(dir.at("a.c"))));
  }
}

// A console that cannot take the report stops the run before any file is
// touched: otherwise files would be rewritten with no report of it.
TEST(EndToEnd, ConsoleThatCannotBeWrittenIsAFailure) {
  ScratchDir dir;
  write_file(dir.at("a.c"), kFive);
  // Opening /dev/full succeeds and every write to it fails with ENOSPC. Text that merely sits in a
  // buffer shows no error, so the tool has to flush its first output before it starts on a file.
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  pid_t child = spawn_tool({"*.c"}, dir.path, full);
  close(full);
  int status;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(kFive, read_file(dir.at("a.c")));
  EXPECT_EQ((Names{"a.c"}), folder_names(dir.path));
}

TEST(EndToEnd, HelpAndVersion) {
  ScratchDir dir;
  // If the option were taken for a mask, it would match this file and strip its leading blanks.
  write_file(dir.at("--help"), "  x;\n");
  ToolRun help = run_tool({"--help"}, dir.path);
  EXPECT_EQ(0, help.status);
  // A result of 0 from rfind with position 0 means that the text starts with this line.
  EXPECT_EQ(0u, help.output.rfind("Usage: zandrove [OPTION]... MASK...\n", 0));
  EXPECT_NE(std::string::npos, help.output.find("Exit status"));
  EXPECT_NE(std::string::npos, help.output.find("--dry-run"));
  ToolRun version = run_tool({"--version"}, dir.path);
  EXPECT_EQ(0, version.status);
  EXPECT_EQ("zandrove " ZANDROVE_VERSION "\n", version.output);
  EXPECT_EQ("  x;\n", read_file(dir.at("--help")));
}

// An unknown option is a usage error, and "--" or "./" let a mask start
// with a dash.
TEST(EndToEnd, UnknownOptionsAndMasksThatStartWithADash) {
  ScratchDir dir;
  write_file(dir.at("-h"), "  y;\n");
  write_file(dir.at("--hepl"), "  z;\n");
  // The unknown option is the last word of each list, which is why the message is built from
  // args.back(). Where `*` stands before it, the files must still be untouched, so all arguments
  // are checked before work begins. `--dry` shows that a shortened `--dry-run` is not accepted.
  for (const Names& args : {Names{"-h"}, Names{"--hepl"}, Names{"*", "-x"},
                            Names{"*", "--dry"}}) {
    SCOPED_TRACE(args[0]);
    ToolRun run = run_tool(args, dir.path);
    // Status 2 sets a usage error apart from the 1 of a failed run, and not even the banner is
    // printed.
    EXPECT_EQ(2, run.status);
    EXPECT_EQ("", run.output);
    EXPECT_EQ("zandrove: unknown option '" + args.back() +
                  "'\nTry 'zandrove --help'. A mask that starts with \"-\" "
                  "goes after \"--\".\n",
              run.errors);
    EXPECT_EQ("  y;\n", read_file(dir.at("-h")));
    EXPECT_EQ("  z;\n", read_file(dir.at("--hepl")));
  }
  ToolRun dash = run_tool({"--", "-h"}, dir.path);
  EXPECT_EQ(0, dash.status);
  EXPECT_EQ(kBanner + "\n-h: approx. 1 statements found.\n\n", dash.output);
  EXPECT_EQ(header_for("-h") + "y;\n", without_stamp(read_file(dir.at("-h"))));
  ToolRun dot = run_tool({"./--hepl"}, dir.path);
  EXPECT_EQ(0, dot.status);
  EXPECT_EQ(kBanner + "\n--hepl: approx. 1 statements found.\n\n",
            dot.output);
}

// The shell expands an unquoted mask: every name is a mask of its own, in
// one run that carries its depth and count from the first to the last.
TEST(EndToEnd, SeveralMasks) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.at("src"));
  write_file(dir.at("a.c"), kTen);
  write_file(dir.at("b.c"), kFive);
  write_file(dir.at("open.c"), "{\n");  // leaves the depth at one level
  write_file(dir.at("src/x.java"), kFive);
  // As `zandrove *.c src/*.java a.c '*.h'` reaches it from the shell.
  ToolRun run = run_tool({"a.c", "b.c", "open.c", "src/x.java", "a.c", "*.h"},
                         dir.path);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(kBanner + "\n" +
                "a.c: approx. 10 statements found.\n"
                "b.c: approx. 15 statements found.\n"
                "open.c: approx. 16 statements found.\n"
                "x.java: approx. 21 statements found.\n"
                "\n",
            run.output);
  EXPECT_EQ("zandrove: *.h: no file matches\n", run.errors);
  // a.c, named twice, is rewritten once.
  EXPECT_EQ(header_for("a.c") + kTenOut,
            without_stamp(read_file(dir.at("a.c"))));
  EXPECT_EQ(header_for("x.java") + "   a;\n   b;\n   {\n      c; d;\n   }\n",
            without_stamp(read_file(dir.at("src/x.java"))));
  // The same file reached through two spellings of its folder: once too.
  ToolRun again = run_tool({"b.c", "./b.c", "../" + std::filesystem::path(dir.path).filename().string() + "/b.c"}, dir.path);
  EXPECT_EQ(kBanner + "\nb.c: approx. 5 statements found.\n\n", again.output);
}

// A dry run prints what a run would, byte for byte, and touches nothing.
TEST(EndToEnd, DryRunPrintsWhatARunWouldAndTouchesNothing) {
  // The same scene is planted in two folders, one for each kind of run. The failing scenes matter
  // most: a dry run has to foresee the refusal or the stop, with the same status, although it
  // never gets to replace a file.
  const struct {
    const char* name;
    void (*plant)(const ScratchDir&);
  } cases[] = {
      {"every file rewritten",
       [](const ScratchDir& dir) {
         write_file(dir.at("a.c"), kTen, 0640);
         write_file(dir.at("b.c"), kFive, 0755);
       }},
      {"a read-only file among them",
       [](const ScratchDir& dir) {
         write_file(dir.at("a.c"), kTen, 0444);
         write_file(dir.at("b.c"), kFive);
       }},
      {"a line too long stops the run",
       [](const ScratchDir& dir) {
         write_file(dir.at("a.c"), kTen);
         write_file(dir.at("b.c"), "x;\n" + std::string(199, 'y') + "\n");
         write_file(dir.at("c.c"), kFive);
       }},
      {"a work file in the way",
       [](const ScratchDir& dir) {
         write_file(dir.at("a.c"), kTen);
         write_file(dir.at("b.c"), kFive);
         mkdir(dir.at("b.$$$").c_str(), 0755);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dry_dir, real_dir;
    c.plant(dry_dir);
    c.plant(real_dir);
    // Puts names, modes, times and contents into one string, so a file added, removed or rewritten
    // with the same bytes changes it. lstat looks at a link itself, not its target. Access times
    // are left out, since merely reading a file may move them.
    auto snapshot = [](const std::string& path) {
      std::string all;
      for (const std::string& name : folder_names(path)) {
        struct stat st;
        lstat((path + "/" + name).c_str(), &st);
        all += name + " " + std::to_string(st.st_mode) + " " +
               std::to_string(st.st_mtim.tv_nsec) + "\n";
        if (S_ISREG(st.st_mode)) all += read_file(path + "/" + name);
      }
      return all;
    };
    std::string before = snapshot(dry_dir.path);
    ToolRun dry = run_tool({"-n", "*.c"}, dry_dir.path);
    ToolRun real = run_tool({"*.c"}, real_dir.path);
    EXPECT_EQ(real.output, dry.output);
    EXPECT_EQ(real.status, dry.status);
    EXPECT_EQ(real.errors + "zandrove: dry run: nothing was changed\n",
              dry.errors);
    EXPECT_EQ(before, snapshot(dry_dir.path));
  }
}

// Control bytes in a name reach neither the terminal nor the header raw,
// and the header of such a name is still found again by the next run.
TEST(EndToEnd, NamesWithControlBytes) {
  ScratchDir dir;
  const std::string escape = "a\x1b[2J.c";
  // Printed raw, the line feed in this name would put a made-up report line on the console, and in
  // the header it would break the first line in two. Each control byte is shown as `?` instead,
  // while the file on disk keeps its name.
  const std::string feed = "b.c: approx. 999 statements found.\nz.c";
  write_file(dir.at(escape), "  x;\n");
  write_file(dir.at(feed), "  y;\n");
  ToolRun run = run_tool({"*.c"}, dir.path);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(kBanner + "\n" + "a?[2J.c: approx. 1 statements found.\n" +
                "b.c: approx. 999 statements found.?z.c: approx. 2 "
                "statements found.\n\n",
            run.output);
  EXPECT_EQ(header_for("a?[2J.c") + "x;\n",
            without_stamp(read_file(dir.at(escape))));
  // The second run must recognise a header that carries the altered name. If it did not, the old
  // block would stay and the text after the new header would be more than `y;`.
  ASSERT_EQ(0, run_tool({"*.c"}, dir.path).status);
  EXPECT_EQ(header_for("b.c: approx. 999 statements found.?z.c") + "y;\n",
            without_stamp(read_file(dir.at(feed))));
}

// A file with other names is replaced under the one the mask found; the
// others keep the old text, and the user is told.
TEST(EndToEnd, HardLinkedFile) {
  ScratchDir dir;
  write_file(dir.at("a.c"), kFive);
  // The file now has three names, and neither new one matches `*.c`, so the message speaks of 2
  // others. They keep the old text because a new file takes the place of a.c instead of the shared
  // one being written over.
  ASSERT_EQ(0, link(dir.at("a.c").c_str(), dir.at("a.bak").c_str()));
  ASSERT_EQ(0, link(dir.at("a.c").c_str(), dir.at("copy").c_str()));
  ToolRun run = run_tool({"*.c"}, dir.path);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(kBanner + "\na.c: approx. 5 statements found.\n\n", run.output);
  EXPECT_EQ("zandrove: a.c: replaced; 2 other names keep the old text\n",
            run.errors);
  EXPECT_EQ(header_for("a.c") + kFiveOut,
            without_stamp(read_file(dir.at("a.c"))));
  EXPECT_EQ(kFive, read_file(dir.at("a.bak")));
}

// Each stop and refusal says why on standard error, in the usual form.
TEST(EndToEnd, ReasonsOnStandardError) {
  // The files are made by the test's user while the tool runs as another. In the second case the
  // file is thus both read-only and someone else's, and the expected reason shows that the write
  // bit is looked at before the owner.
  const struct {
    const char* name;
    mode_t folder_mode;
    mode_t file_mode;
    std::string output;
    std::string errors;
  } cases[] = {
      {"a folder the user may not write", 0555, 0666,
       "a.c: File open error : a.$$$\n\n",
       "zandrove: a.$$$: Permission denied\n"},
      {"a file without a write bit", 0777, 0444,
       "a.c: File replace error : a.c\n\n", "zandrove: a.c: read-only\n"},
      {"a file of another user's", 0777, 0666,
       "a.c: File replace error : a.c\n\n",
       "zandrove: a.c: cannot keep its owner and group: Operation not "
       "permitted\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.at("a.c"), kFive, c.file_mode);
    chmod(dir.path.c_str(), c.folder_mode);
    ToolRun run = run_tool({"a.c"}, dir.path, {.unprivileged = true});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(kBanner + "\n" + c.output, run.output);
    EXPECT_EQ(c.errors, run.errors);
    EXPECT_EQ(kFive, read_file(dir.at("a.c")));
    // Removing entries from a folder takes write permission on it, which mode 0555 had withdrawn
    // from its owner.
    chmod(dir.path.c_str(), 0700);
  }
}

}  // namespace
