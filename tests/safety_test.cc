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
#include <filesystem>
#include <map>
#include <random>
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

TEST(Safety, KilledAtAnyMoment) {
  const Files sources = make_sources(300, 7);
  const Files rewritten = rewritten_copy(sources);
  long full_run_us;
  {
    // How long a whole run takes, to spread the kills over it.
    ScratchDir dir;
    plant(dir, sources);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, run_tool({"*.c"}, dir.path).status);
    full_run_us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  }
  std::mt19937 random(2026);
  int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  int trials = kill_trials();
  int checked = 0;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    ScratchDir dir;
    plant(dir, sources);
    pid_t child = spawn_tool({"*.c"}, dir.path, null_out);
    usleep(static_cast<useconds_t>(random() % (full_run_us + 1)));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    expect_old_or_new(sources, rewritten, read_folder(dir.path));
    checked += static_cast<int>(sources.size());
    if (HasFailure()) break;
  }
  close(null_out);
  std::printf("kill trials: %d, files checked: %d (a full run takes %ld us)\n",
              trials, checked, full_run_us);
}

TEST(Safety, TwoRunsAtOnce) {
  const Files sources = make_sources(200, 11);
  const Files rewritten = rewritten_copy(sources);
  for (int trial = 0; trial < 5; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    ScratchDir dir;
    plant(dir, sources);
    ToolRun first, second;
    pid_t other = fork();
    if (other == 0) {
      ToolRun run = run_tool({"*.c"}, dir.path);
      // Hand the result back through the exit status and a file.
      write_file(dir.path + ".out", run.output);
      _exit(run.status);
    }
    first = run_tool({"*.c"}, dir.path);
    int status;
    waitpid(other, &status, 0);
    second.status = WEXITSTATUS(status);
    second.output = read_file(dir.path + ".out");
    fs::remove(dir.path + ".out");
    for (const ToolRun* run : {&first, &second}) {
      // A run either finishes or stops on a work file the other one holds.
      if (run->status != 0) {
        EXPECT_EQ(1, run->status);
        EXPECT_NE(std::string::npos, run->output.find(": File open error : "))
            << run->output;
      }
    }
    Files after = read_folder(dir.path);
    expect_old_or_new(sources, rewritten, after);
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
