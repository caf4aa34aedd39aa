// What the tool promises about the files it is given, on the real binary:
// killed at any moment, out of disk, racing another run, or fed odd bytes,
// every file ends up as it was or completely rewritten, never in between.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "tests/reference.h"
#include "tests/run_tool.h"
#include "tests/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Small C files with balanced braces, so each one's rewrite does not depend
// on the files before it.
Files make_sources(int count, unsigned seed) {
  std::mt19937 random(seed);
  Files files;
  for (int i = 0; i < count; ++i) {
    std::string text;
    int blocks = 1 + random() % 6;
    for (int b = 0; b < blocks; ++b) {
      text += "int f";
      text += std::to_string(b);
      text += "(void)\n{\n";
      for (int s = random() % 8; s > 0; --s) {
        text += "\tx = ";
        text += std::to_string(s);
        text += ";\n";
      }
      text += "  if (x) {\n y();\n }\n}\n";
    }
    // Built piece by piece: g++ 12 at -O3 misreads "f" + std::to_string()
    // as an overlapping copy (-Wrestrict).
    std::string name = "f";
    name += std::to_string(1000 + i);
    name += ".c";
    files[name] = text;
  }
  return files;
}

void plant(const ScratchDir& dir, const Files& files) {
  for (const auto& [name, text] : files) write_file(dir.at(name), text);
}

Files read_folder(const std::string& path) {
  Files files;
  for (const auto& entry : fs::directory_iterator(path)) {
    files[entry.path().filename().string()] = read_file(entry.path().string());
  }
  return files;
}

// Every file of `before` is either unchanged or exactly `rewritten` (stamp
// aside); the only other files are work files of unchanged ones.
void expect_old_or_new(const Files& before, const Files& rewritten,
                       const Files& after) {
  for (const auto& [name, text] : before) {
    SCOPED_TRACE(name);
    auto found = after.find(name);
    ASSERT_NE(after.end(), found) << "file missing";
    if (found->second != text) {
      EXPECT_EQ(without_stamp(rewritten.at(name)),
                without_stamp(found->second));
    }
  }
  for (const auto& [name, text] : after) {
    if (before.count(name)) continue;
    ASSERT_EQ(".$$$", name.substr(name.find('.'))) << name;
    std::string input = name.substr(0, name.find('.')) + ".c";
    EXPECT_EQ(before.at(input), after.at(input))
        << name << " left for a replaced file";
  }
}

// What a complete, undisturbed run makes of `sources`.
Files rewritten_copy(const Files& sources) {
  ScratchDir dir;
  plant(dir, sources);
  EXPECT_EQ(0, run_tool({"*.c"}, dir.path).status);
  return read_folder(dir.path);
}

int kill_trials() {
  const char* env = std::getenv("ZANDROVE_KILL_TRIALS");
  return env != nullptr ? std::max(1, std::atoi(env)) : 30;
}

// How long a whole undisturbed run over `sources` takes, in microseconds,
// to spread stops over it.
long full_run_us(const Files& sources) {
  ScratchDir dir;
  plant(dir, sources);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, run_tool({"*.c"}, dir.path).status);
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now() - start)
      .count();
}

// Files of `before` that `after` holds rewritten.
int count_new(const Files& before, const Files& after) {
  int n = 0;
  for (const auto& [name, text] : before) {
    auto found = after.find(name);
    n += found != after.end() && found->second != text;
  }
  return n;
}

bool holds_work_file(const Files& after) {
  for (const auto& [name, text] : after) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".$$$") return true;
  }
  return false;
}

int count_reports(const std::string& output) {
  int n = 0;
  for (std::size_t at = output.find(" statements found.\n");
       at != std::string::npos;
       at = output.find(" statements found.\n", at + 1)) {
    ++n;
  }
  return n;
}

// Stops a run over `sources` with `sig` at random moments until `trials`
// of them have landed in the middle of the run (some files new and some
// old, or a work file seen), and checks every file each time. `check`
// looks at what the stopped run printed and left.
template <typename Check>
void stop_at_random_moments(const Files& sources, int sig, int trials,
                            unsigned seed, Check check) {
  const Files rewritten = rewritten_copy(sources);
  const long run_us = full_run_us(sources);
  std::mt19937 random(seed);
  // Stops are drawn between `early` and `late`: a stop that found nothing
  // done yet, or everything, moves the bound it fell beyond, so the draws
  // close in on the middle however fast this machine is today.
  long early = 0, late = 2 * run_us + 1;
  int landed = 0, attempts = 0;
  while (landed < trials && attempts < 8 * trials) {
    ++attempts;
    SCOPED_TRACE("attempt " + std::to_string(attempts));
    ScratchDir dir;
    plant(dir, sources);
    std::FILE* out = std::tmpfile();
    pid_t child = spawn_tool({"*.c"}, dir.path, fileno(out));
    long delay = early + static_cast<long>(random() % (late - early + 1));
    usleep(static_cast<useconds_t>(delay));
    kill(child, sig);
    int status;
    waitpid(child, &status, 0);
    Files after = read_folder(dir.path);
    std::string output;
    std::rewind(out);
    for (int c; (c = std::fgetc(out)) != EOF;) output.push_back(static_cast<char>(c));
    std::fclose(out);
    int rewritten_now = count_new(sources, after);
    bool middle =
        (rewritten_now > 0 && rewritten_now < static_cast<int>(sources.size())) ||
        holds_work_file(after);
    if (!middle) {  // before the first file was replaced, or after the last
      if (rewritten_now == 0) early = std::min(delay, late - 1);
      if (rewritten_now > 0) late = std::max(delay, early + 1);
      continue;
    }
    ++landed;
    expect_old_or_new(sources, rewritten, after);
    check(status, output, after, rewritten_now);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_EQ(trials, landed) << "stops that landed in the middle of a run, of "
                            << attempts;
  std::printf("signal %d: %d stops in the middle of a run (%d tried, a run "
              "takes %ld us)\n",
              sig, landed, attempts, run_us);
}

TEST(Safety, KilledAtAnyMoment) {
  // SIGKILL cannot be caught: the batch's work files stay, and every file
  // is old or new all the same.
  stop_at_random_moments(make_sources(300, 7), SIGKILL, kill_trials(), 2026,
                         [](int status, const std::string&, const Files&, int) {
                           EXPECT_TRUE(WIFSIGNALED(status));
                         });
}

TEST(Safety, InterruptedCleanly) {
  // Ctrl-C, kill and a closed terminal: no work file is left, the console
  // holds one report line per replaced file, and the tool ends by the
  // signal, as the shell expects.
  const Files sources = make_sources(2000, 5);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    stop_at_random_moments(
        sources, sig, 4, static_cast<unsigned>(sig),
        [sig](int status, const std::string& output, const Files& after,
              int rewritten_now) {
          EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
              << "status " << status;
          EXPECT_FALSE(holds_work_file(after));
          EXPECT_EQ(rewritten_now, count_reports(output));
        });
  }
}

// Stopped in the middle of a large file, the run ends at once and leaves
// the file as it was.
TEST(Safety, InterruptedInTheMiddleOfALargeFile) {
  ScratchDir dir;
  std::string big;
  while (big.size() < (24u << 20)) big += "  if (x) { y(); }\n";
  write_file(dir.at("big.c"), big);
  std::FILE* out = std::tmpfile();
  pid_t child = spawn_tool({"big.c"}, dir.path, fileno(out));
  // Wait until the work file holds a few megabytes, far from either end.
  struct stat st {};
  while (waitpid(child, nullptr, WNOHANG) == 0 &&
         (stat(dir.at("big.$$$").c_str(), &st) != 0 || st.st_size < (2 << 20))) {
    usleep(200);
  }
  ASSERT_LT(st.st_size, static_cast<off_t>(big.size())) << "it ended first";
  kill(child, SIGINT);
  int status;
  waitpid(child, &status, 0);
  std::fclose(out);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  EXPECT_FALSE(fs::exists(dir.at("big.$$$")));
  EXPECT_EQ(big, read_file(dir.at("big.c")));
}

// zandrove '*.c' | head -1: the console goes away mid-run. The run stops
// as if interrupted, with status 1, and leaves no work file.
TEST(Safety, ConsoleClosedMidRun) {
  const Files sources = make_sources(700, 13);
  const Files rewritten = rewritten_copy(sources);
  ScratchDir dir;
  plant(dir, sources);
  // Stopped in its second batch, after the first batch's lines went out.
  PausedTool tool = start_paused({"*.c"}, dir.path, "renameat", 300);
  ASSERT_TRUE(wait_until_paused(&tool));
  char line[64];
  ASSERT_GT(read(tool.tool.out, line, sizeof line), 0);
  close(tool.tool.out);  // as head does once it has its line
  tool.tool.out = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ToolRun run = resume(&tool);
  EXPECT_EQ(1, run.status);
  EXPECT_EQ("zandrove: standard output: Broken pipe\n", run.errors);
  Files after = read_folder(dir.path);
  expect_old_or_new(sources, rewritten, after);
  EXPECT_FALSE(holds_work_file(after));
  int now = count_new(sources, after);
  EXPECT_GT(now, 256);
  EXPECT_LT(now, static_cast<int>(sources.size()));
}

TEST(Safety, TwoRunsAtOnce) {
  const Files sources = make_sources(200, 11);
  const Files rewritten = rewritten_copy(sources);
  for (int trial = 0; trial < 5; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    ScratchDir dir;
    plant(dir, sources);
    StartedTool one = start_tool({"*.c"}, dir.path);
    StartedTool two = start_tool({"*.c"}, dir.path);
    ToolRun first = finish_tool(&one);
    ToolRun second = finish_tool(&two);
    for (const ToolRun* run : {&first, &second}) {
      // A run either finishes or fails on the files the other one had in
      // hand: one whose work file the other holds, or one the other
      // replaced between this run's reading it and its own replacing (the
      // other's text stays).
      if (run->status != 0) {
        EXPECT_EQ(1, run->status);
        EXPECT_TRUE(run->output.find(": File open error : ") !=
                        std::string::npos ||
                    run->output.find(": File replace error : ") !=
                        std::string::npos)
            << run->output;
        std::istringstream why(run->errors);
        for (std::string line; std::getline(why, line);) {
          EXPECT_TRUE(line.ends_with(": locked by another run") ||
                      line.ends_with(": changed while being rewritten"))
              << line;
        }
      }
    }
    Files after = read_folder(dir.path);
    expect_old_or_new(sources, rewritten, after);
    EXPECT_FALSE(holds_work_file(after));
  }
}

// A run on a small file system of its own that is really full.
TEST(Safety, DiskFull) {
  ScratchDir dir;
  if (mount("zandrove", dir.path.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                 << "): needs root";
  }
  std::string big;
  while (big.size() < 200000) big += "  { call(); }\n";
  write_file(dir.at("a.c"), "  a;\n");
  write_file(dir.at("b.c"), big);
  write_file(dir.at("c.c"), "  c;\n");
  // Fill all but a few pages: a.c's copy fits, b.c's does not.
  struct statvfs fsinfo;
  ASSERT_EQ(0, statvfs(dir.path.c_str(), &fsinfo));
  long free_bytes = static_cast<long>(fsinfo.f_bavail * fsinfo.f_frsize);
  write_file(dir.at("filler"), std::string(free_bytes - 16384, 'f'));
  ToolRun run = run_tool({"*.c"}, dir.path);
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos,
            run.output.find("\na.c: approx. 1 statements found.\n"
                            "b.c: File write error : b.$$$\n\n"))
      << run.output;
  EXPECT_EQ("zandrove: b.$$$: No space left on device\n", run.errors);
  EXPECT_EQ(big, read_file(dir.at("b.c")));
  EXPECT_EQ("  c;\n", read_file(dir.at("c.c")));
  EXPECT_FALSE(fs::exists(dir.at("b.$$$")));
  umount2(dir.path.c_str(), MNT_DETACH);
}

TEST(Safety, WhatIsNotARegularFileIsNeitherFoundNorTouched) {
  ScratchDir dir;
  ScratchDir outside;
  write_file(outside.at("target.c"), "  keep;\n");
  write_file(dir.at("a.c"), "  a;\n");
  symlink(outside.at("target.c").c_str(), dir.at("link.c").c_str());
  mkfifo(dir.at("pipe.c").c_str(), 0644);
  fs::create_directory(dir.at("folder.c"));
  ToolRun run = run_tool({"*.c"}, dir.path);
  EXPECT_EQ(0, run.status);
  EXPECT_NE(std::string::npos,
            run.output.find("\na.c: approx. 1 statements found.\n\n"));
  EXPECT_EQ(std::string::npos, run.output.find("link.c"));
  EXPECT_EQ("  keep;\n", read_file(outside.at("target.c")));
  EXPECT_TRUE(fs::is_symlink(dir.at("link.c")));
  EXPECT_EQ(outside.at("target.c"),
            fs::read_symlink(dir.at("link.c")).string());
}

TEST(Safety, OddBytesKeepEveryByteButLeadingBlanks) {
  std::mt19937 random(99);
  // Random bytes, with a line feed at least every 150 so no line is too long.
  std::string binary;
  while (binary.size() < 20000) {
    for (int n = random() % 150; n > 0; --n) {
      binary.push_back(static_cast<char>(random() % 256));
    }
    binary.push_back('\n');
  }
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"nul.c", std::string("a\0b;\n\0\n  \0", 10)},
      {"ff_last.c", "{\n  x;\n\xff"},
      {"cr_only.c", "{\r  x;\r}\r"},
      {"bom.c", "\xef\xbb\xbf{\n  x;\n}\n"},
      {"latin1.c", "  caf\xe9;\n\t\xa0{\n"},
      {"empty.c", ""},
      {"binary.c", binary},
  };
  ScratchDir dir;
  for (const auto& c : cases) write_file(dir.at(c.name), c.bytes);
  ToolRun run = run_tool({"*.c"}, dir.path);
  EXPECT_EQ(0, run.status) << run.output;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string after = without_stamp(read_file(dir.at(c.name)));
    std::string header = header_for(c.name);
    ASSERT_EQ(header, after.substr(0, header.size()));
    EXPECT_EQ(without_leading_blanks(c.bytes),
              without_leading_blanks(after.substr(header.size())));
  }
}

// Finished files wait open for their sync; a low limit on open files must
// shrink the wait, not fail the run.
TEST(Safety, FewOpenFilesAllowed) {
  ScratchDir dir;
  const Files sources = make_sources(40, 3);
  plant(dir, sources);
  rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  rlimit low = saved;
  low.rlim_cur = 12;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
  ToolRun run = run_tool({"*.c"}, dir.path);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(0, run.status) << run.output;
  Files after = read_folder(dir.path);
  Files want = rewritten_copy(sources);
  ASSERT_EQ(want.size(), after.size());
  for (const auto& [name, text] : want) {
    EXPECT_EQ(without_stamp(text), without_stamp(after[name])) << name;
  }
}

TEST(Safety, MegabyteLineStopsTheRunUntouched) {
  ScratchDir dir;
  std::string line(1 << 20, 'x');
  write_file(dir.at("a.c"), line);
  ToolRun run = run_tool({"*.c"}, dir.path);
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos,
            run.output.find("\na.c: Line termination not found \n\n"));
  EXPECT_EQ(line, read_file(dir.at("a.c")));
}

}  // namespace
