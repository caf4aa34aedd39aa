// The built tool where formatters are used: trees (-r, --exclude), CI
// checks (--check), reviews (--diff with patch -p0), untouched files (-k),
// editors (standard input), and the names a shell hands over.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/bind_mount.h"
#include "tests/run_tool.h"
#include "tests/scratch_dir.h"
#include "version.h"

// Sanitizers reserve far more address space than a limit on it allows.
#if defined(__SANITIZE_ADDRESS__)
#define ZANDROVE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZANDROVE_SANITIZED 1
#endif
#endif

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

const std::string kBanner =
    "\nZandrove  ver. " ZANDROVE_VERSION "\n"
    "Re-indents C-family source files in place. Free software.\n";
const std::string kDryRunNote = "zandrove: dry run: nothing was changed\n";

// Every entry below `path` with its type, mode, times and bytes: what must
// not change when nothing is to be touched (folder times included).
std::string snapshot(const std::string& path) {
  std::string all;
  std::vector<fs::path> entries;
  if (fs::is_directory(path)) {
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
      entries.push_back(entry.path());
    }
  }
  entries.push_back(path);
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    struct stat st;
    lstat(entry.c_str(), &st);
    all += entry.string() + " " + std::to_string(st.st_mode) + " " +
           std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + " " +
           std::to_string(st.st_ino) + "\n";
    if (S_ISREG(st.st_mode)) all += read_file(entry.string());
  }
  return all;
}

// Runs a shell command in `cwd`; its exit status.
int shell(const std::string& command, const std::string& cwd) {
  return std::system(("cd '" + cwd + "' && " + command).c_str());
}

void make_tree(const ScratchDir& dir) {
  for (const char* folder : {"src", "src/lib", "src/lib/deep", "src/.git",
                             "src/vendor", "src/b", "outside"}) {
    fs::create_directory(dir.at(folder));
  }
  write_file(dir.at("src/main.c"), "int main(void) {\nrun();\n");  // opens
  write_file(dir.at("src/main.h"), "x;\n");
  write_file(dir.at("src/skip.c"), "  skipped;\n");
  write_file(dir.at("src/lib/zip.c"), "{\nzip;\n}\n");
  write_file(dir.at("src/lib/deep/z.h"), "}\nend;\n");  // closes main's
  write_file(dir.at("src/.git/hook.c"), "  hidden;\n");
  write_file(dir.at("src/vendor/v.c"), "  vendored;\n");
  write_file(dir.at("src/b/b.c"), "b;\n");
  write_file(dir.at("outside/o.c"), "  outside;\n");
  fs::create_directory_symlink(dir.at("outside"), dir.at("src/link"));
}

// Files first, then subfolders in byte order, depth carried in that
// order; hidden, linked and excluded folders and excluded files untouched.
TEST(Tree, WalksFilesFirstThenSubfoldersAndCarriesTheDepth) {
  ScratchDir dir;
  make_tree(dir);
  std::string untouched = snapshot(dir.at("outside")) +
                          read_file(dir.at("src/.git/hook.c")) +
                          read_file(dir.at("src/vendor/v.c"));
  ToolRun run = run_tool({"-r", "--exclude=vendor", "--exclude=skip.*",
                          "src/*.c", "src/*.h"},
                         dir.path);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(kBanner + "\n" +
                "main.c: approx. 2 statements found.\n"
                "b/b.c: approx. 3 statements found.\n"
                "lib/zip.c: approx. 5 statements found.\n"
                "main.h: approx. 6 statements found.\n"
                "lib/deep/z.h: approx. 7 statements found.\n\n",
            run.output);
  EXPECT_EQ("", run.errors);
  EXPECT_EQ(header_for("main.c") + "int main(void) {\n   run();\n",
            without_stamp(read_file(dir.at("src/main.c"))));
  // main.c left one level open: it carries into b.c, zip.c, main.h, z.h.
  EXPECT_EQ(header_for("b.c") + "   b;\n",
            without_stamp(read_file(dir.at("src/b/b.c"))));
  EXPECT_EQ(header_for("zip.c") + "   {\n      zip;\n   }\n",
            without_stamp(read_file(dir.at("src/lib/zip.c"))));
  EXPECT_EQ(header_for("z.h") + "}\nend;\n",
            without_stamp(read_file(dir.at("src/lib/deep/z.h"))));
  EXPECT_EQ("  skipped;\n", read_file(dir.at("src/skip.c")));
  EXPECT_EQ(untouched, snapshot(dir.at("outside")) +
                           read_file(dir.at("src/.git/hook.c")) +
                           read_file(dir.at("src/vendor/v.c")));
  EXPECT_EQ((Names{"b.c"}), folder_names(dir.at("src/b")));
}

// A subfolder that cannot be read is named and skipped; the run goes on
// and fails.
TEST(Tree, AFolderThatCannotBeReadIsSkipped) {
  ScratchDir dir;
  chmod(dir.path.c_str(), 0777);
  fs::create_directory(dir.at("a"));
  fs::create_directory(dir.at("closed"));
  fs::create_directory(dir.at("z"));
  for (const char* file : {"a/a.c", "closed/c.c", "z/z.c"}) {
    write_file(dir.at(file), "x;\n", 0666);
  }
  for (const char* name : {"a", "z", "a/a.c", "z/z.c"}) {
    ASSERT_EQ(0, chown(dir.at(name).c_str(), 65534, 65534));  // nobody's
  }
  chmod(dir.at("closed").c_str(), 0700);  // root's alone
  ToolRun run = run_tool({"-r", "*.c"}, dir.path, {.unprivileged = true});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(kBanner + "\na/a.c: approx. 1 statements found.\n" +
                "z/z.c: approx. 2 statements found.\n\n",
            run.output);
  EXPECT_EQ("zandrove: closed/: Permission denied\n", run.errors);
  EXPECT_EQ("x;\n", read_file(dir.at("closed/c.c")));
}

// Under -r a mask's name part is always a pattern: a file named *.c (what
// `touch *.c` leaves where no .c file is) or a main.c at the top does not
// turn the walk below off. The check, the dry run and the run agree.
TEST(Tree, UnderRecursionAnExistingNameIsStillAPattern) {
  const std::string both = kBanner + "\nmain.c: approx. 1 statements found.\n" +
                           "sub/main.c: approx. 2 statements found.\n\n";
  const struct {
    Names args;
    int status;
    std::string output;
    std::string errors;
  } cases[] = {
      {{"-r", "--check", "*.c"}, 1, "sub/a.c\nsub/main.c\n", ""},
      {{"-r", "--check", "main.c"}, 1, "sub/main.c\n", ""},
      {{"-r", "-n", "main.c"}, 0, both, kDryRunNote},
      {{"-r", "main.c"}, 0, both, ""},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    ScratchDir dir;
    fs::create_directory(dir.at("sub"));
    write_file(dir.at("*.c"), "");
    write_file(dir.at("main.c"), "x;\n");
    // Indented already, each named exactly.
    ASSERT_EQ(0, run_tool({"*.c", "main.c"}, dir.path).status);
    write_file(dir.at("sub/a.c"), "  y;\n");
    write_file(dir.at("sub/main.c"), "  y;\n");
    ToolRun run = run_tool(c.args, dir.path);
    EXPECT_EQ(c.status, run.status);
    EXPECT_EQ(c.output, run.output);
    EXPECT_EQ(c.errors, run.errors);
    bool real = c.args[1] == "main.c";
    EXPECT_EQ(real ? header_for("main.c") + "y;\n" : "  y;\n",
              without_stamp(read_file(dir.at("sub/main.c"))));
  }
}

// "no file matches" names a mask that matched nothing at all, never one
// whose files an earlier mask took.
TEST(Tree, NoFileMatchesOnlyForAMaskThatMatchedNothing) {
  const struct {
    Names args;
    int status;
    std::string errors;
  } cases[] = {
      {{"-r", "*.c", "sub/*.c"}, 0, ""},
      {{"-r", "-n", "*.c", "sub/*.c"}, 0, kDryRunNote},
      {{"-r", "--check", "*.c", "sub/*.c"}, 1, ""},
      {{"-r", "--diff", "*.c", "sub/*.c"}, 1, ""},
      {{"*.c", "a.c"}, 0, ""},
      {{"-r", "*.c", "sub/*.h"}, 0, "zandrove: sub/*.h: no file matches\n"},
      {{"-r", "--check", "sub/*.h", "*.c"}, 1,
       "zandrove: sub/*.h: no file matches\n"},
      {{"*.c", "*.h"}, 0, "zandrove: *.h: no file matches\n"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    ScratchDir dir;
    fs::create_directory(dir.at("sub"));
    write_file(dir.at("a.c"), "x;\n");
    write_file(dir.at("sub/b.c"), "x;\n");
    ToolRun run = run_tool(c.args, dir.path);
    EXPECT_EQ(c.status, run.status);
    EXPECT_EQ(c.errors, run.errors);
  }
}

// A folder bound into itself (mount --bind t t/sub/loop) would be walked
// again below itself: it is named and skipped as an unreadable folder is,
// in every mode, so each file is checked, diffed and rewritten once.
TEST(Tree, AFolderBoundIntoItselfIsNotWalkedAgain) {
  ScratchDir dir;
  fs::create_directories(dir.at("t/sub/loop"));
  write_file(dir.at("t/a.c"), "{\nx;\n}\n");
  write_file(dir.at("t/sub/b.c"), "y;\n");
  BindMount loop(dir.at("t"), dir.at("t/sub/loop"));
  if (!loop.error.empty()) GTEST_SKIP() << loop.error;
  const std::string t = dir.at("t");
  const std::string skipped =
      "zandrove: sub/loop/: a loop: one of its own parent folders\n";
  const std::string report = kBanner +
                             "\na.c: approx. 2 statements found.\n"
                             "sub/b.c: approx. 3 statements found.\n\n";

  ToolRun check = run_tool({"-r", "--check", "*.c"}, t);
  EXPECT_EQ(1, check.status);
  EXPECT_EQ("a.c\nsub/b.c\n", check.output);
  EXPECT_EQ(skipped, check.errors);

  ToolRun diff = run_tool({"-r", "--diff", "*.c"}, t);
  EXPECT_EQ(1, diff.status);
  EXPECT_EQ(skipped, diff.errors);
  EXPECT_EQ(std::string::npos, diff.output.find("loop"));
  write_file(dir.at("out"), diff.output);
  EXPECT_EQ(0, shell("patch -s -p0 --dry-run < ../out", t));

  ToolRun dry = run_tool({"-n", "-r", "*.c"}, t);
  EXPECT_EQ(1, dry.status);
  EXPECT_EQ(report, dry.output);
  EXPECT_EQ(skipped + kDryRunNote, dry.errors);
  EXPECT_EQ("{\nx;\n}\n", read_file(dir.at("t/a.c")));

  ToolRun real = run_tool({"-r", "*.c"}, t);
  EXPECT_EQ(1, real.status);
  EXPECT_EQ(report, real.output);
  EXPECT_EQ(skipped, real.errors);
  EXPECT_EQ(header_for("a.c") + "{\n   x;\n}\n",
            without_stamp(read_file(dir.at("t/a.c"))));
  EXPECT_EQ(header_for("b.c") + "y;\n",
            without_stamp(read_file(dir.at("t/sub/b.c"))));
  EXPECT_EQ((Names{"a.c", "sub"}), folder_names(t));
  EXPECT_EQ((Names{"b.c", "loop"}), folder_names(dir.at("t/sub")));
}

TEST(Check, ListsExactlyWhatWouldChangeAndTouchesNothing) {
  ScratchDir dir;
  make_tree(dir);
  ASSERT_EQ(0, run_tool({"-r", "--exclude=skip.c", "src/*.[ch]"}, dir.path)
                   .status);
  const Names args = {"-r", "--check", "--exclude=skip.c", "src/*.[ch]"};
  std::string before = snapshot(dir.path);
  ToolRun clean = run_tool(args, dir.path);
  EXPECT_EQ(0, clean.status);
  EXPECT_EQ("", clean.output);
  EXPECT_EQ("", clean.errors);
  EXPECT_EQ(before, snapshot(dir.path));
  // One file edited: exactly its path, as messages name it.
  std::string zip = read_file(dir.at("src/lib/zip.c"));
  write_file(dir.at("src/lib/zip.c"), zip + "  added;\n");
  before = snapshot(dir.path);
  for (const Names& more : {Names{}, Names{"-n"}}) {
    Names all = args;
    all.insert(all.begin(), more.begin(), more.end());
    ToolRun dirty = run_tool(all, dir.path);
    EXPECT_EQ(1, dirty.status);
    EXPECT_EQ("src/lib/zip.c\n", dirty.output);
    EXPECT_EQ("", dirty.errors);
    EXPECT_EQ(before, snapshot(dir.path));
  }
  // An over-long line stops the check, with the reason.
  write_file(dir.at("src/b/b.c"), std::string(199, 'y') + "\n");
  ToolRun stop = run_tool(args, dir.path);
  EXPECT_EQ(1, stop.status);
  EXPECT_EQ("", stop.output);
  EXPECT_EQ("zandrove: src/b/b.c: a line holds more than 198 bytes before "
            "its line feed\n",
            stop.errors);
}

// A diff applied with patch -p0 to one copy gives what a real run writes
// on another, apart from the stamp.
TEST(Diff, PatchGivesWhatARunWrites) {
  ScratchDir dir;
  for (const char* copy : {"a", "b"}) {
    fs::create_directories(dir.at(std::string(copy) + "/src/sub"));
    std::string at = dir.at(copy) + "/";
    write_file(at + "src/with blank.c", "int f(void)\n{\nreturn 1;\n}\n");
    write_file(at + "src/sub/last.c",
               "/*  File: last.c   Updated:  5-Mar-2024 09:07\r\n"
               "    Re-indented by Zandrove " ZANDROVE_VERSION "\r\n"
               "===========================================================*/"
               "\r\n{\n1;\n2;\n3;\n4;\n5;\n6;\n7;\n8;\n9;\n}\nlast;");
    write_file(at + "src/sub/last.h", "{\n  no_feed;");  // a changed last line
    write_file(at + "src/same.c", "");
  }
  ASSERT_EQ(0, run_tool({"-r", "src/*.c"}, dir.at("a")).status);
  ASSERT_EQ(0, run_tool({"-r", "src/*.h"}, dir.at("a")).status);
  ASSERT_EQ(0, run_tool({"-r", "src/same.c"}, dir.at("b")).status);
  std::string before = snapshot(dir.at("b"));
  ToolRun diff = run_tool({"-r", "--diff", "src/*.[ch]"}, dir.at("b"));
  EXPECT_EQ(1, diff.status);
  EXPECT_EQ("", diff.errors);
  EXPECT_EQ(before, snapshot(dir.at("b")));
  EXPECT_EQ(std::string::npos, diff.output.find("same.c"));  // date only
  EXPECT_NE(std::string::npos, diff.output.find("--- \"src/with blank.c\"\t"));
  EXPECT_NE(std::string::npos,
            diff.output.find("\n\\ No newline at end of file\n"));
  write_file(dir.at("out"), diff.output);
  ASSERT_EQ(0, shell("patch -s -p0 < ../out", dir.at("b")));
  for (const char* file :
       {"src/with blank.c", "src/sub/last.c", "src/sub/last.h"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(without_stamp(read_file(dir.at("a") + "/" + file)),
              without_stamp(read_file(dir.at("b") + "/" + file)));
  }
  // The old block keeps its date in the diff, so a second diff is empty.
  EXPECT_NE(std::string::npos,
            read_file(dir.at("b/src/sub/last.c")).find(" 5-Mar-2024 09:07"));
  ToolRun again = run_tool({"-r", "--diff", "src/*.[ch]"}, dir.at("b"));
  EXPECT_EQ(0, again.status);
  EXPECT_EQ("", again.output);
}

// The bytes diff -u itself writes for the same change, labels included.
TEST(Diff, SameBytesAsDiffU) {
  ScratchDir dir;
  const std::string old_text =
      "int f(void)\n{\nint a;\nint b;\nint c;\nint d;\nint e;\nint f;\n"
      "int g;\n  return 0;\n}\r\n\ttail";
  write_file(dir.at("x y.c"), old_text);
  write_file(dir.at("keep.c"), old_text);
  ToolRun diff = run_tool({"--diff", "x y.c"}, dir.path);
  ASSERT_EQ(1, diff.status);
  ASSERT_EQ(0, run_tool({"keep.c"}, dir.path).status);
  // The header's name and stamp as the diff shows them.
  std::string rewritten = read_file(dir.at("keep.c"));
  std::size_t name_at = rewritten.find("keep.c");
  rewritten.replace(name_at, 6, "x y.c");
  std::size_t stamp_at = diff.output.find("   Updated: ") + 12;
  rewritten.replace(rewritten.find("   Updated: ") + 12, 17,
                    diff.output.substr(stamp_at, 17));
  write_file(dir.at("new"), rewritten);
  // Both labels show the file's own time, as `diff -u` shows it.
  ASSERT_EQ(0, shell("touch -r 'x y.c' new && diff -u 'x y.c' new "
                     "| sed 's/^+++ new/+++ \"x y.c\"/' > want; true",
                     dir.path));
  EXPECT_EQ(read_file(dir.at("want")), diff.output);
}

TEST(KeepUnchanged, LeavesAnIndentedFileAlone) {
  ScratchDir dir;
  write_file(dir.at("a.c"), "{\n  x;\n}\n");
  write_file(dir.at("b.c"), "y;\n");
  ASSERT_EQ(0, run_tool({"*.c"}, dir.path).status);
  write_file(dir.at("b.c"), read_file(dir.at("b.c")) + "  z;\n");
  std::string a_before = snapshot(dir.at("a.c"));
  for (const Names& args : {Names{"-n", "-k", "*.c"}, Names{"-k", "*.c"}}) {
    SCOPED_TRACE(args.size());
    ToolRun run = run_tool(args, dir.path);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(kBanner + "\na.c: approx. 2 statements found.\n" +
                  "b.c: approx. 4 statements found.\n\n",
              run.output);
    EXPECT_EQ(args.size() == 3 ? kDryRunNote : "", run.errors);
    EXPECT_EQ(a_before, snapshot(dir.at("a.c")));  // bytes and time
  }
  EXPECT_EQ(header_for("b.c") + "y;\nz;\n",
            without_stamp(read_file(dir.at("b.c"))));
  EXPECT_EQ((Names{"a.c", "b.c"}), folder_names(dir.path));
}

TEST(StandardInput, GivesWhatARunWritesInPlace) {
  ScratchDir dir;
  const std::string text = "int main(void)\n{\n\tint i;\n  return 0;\n}";
  write_file(dir.at("main.c"), text);
  ToolRun piped = run_tool({"--stdin-name=src/main.c", "-"}, dir.path,
                           {.input = text});
  ASSERT_EQ(0, run_tool({"main.c"}, dir.path).status);
  EXPECT_EQ(0, piped.status);
  EXPECT_EQ("", piped.errors);
  EXPECT_EQ(without_stamp(read_file(dir.at("main.c"))),
            without_stamp(piped.output));
  // Without a name the header says stdin; -k gives back an indented text.
  ToolRun plain = run_tool({"-"}, dir.path, {.input = "  x;\n"});
  EXPECT_EQ(header_for("stdin") + "x;\n", without_stamp(plain.output));
  ToolRun kept = run_tool({"-k", "--stdin-name=main.c", "-"}, dir.path,
                          {.input = read_file(dir.at("main.c"))});
  EXPECT_EQ(read_file(dir.at("main.c")), kept.output);
  ToolRun check = run_tool({"--check", "--stdin-name=main.c", "-"}, dir.path,
                           {.input = text});
  EXPECT_EQ(1, check.status);
  EXPECT_EQ("main.c\n", check.output);
  // "-" after "--" is a file's name.
  write_file(dir.at("-"), "  y;\n");
  ToolRun named = run_tool({"--", "-"}, dir.path);
  EXPECT_EQ(kBanner + "\n-: approx. 1 statements found.\n\n", named.output);
}

TEST(StandardInput, AllOrNothing) {
  ScratchDir dir;
  // Far more than memory holds, then a line too long at the very end.
  std::string big;
  while (big.size() < (6u << 20)) big += "  { call(); }\n";
  ToolRun large = run_tool({"-"}, dir.path, {.input = big});
  EXPECT_EQ(0, large.status);
  EXPECT_EQ(header_for("stdin").size() - 7 + 17 + big.size() -
                2 * (big.size() / 14),
            large.output.size());
  ToolRun stop = run_tool({"--stdin-name=big.c", "-"}, dir.path,
                          {.input = big + std::string(199, 'y') + "\n"});
  EXPECT_EQ(1, stop.status);
  EXPECT_EQ("", stop.output);
  EXPECT_EQ("zandrove: big.c: a line holds more than 198 bytes before its "
            "line feed\n",
            stop.errors);
}

// Standard input that was closed is no text at all: an editor's filter
// must not get a bare header for its buffer.
TEST(StandardInput, ClosedIsAnError) {
  ScratchDir dir;
  for (const Names& args : {Names{"-"}, Names{"--check", "-"},
                            Names{"--diff", "-"}, Names{"-k", "-"}}) {
    SCOPED_TRACE(args.front());
    ToolRun run = run_tool(args, dir.path, {.closed = {0}});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", run.output);
    EXPECT_EQ("zandrove: standard input: Bad file descriptor\n", run.errors);
  }
}

// Input past what memory holds goes to a temporary file; when that file
// cannot take it, the reason names it, not standard input.
TEST(StandardInput, AFullTemporaryFolderIsNamed) {
  ScratchDir dir;
  std::string big;
  while (big.size() < (3u << 20)) big += "x;\n";
  ToolRun run = run_tool({"-"}, dir.path,
                         {.input = big,
                          .file_size_limit = 1 << 20,
                          .env = {"TMPDIR=" + dir.path}});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ("", run.output);
  EXPECT_EQ("zandrove: temporary file in " + dir.path + ": File too large\n",
            run.errors);
}

// A diff of standard input changed in every line is one hunk as long as the
// input; it is held outside memory, so 50 MB go through in 32 MiB of address
// space, code and libraries included.
TEST(StandardInput, DiffOfAnySizeInBoundedMemory) {
#ifdef ZANDROVE_SANITIZED
  GTEST_SKIP() << "a limit on address space does not fit the sanitizers";
#endif
  ScratchDir dir;
  const std::string line = "  { call(); }\n";  // loses its two blanks
  const std::size_t lines = (50u << 20) / line.size();
  {
    std::string chunk;
    for (std::size_t i = 0; i < 4096; ++i) chunk += line;
    std::FILE* big = std::fopen(dir.at("big.c").c_str(), "wb");
    ASSERT_NE(nullptr, big);
    for (std::size_t i = 0; i < lines / 4096; ++i) {
      std::fwrite(chunk.data(), 1, chunk.size(), big);
    }
    std::fclose(big);
  }
  const std::size_t n = lines / 4096 * 4096;
  int status = shell("ulimit -v 32768 && exec '" TOOL_PATH
                     "' --diff --stdin-name=big.c - < big.c > big.diff"
                     " 2> errors",
                     dir.path);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(1, WEXITSTATUS(status));
  EXPECT_EQ("", read_file(dir.at("errors")));
  // Labels, the hunk's header, every line removed, then the three header
  // lines and every line added.
  std::string diff = read_file(dir.at("big.diff"));
  std::string hunk = "@@ -1," + std::to_string(n) + " +1," +
                     std::to_string(n + 3) + " @@\n";
  std::size_t at = diff.find("\n@@ ");
  ASSERT_NE(std::string::npos, at);
  EXPECT_EQ(hunk + "-" + line, diff.substr(at + 1, hunk.size() + 1 + line.size()));
  std::size_t added = at + 1 + hunk.size() + n * (line.size() + 1);
  EXPECT_EQ("-" + line + "+/*  File: big.c ",
            diff.substr(added - line.size() - 1, line.size() + 18));
  std::size_t body = added;
  for (int i = 0; i < 3; ++i) body = diff.find('\n', body) + 1;
  EXPECT_EQ(n * (line.size() - 1), diff.size() - body);
  EXPECT_EQ("+{ call(); }\n+{ call(); }\n", diff.substr(body, 26));
  EXPECT_EQ("+{ call(); }\n", diff.substr(diff.size() - 13));
}

TEST(UsageErrors, RefusedBeforeAnythingIsRead) {
  ScratchDir dir;
  write_file(dir.at("a.c"), "  x;\n");
  const struct {
    Names args;
    std::string why;
  } cases[] = {
      {{"-", "a.c"}, "'-' (standard input) takes no other mask"},
      {{"-r", "-"}, "'-' (standard input) and -r do not combine"},
      {{"-n", "-"}, "'-' (standard input) and -n do not combine"},
      {{"--exclude=x", "-"}, "'-' (standard input) and --exclude do not combine"},
      {{"--stdin-name=a.c", "a.c"}, "--stdin-name needs '-' as the mask"},
      {{"--check"}, "--check needs a mask: there is no prompt in this mode"},
      {{"--diff"}, "--diff needs a mask: there is no prompt in this mode"},
      {{"--exclude=src/x", "*.c"},
       "--exclude takes a name pattern without '/': 'src/x'"},
      {{"*.c", "--exclude"},
       "--exclude needs a value (a name pattern without '/')"},
      {{"-c", "--case-labels=both", "*.c"},
       "invalid case labels 'both': --case-labels takes switch or inside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ToolRun run = run_tool(c.args, dir.path, {.input = "a.c\n"});
    EXPECT_EQ(2, run.status);
    EXPECT_EQ("", run.output);
    EXPECT_EQ("zandrove: " + c.why + "\nTry 'zandrove --help'.\n", run.errors);
    EXPECT_EQ("  x;\n", read_file(dir.at("a.c")));
  }
}

// Nothing after "--" is an empty list: nothing to do in any mode, so no
// prompt, nothing printed and status 0 (a pre-commit hook when no file is
// staged). Without "--", the prompt and --check's usage error stay.
TEST(EmptyList, NothingAfterTheEndOfOptionsIsNothingToDo) {
  ScratchDir dir;
  write_file(dir.at("a.c"), "  x;\n");
  const Names cases[] = {
      {"--"},
      {"-n", "--"},
      {"-r", "--"},
      {"-k", "--"},
      {"--check", "--"},
      {"--diff", "--"},
      {"-r", "--check", "--exclude=vendor", "--"},
      {"--code", "--per-file", "--indent=4", "--long-lines", "--"},
  };
  for (const Names& args : cases) {
    std::string line;
    for (const std::string& arg : args) line += arg + " ";
    SCOPED_TRACE(line);
    ToolRun run = run_tool(args, dir.path, {.input = "*.c\n"});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.output);
    EXPECT_EQ("", run.errors);
    EXPECT_EQ("  x;\n", read_file(dir.at("a.c")));
  }
  ToolRun check = run_tool({"--check"}, dir.path, {.input = "*.c\n"});
  EXPECT_EQ(2, check.status);
  EXPECT_EQ("zandrove: --check needs a mask: there is no prompt in this "
            "mode\nTry 'zandrove --help'.\n",
            check.errors);
  ToolRun dry = run_tool({"-n"}, dir.path, {.input = "*.c\n"});
  EXPECT_EQ(0, dry.status);
  EXPECT_EQ(kBanner + "file mask (e.g. *.java) : \n" +
                "a.c: approx. 1 statements found.\n\n",
            dry.output);
}

// Each name the shell hands over is that file, even when it holds
// wildcards; only a name that is not there is a pattern.
TEST(ShellNames, AnExistingNameIsThatFile) {
  const struct {
    Names files;
    Names args;
    std::string output;
  } cases[] = {
      {{"[ab].c", "a.c"}, {"[ab].c", "a.c"},
       "[ab].c: approx. 1 statements found.\na.c: approx. 2 statements found.\n"},
      {{"x\\y.c", "xy.c"}, {"x\\y.c", "xy.c"},
       "x\\y.c: approx. 1 statements found.\nxy.c: approx. 2 statements found.\n"},
      {{"*.c", "b.c"}, {"*.c"}, "*.c: approx. 1 statements found.\n"},
      {{"b.c"}, {"[b].c"}, "b.c: approx. 1 statements found.\n"},  // a pattern
      {{"sub/[ab].c", "sub/a.c"}, {"-r", "[ab].c"}, ""},  // none at the top
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    ScratchDir dir;
    fs::create_directory(dir.at("sub"));
    for (const std::string& file : c.files) write_file(dir.at(file), "x;\n");
    ToolRun run = run_tool(c.args, dir.path);
    EXPECT_EQ(0, run.status);
    if (c.args.front() == "-r") {
      // Below, the pattern is a pattern: it matches a.c, not [ab].c.
      EXPECT_EQ(kBanner + "\nsub/a.c: approx. 1 statements found.\n\n",
                run.output);
    } else {
      EXPECT_EQ(kBanner + "\n" + c.output + "\n", run.output);
    }
  }
}

// A thousand folders at the default limit of 1,024 descriptors: only the
// folders in use are open, and the dry run agrees with the run.
TEST(ShellNames, AThousandFoldersAtTheDefaultLimit) {
  ScratchDir dir;
  Names args;
  std::string want = kBanner + "\n";
  for (int i = 0; i < 1000; ++i) {
    std::string folder = std::to_string(1000 + i);
    folder.insert(0, 1, 'd');
    fs::create_directory(dir.at(folder));
    write_file(dir.at(folder + "/x.c"), "x;\n");
    args.push_back(folder + "/x.c");
    want += "x.c: approx. " + std::to_string(i + 1) + " statements found.\n";
  }
  want += "\n";
  Names dry_args = args;
  dry_args.insert(dry_args.begin(), "-n");
  ToolRun dry = run_tool(dry_args, dir.path, {.open_files_limit = 1024});
  ToolRun real = run_tool(args, dir.path, {.open_files_limit = 1024});
  EXPECT_EQ(0, real.status);
  EXPECT_EQ(want, real.output);
  EXPECT_EQ("", real.errors);
  EXPECT_EQ(want, dry.output);
  EXPECT_EQ(kDryRunNote, dry.errors);
  EXPECT_EQ(header_for("x.c") + "x;\n",
            without_stamp(read_file(dir.at("d1999/x.c"))));
}

// A tree 700 folders deep at the same limit.
TEST(Tree, SevenHundredFoldersDeep) {
  ScratchDir dir;
  std::string path = dir.path;
  std::string relative;
  for (int i = 0; i < 700; ++i) {
    path += "/d";
    relative += "d/";
    ASSERT_EQ(0, mkdir(path.c_str(), 0755));
    ASSERT_EQ(0, chdir(path.c_str()));  // the path outgrows PATH_MAX
    write_file("x.c", "x;\n");
  }
  ASSERT_EQ(0, chdir(dir.path.c_str()));
  ToolRun run = run_tool({"-r", "*.c"}, dir.path, {.open_files_limit = 1024});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("", run.errors);
  EXPECT_NE(std::string::npos,
            run.output.find(relative + "x.c: approx. 700 statements found.\n"));
  ASSERT_EQ(0, chdir(path.c_str()));
  EXPECT_EQ(header_for("x.c") + "x;\n", without_stamp(read_file("x.c")));
  ASSERT_EQ(0, chdir("/"));
}

// Options as other tools take them: grouped, values as the next word,
// after the masks, whatever POSIXLY_CORRECT says; "--" still ends them.
TEST(CommandLine, OptionsAsOtherToolsTakeThem) {
  const struct {
    Names env;
    Names args;
  } cases[] = {
      {{}, {"-rn", "--exclude", "vendor", "--exclude", "skip.*", "src/*.c",
            "src/*.h"}},
      {{"POSIXLY_CORRECT=1"}, {"src/*.c", "-rn", "--exclude=vendor",
                               "src/*.h", "--exclude", "skip.*"}},
      {{"POSIXLY_CORRECT=1"}, {"-nr", "--exclude", "vendor", "--exclude",
                               "skip.*", "--", "src/*.c", "src/*.h"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ScratchDir dir;
    make_tree(dir);
    std::string before = snapshot(dir.path);
    ToolRun run = run_tool(c.args, dir.path, {.env = c.env});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(kBanner + "\n" +
                  "main.c: approx. 2 statements found.\n"
                  "b/b.c: approx. 3 statements found.\n"
                  "lib/zip.c: approx. 5 statements found.\n"
                  "main.h: approx. 6 statements found.\n"
                  "lib/deep/z.h: approx. 7 statements found.\n\n",
              run.output);
    EXPECT_EQ(kDryRunNote, run.errors);
    EXPECT_EQ(before, snapshot(dir.path));
  }
  // After "--", "-" is a file's name and options are masks.
  ScratchDir dir;
  write_file(dir.at("-"), "  x;\n");
  ToolRun run = run_tool({"-k", "--", "-", "-rn"}, dir.path,
                         {.env = {"POSIXLY_CORRECT=1"}});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(kBanner + "\n-: approx. 1 statements found.\n\n", run.output);
  EXPECT_EQ("zandrove: -rn: no file matches\n", run.errors);
  EXPECT_EQ(header_for("-") + "x;\n", without_stamp(read_file(dir.at("-"))));
}

// A file named -n makes `zandrove *` a dry run: it says so at its end.
TEST(ShellNames, AFileNamedDashN) {
  ScratchDir dir;
  write_file(dir.at("-n"), "x;\n");
  write_file(dir.at("a.c"), "  y;\n");
  ToolRun run = run_tool({"-n", "a.c"}, dir.path);  // `zandrove *`
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(kBanner + "\na.c: approx. 1 statements found.\n\n", run.output);
  EXPECT_EQ(kDryRunNote, run.errors);
  EXPECT_EQ("  y;\n", read_file(dir.at("a.c")));
  ToolRun help = run_tool({"--help"}, dir.path);
  EXPECT_NE(std::string::npos, help.output.find("zandrove -- *"));
  ToolRun both = run_tool({"--", "-n", "a.c"}, dir.path);
  EXPECT_EQ(kBanner + "\n-n: approx. 1 statements found.\n" +
                "a.c: approx. 2 statements found.\n\n",
            both.output);
  EXPECT_EQ("", both.errors);
}

// --check and --diff sent to a file the mask matches say what a run would
// do with the same redirection: that file is not rewritten, so it is neither
// listed nor diffed, and its bytes (the tool's own output so far) do not
// move the depth of the files after it.
TEST(Check, TheToolsOwnOutputFileIsNotTakenForASource) {
  for (const char* mode : {"--check", "--diff"}) {
    SCOPED_TRACE(mode);
    ScratchDir dir;
    write_file(dir.at("a.c"), "{\nx;\n");
    write_file(dir.at("out.c"), "");
    write_file(dir.at("z.c"), "y;\n");
    int status = shell(std::string("'" TOOL_PATH "' ") + mode +
                           " '*.c' > out.c 2> errors",
                       dir.path);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
    std::string out = read_file(dir.at("out.c"));
    if (std::string(mode) == "--check") {
      EXPECT_EQ("a.c\nz.c\n", out);
    } else {
      EXPECT_EQ(std::string::npos, out.find("--- out.c"));
      // A real run gives z.c the depth a.c left: one level.
      EXPECT_NE(std::string::npos, out.find("\n+   y;\n"));
      EXPECT_EQ(std::string::npos, out.find("\n+      y;\n"));
    }
  }
}

// In --check and --diff the tool's own standard output or error file is
// not a source to judge: named on standard error and skipped, it does not
// fail the run (`--check '*' > report.txt` passes on an indented tree). A
// run still refuses to rewrite it, and its dry run says the same.
TEST(Check, TheToolsOwnOutputFileIsSkippedWithoutFailing) {
  const std::string skipped =
      "zandrove: out.c: skipped: it is the tool's own standard output or "
      "error\n";
  const std::string refused =
      "zandrove: out.c: not rewritten: it is the tool's own standard output "
      "or error\n";
  const struct {
    std::string command;
    int status;
    std::string errors_file;
    std::string errors;
  } cases[] = {
      {"--check '*.c' > out.c 2> errors", 0, "errors", skipped},
      {"--diff '*.c' > out.c 2> errors", 0, "errors", skipped},
      {"-r --check '*.c' > out.c 2> errors", 0, "errors", skipped},
      {"--check -k '*.c' > out.c 2> errors", 0, "errors", skipped},
      {"--check '*.c' 2> out.c", 0, "out.c", skipped},
      {"--diff '*.c' 2> out.c", 0, "out.c", skipped},
      {"'*.c' > out.c 2> errors", 1, "errors", refused},
      {"-n '*.c' > out.c 2> errors", 1, "errors", refused + kDryRunNote},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ScratchDir dir;
    write_file(dir.at("a.c"), "x;\n");
    write_file(dir.at("z.c"), "y;\n");
    ASSERT_EQ(0, run_tool({"a.c", "z.c"}, dir.path).status);  // indented
    int status = shell("'" TOOL_PATH "' " + c.command, dir.path);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(c.status, WEXITSTATUS(status));
    EXPECT_EQ(c.errors, read_file(dir.at(c.errors_file)));
  }
}

// Lines longer than the input buffer, with --long-lines, at the places a
// diff treats apart: --check lists what a run would change, --diff gives the
// bytes `diff -u` gives between the file and its rewrite, -k leaves an
// indented file alone, and standard input gives the same.
TEST(LongLines, CompareModesAsWithShortLines) {
  const std::string a(200000, 'a'), b(150000, 'b'), z(140000, 'z');
  const std::string own =
      "/*  File: x.c   Updated:  5-Mar-2024 09:07\r\n"
      "    Re-indented by Zandrove " ZANDROVE_VERSION "\r\n"
      "===========================================================*/\r\n";
  const struct {
    const char* name;
    std::string text;
    bool changed;
  } cases[] = {
      {"unchanged", own + a + "\n" + b + "\n" + z, false},
      {"the new block before a long line", a + "\n", true},
      {"a long line changed", own + "  " + a + "\n" + b + "\n", true},
      {"first and last context lines of a hunk, and past it",
       own + "{\n" + a + "\n1;\n2;\n  3;\n4;\n5;\n" + b + "\n" + z + "\n}\n",
       true},
      {"long lines between two hunks",
       own + "  x;\n1;\n2;\n" + a + "\n" + b + "\n" + z + "\n3;\n  y;\n", true},
      {"changed last line without a line feed", own + "x;\n\t" + a, true},
      {"unchanged last line without a line feed", own + "  x;\n" + a, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    for (const char* folder : {"run", "kept"}) {
      fs::create_directory(dir.at(folder));
      write_file(dir.at(folder) + "/x.c", c.text);
    }
    write_file(dir.at("x.c"), c.text);
    ToolRun check = run_tool({"--long-lines", "--check", "x.c"}, dir.path);
    EXPECT_EQ(c.changed ? 1 : 0, check.status);
    EXPECT_EQ(c.changed ? "x.c\n" : "", check.output);
    ToolRun diff = run_tool({"--long-lines", "--diff", "x.c"}, dir.path);
    EXPECT_EQ(c.changed ? 1 : 0, diff.status);
    EXPECT_EQ("", diff.errors);
    ASSERT_EQ(0, run_tool({"--long-lines", "x.c"}, dir.at("run")).status);
    // The rewrite with the stamp the diff shows: the old one of our own
    // block, or the new one the diff adds.
    std::string rewritten = read_file(dir.at("run/x.c"));
    std::size_t shown = diff.output.find("   Updated: ");
    std::string stamp = shown != std::string::npos
                            ? diff.output.substr(shown + 12, 17)
                            : " 5-Mar-2024 09:07";
    rewritten.replace(rewritten.find("   Updated: ") + 12, 17, stamp);
    write_file(dir.at("new"), rewritten);
    ASSERT_EQ(0, shell("touch -r x.c new && diff -u x.c new "
                       "| sed 's/^+++ new/+++ x.c/' > want; true",
                       dir.path));
    std::string want = read_file(dir.at("want"));
    EXPECT_EQ(c.changed, !want.empty());
    EXPECT_TRUE(want == diff.output)  // not printed: megabytes
        << want.size() << " bytes wanted, " << diff.output.size() << " given";
    // -k leaves an unchanged file as it was, bytes and time.
    std::string before = snapshot(dir.at("kept/x.c"));
    ToolRun kept = run_tool({"--long-lines", "-k", "x.c"}, dir.at("kept"));
    EXPECT_EQ(0, kept.status);
    if (c.changed) {
      EXPECT_TRUE(without_stamp(read_file(dir.at("run/x.c"))) ==
                  without_stamp(read_file(dir.at("kept/x.c"))));
    } else {
      EXPECT_TRUE(before == snapshot(dir.at("kept/x.c")));
    }
    // Standard input: the same findings, the same hunks.
    ToolOptions input{.input = c.text};
    ToolRun piped_check = run_tool(
        {"--long-lines", "--check", "--stdin-name=x.c", "-"}, dir.path, input);
    EXPECT_EQ(check.status, piped_check.status);
    EXPECT_EQ(check.output, piped_check.output);
    ToolRun piped_diff = run_tool(
        {"--long-lines", "--diff", "--stdin-name=x.c", "-"}, dir.path, input);
    EXPECT_EQ(diff.status, piped_diff.status);
    auto hunks = [](const std::string& text) {
      std::size_t at = text.find("\n@@ ");
      return at == std::string::npos ? text : text.substr(at + 1);
    };
    EXPECT_TRUE(hunks(diff.output) == hunks(piped_diff.output));
    ToolRun piped_kept = run_tool(
        {"--long-lines", "-k", "--stdin-name=x.c", "-"}, dir.path, input);
    EXPECT_EQ(0, piped_kept.status);
    EXPECT_TRUE((c.changed ? without_stamp(read_file(dir.at("run/x.c")))
                           : c.text) ==
                (c.changed ? without_stamp(piped_kept.output)
                           : piped_kept.output));
  }
}

// One line longer than the memory the tool may take: every mode that
// compares, on a file and on standard input, goes through it in pieces,
// within 32 MiB of address space, code and libraries included.
TEST(LongLines, EveryCompareModeInBoundedMemory) {
#ifdef ZANDROVE_SANITIZED
  GTEST_SKIP() << "a limit on address space does not fit the sanitizers";
#endif
  ScratchDir dir;
  const std::string piece = "a = b; ";
  {
    std::string chunk;
    for (int i = 0; i < 4096; ++i) chunk += piece;
    for (const char* name : {"kept.c", "changed.c"}) {
      std::FILE* big = std::fopen(dir.at(name).c_str(), "wb");
      ASSERT_NE(nullptr, big);
      for (int i = 0; i < 1400; ++i) {  // 40 MB
        std::fwrite(chunk.data(), 1, chunk.size(), big);
      }
      std::fputs("\n", big);
      std::fclose(big);
    }
  }
  const std::size_t line_size = 1400 * 4096 * piece.size() + 1;
  // Indented once, they only differ in their date from now on; with two
  // blanks before it, the line of changed.c changes.
  ASSERT_EQ(0, run_tool({"--long-lines", "*.c"}, dir.path).status);
  auto header_size = [&dir](const char* name) {
    std::string head = read_file(dir.at(name)).substr(0, 200);
    return head.find("*/\r\n") + 4;
  };
  std::size_t head = header_size("changed.c");
  ASSERT_EQ(0, shell("{ head -c " + std::to_string(head) +
                         " changed.c; printf '  '; tail -c +" +
                         std::to_string(head + 1) +
                         " changed.c; } > c && mv c changed.c",
                     dir.path));
  head = header_size("kept.c");
  const std::string kept_report =
      kBanner + "\nkept.c: approx. 5734400 statements found.\n\n";
  const struct {
    const char* args;
    int status;
    std::size_t output;  // bytes on standard output
  } cases[] = {
      {"--check kept.c", 0, 0},
      {"-k kept.c", 0, kept_report.size()},
      {"--diff kept.c", 0, 0},
      {"--check changed.c", 1, 10},
      {"--diff changed.c", 1, 0},
      {"--stdin-name=kept.c - < kept.c", 0, head + line_size},
      {"--check --stdin-name=kept.c - < kept.c", 0, 0},
      {"-k --stdin-name=kept.c - < kept.c", 0, head + line_size},
      {"--diff --stdin-name=kept.c - < kept.c", 0, 0},
      {"--diff --stdin-name=changed.c - < changed.c", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    int status = shell(std::string("ulimit -v 32768 && '" TOOL_PATH
                                   "' --long-lines ") +
                           c.args + " > out 2> errors",
                       dir.path);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(c.status, WEXITSTATUS(status));
    EXPECT_EQ("", read_file(dir.at("errors")));
    std::uintmax_t out = fs::file_size(dir.at("out"));
    if (std::string(c.args).find("--diff") == std::string::npos ||
        c.status == 0) {
      EXPECT_EQ(c.output, out);
      continue;
    }
    // The line removed and the line added, each whole.
    std::string diff = read_file(dir.at("out"));
    std::size_t minus = diff.find("\n-  a = b; ");
    ASSERT_NE(std::string::npos, minus);
    EXPECT_EQ("\n+a = b; ", diff.substr(minus + line_size + 3, 9));
    EXPECT_EQ(diff.size(), minus + 2 * line_size + 5);
  }
}

}  // namespace
