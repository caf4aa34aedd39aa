// The tool called the way scripts and shared folders call it: a dry run
// that must agree with the run in every case a run refuses, set-group-ID
// folders, immutable and append-only flags, closed or stalled standard
// descriptors, a report written into a matched file, long names. The tests
// run as root, as CI does; nobody is the second user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/run_tool.h"
#include "tests/scratch_dir.h"

namespace {

using Names = std::vector<std::string>;

const uid_t kNobody = 65534;
const gid_t kStaff = 50;  // a group nobody is not in

const std::string kA = "int a(void)\n{\nreturn 1;\n}\n";
const std::string kAOut = "int a(void)\n{\n   return 1;\n}\n";
// How every dry run ends on standard error.
const std::string kDryRunLine = "zandrove: dry run: nothing was changed\n";

bool root() { return geteuid() == 0; }

// Sets or clears inode flags (chattr +i, +a); false where the file system
// has none.
bool set_flags(const std::string& path, int flags) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  return fd.fd >= 0 && ioctl(fd.fd, FS_IOC_SETFLAGS, &flags) == 0;
}

// Every file in a folder with its bytes.
std::vector<std::pair<std::string, std::string>> snapshot(
    const ScratchDir& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& name : folder_names(dir.path)) {
    files.emplace_back(name, read_file(dir.at(name)));
  }
  return files;
}

// A case the dry run used to call fine (or refused) while the run did the
// opposite: both must now print the same, end the same and leave the files
// alike (the dry run as they were).
struct AgreeCase {
  const char* name;
  void (*plant)(const ScratchDir&);
  ToolOptions options;
  int status;
  const char* output;  // after the banner's empty line
  const char* why;     // a part of standard error; empty: none at all
  // Told right also where no unnamed file can be made to try it on.
  bool predicted;
};

void plant_setgid_folder(const ScratchDir& dir, mode_t file_mode) {
  ASSERT_EQ(0, chown(dir.path.c_str(), 0, kStaff));
  ASSERT_EQ(0, chmod(dir.path.c_str(), 02777));
  write_file(dir.at("a.c"), kA);
  ASSERT_EQ(0, chown(dir.at("a.c").c_str(), kNobody, kStaff));
  ASSERT_EQ(0, chmod(dir.at("a.c").c_str(), file_mode));
}

TEST(OddCall, DryRunAgreesWithTheRun) {
  if (!root()) GTEST_SKIP() << "needs root to set owners and run as nobody";
  ToolOptions as_nobody;
  as_nobody.unprivileged = true;
  ToolOptions small_files;
  small_files.file_size_limit = 1024;
  ToolOptions own_namespace;
  own_namespace.user_namespace = true;
  const std::string replaced = "a.c: approx. 2 statements found.\n\n";
  const std::string refused = "a.c: File replace error : a.c\n\n";
  const AgreeCase cases[] = {
      {"set-group-ID folder gives the work file the file's group",
       [](const ScratchDir& dir) { plant_setgid_folder(dir, 0664); },
       as_nobody, 0, replaced.c_str(), "", true},
      {"a set-group-ID bit the user cannot keep",
       [](const ScratchDir& dir) { plant_setgid_folder(dir, 02775); },
       as_nobody, 1, refused.c_str(), "a.c: cannot keep its set-group-ID bit",
       true},
      {"immutable file",
       [](const ScratchDir& dir) {
         write_file(dir.at("a.c"), kA);
         if (!set_flags(dir.at("a.c"), FS_IMMUTABLE_FL)) GTEST_SKIP();
       },
       {}, 1, refused.c_str(), "a.c: immutable", true},
      {"append-only folder",
       [](const ScratchDir& dir) {
         write_file(dir.at("a.c"), kA);
         if (!set_flags(dir.path, FS_APPEND_FL)) GTEST_SKIP();
       },
       {}, 1, refused.c_str(), "a.c: in an append-only folder", true},
      {"a file capability the user may not set",
       [](const ScratchDir& dir) {
         ASSERT_EQ(0, chmod(dir.path.c_str(), 0777));
         write_file(dir.at("a.c"), kA);
         ASSERT_EQ(0, chown(dir.at("a.c").c_str(), kNobody, kNobody));
         // cap_net_raw+ep, as setcap writes it.
         const unsigned char cap[20] = {1, 0, 0, 2, 0, 0x20, 0, 0};
         ASSERT_EQ(0, setxattr(dir.at("a.c").c_str(), "security.capability",
                               cap, sizeof cap, 0));
       },
       as_nobody, 1, refused.c_str(),
       "a.c: cannot keep its extended attributes: Operation not permitted",
       false},
      {"an owner the user namespace does not map",
       [](const ScratchDir& dir) {
         write_file(dir.at("a.c"), kA);
         ASSERT_EQ(0, chown(dir.at("a.c").c_str(), kNobody, kNobody));
       },
       own_namespace, 1, refused.c_str(),
       "a.c: cannot keep its owner and group: Invalid argument", false},
      {"a file-size limit below the rewrite",
       [](const ScratchDir& dir) {
         std::string text;
         for (int i = 0; i < 400; ++i) text += "x;\n";
         write_file(dir.at("a.c"), text);
       },
       small_files, 1, "a.c: File write error : a.$$$\n\n",
       "a.$$$: File too large", false},
      {"two names of one file, both matched",
       [](const ScratchDir& dir) {
         write_file(dir.at("a.c"), kA);
         ASSERT_EQ(0, link(dir.at("a.c").c_str(), dir.at("b.c").c_str()));
       },
       {}, 0,
       "a.c: approx. 2 statements found.\n"
       "b.c: approx. 4 statements found.\n\n",
       "a.c: replaced; 1 other name keeps the old text", true},
  };
  for (const AgreeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    c.plant(dir);
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) {
      return;
    }
    const auto before = snapshot(dir);
    std::vector<std::string> args = {"*.c"};
    ToolRun dry = run_tool({"-n", "*.c"}, dir.path, c.options);
    EXPECT_EQ(before, snapshot(dir)) << "the dry run changed something";
    ToolRun run = run_tool(args, dir.path, c.options);
    EXPECT_EQ(c.status, run.status) << run.errors;
    EXPECT_EQ(kBanner + "\n" + c.output, run.output);
    EXPECT_EQ(run.output, dry.output);
    EXPECT_EQ(run.status, dry.status);
    EXPECT_EQ(run.errors + kDryRunLine, dry.errors);
    if (*c.why == '\0') {
      EXPECT_EQ("", run.errors);
    } else {
      EXPECT_NE(std::string::npos,
                run.errors.find(std::string("zandrove: ") + c.why + "\n"))
          << run.errors;
    }
    // Refused or not, no work file is left behind.
    for (const std::string& name : folder_names(dir.path)) {
      EXPECT_EQ(std::string::npos, name.find(".$$$")) << name;
    }
    if (c.status != 0) {
      EXPECT_EQ(before, snapshot(dir)) << "a refused file changed";
    }
    if (c.predicted) {
      // Where the folder makes no unnamed files, the dry run predicts.
      ScratchDir again;
      c.plant(again);
      ToolOptions no_unnamed = c.options;
      no_unnamed.preload = true;
      no_unnamed.env.push_back("ZANDROVE_FAIL_AT=tmpfile");
      ToolRun predicted = run_tool({"-n", "*.c"}, again.path, no_unnamed);
      EXPECT_EQ(run.output, predicted.output);
      EXPECT_EQ(run.status, predicted.status);
      EXPECT_EQ(run.errors + kDryRunLine, predicted.errors);
      set_flags(again.at("a.c"), 0);
      set_flags(again.path, 0);
    }
    set_flags(dir.at("a.c"), 0);
    set_flags(dir.path, 0);
  }
}

// A name that a mask of this run matched is the user's file, never a
// leftover work file to take over.
TEST(OddCall, AMatchedFileIsNeverTakenOver) {
  ScratchDir dir;
  write_file(dir.at("b.c"), kA);
  write_file(dir.at("b.$$$"), "the user's own text\n");
  for (bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "run");
    std::vector<std::string> args = {"b.c", "b.$$$"};
    if (dry) args.insert(args.begin(), "-n");
    ToolRun run = run_tool(args, dir.path);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(kBanner + "\nb.c: File open error : b.$$$\n\n", run.output);
    EXPECT_EQ("zandrove: b.$$$: in the way: a file this run is to rewrite\n" +
                  (dry ? kDryRunLine : ""),
              run.errors);
    EXPECT_EQ("the user's own text\n", read_file(dir.at("b.$$$")));
    EXPECT_EQ(kA, read_file(dir.at("b.c")));
  }
}

// Starts the tool with each standard descriptor as given (-1: closed) and
// waits for it, with files limited to `file_size_limit` bytes unless it is
// -1. Returns the wait status.
int run_with_descriptors(const std::vector<std::string>& args,
                         const std::string& cwd, int in, int out, int err,
                         long file_size_limit = -1) {
  std::vector<std::string> text = {TOOL_PATH};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    int fds[3] = {in, out, err};
    // Out of the way first, so that closing one never closes another.
    for (int& fd : fds) {
      if (fd >= 0) fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    }
    for (int i = 0; i < 3; ++i) {
      if (fds[i] >= 0) {
        dup2(fds[i], i);
      } else {
        close(i);
      }
    }
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
    if (file_size_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(file_size_limit),
                   static_cast<rlim_t>(file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execv(TOOL_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

// A report that cannot reach the console stops the run before any file is
// touched, and standard error says why.
TEST(OddCall, StandardOutputThatCannotTakeTheReport) {
  const struct {
    const char* name;
    const char* out;  // nullptr: closed
    bool mask_piped;
    const char* why;
  } cases[] = {
      {"closed", nullptr, false, "Bad file descriptor"},
      {"closed, mask piped in", nullptr, true, "Bad file descriptor"},
      {"full", "/dev/full", false, "No space left on device"},
      {"full, mask piped in", "/dev/full", true, "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.at("a.c"), kA);
    write_file(dir.at("mask"), "*.c\n");
    std::FILE* errors = std::tmpfile();
    UniqueFd in(open(c.mask_piped ? dir.at("mask").c_str() : "/dev/null",
                     O_RDONLY | O_CLOEXEC));
    UniqueFd out(c.out != nullptr ? open(c.out, O_WRONLY | O_CLOEXEC) : -1);
    std::vector<std::string> args;
    if (!c.mask_piped) args.push_back("*.c");
    int status =
        run_with_descriptors(args, dir.path, in.fd, out.fd, fileno(errors));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    std::string said(4096, '\0');
    std::rewind(errors);
    said.resize(std::fread(said.data(), 1, said.size(), errors));
    std::fclose(errors);
    EXPECT_EQ(std::string("zandrove: standard output: ") + c.why + "\n", said);
    EXPECT_EQ(kA, read_file(dir.at("a.c")));
    EXPECT_EQ((Names{"a.c", "mask"}), folder_names(dir.path));
  }
}

// A diff that standard output takes only in part says why, whether the
// write that fails is its labels' or its lines' (a second write of their
// own), from a mask and from standard input.
TEST(OddCall, ADiffCutShortSaysWhy) {
  ScratchDir dir;
  ScratchDir out_dir;
  std::string text = "{\n";
  for (int i = 0; i < 300; ++i) text += "x;\n";
  write_file(dir.at("a.c"), text);
  const struct {
    std::vector<std::string> args;
    const char* in;
    long limit;
  } cases[] = {
      {{"--diff", "a.c"}, "/dev/null", 1024},
      {{"--diff", "-"}, "a.c", 1024},
      // Less than the labels; enough for the reason on standard error,
      // which the limit holds too.
      {{"--diff", "a.c"}, "/dev/null", 64},
      {{"--diff", "-"}, "a.c", 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back() + " " + std::to_string(c.limit));
    std::FILE* errors = std::tmpfile();
    UniqueFd in(open(c.in[0] == '/' ? c.in : dir.at(c.in).c_str(),
                     O_RDONLY | O_CLOEXEC));
    UniqueFd out(open(out_dir.at("out").c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    int status = run_with_descriptors(c.args, dir.path, in.fd, out.fd,
                                      fileno(errors), c.limit);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    std::string said(256, '\0');
    std::rewind(errors);
    said.resize(std::fread(said.data(), 1, said.size(), errors));
    std::fclose(errors);
    EXPECT_EQ("zandrove: standard output: File too large\n", said);
    EXPECT_EQ(text, read_file(dir.at("a.c")));
  }
}

// With standard input and error closed, the files the tool opens must not
// take their numbers: a message to standard error would land in a work
// file. They are held by /dev/null instead.
TEST(OddCall, ClosedStandardDescriptorsAreNotReused) {
  ScratchDir dir;
  write_file(dir.at("a.c"), kA);
  ToolOptions options;
  options.closed = {0, 2};
  PausedTool tool = start_paused({"*.c"}, dir.path, "renameat", 0, -1,
                                 options);
  ASSERT_TRUE(wait_until_paused(&tool));
  for (int fd : {0, 2}) {
    std::string link = "/proc/" + std::to_string(tool.tool.pid) + "/fd/" +
                       std::to_string(fd);
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << fd;
    EXPECT_STREQ("/dev/null", target) << fd;
  }
  ToolRun run = resume(&tool);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(header_for("a.c") + kAOut, without_stamp(read_file(dir.at("a.c"))));
  EXPECT_EQ((Names{"a.c"}), folder_names(dir.path));
}

// A file that is the tool's own standard output is not rewritten under it:
// the report would be lost, or written into the file.
TEST(OddCall, TheReportFileIsNotRewritten) {
  ScratchDir dir;
  write_file(dir.at("a.c"), kA);
  write_file(dir.at("out.txt"), "");
  UniqueFd report(open(dir.at("out.txt").c_str(), O_WRONLY | O_CLOEXEC));
  std::FILE* errors = std::tmpfile();
  UniqueFd in(open("/dev/null", O_RDONLY | O_CLOEXEC));
  int status =
      run_with_descriptors({"*"}, dir.path, in.fd, report.fd, fileno(errors));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(kBanner + "\na.c: approx. 2 statements found.\n\n",
            read_file(dir.at("out.txt")));
  std::string said(4096, '\0');
  std::rewind(errors);
  said.resize(std::fread(said.data(), 1, said.size(), errors));
  std::fclose(errors);
  EXPECT_EQ(
      "zandrove: out.txt: not rewritten: it is the tool's own standard "
      "output or error\n",
      said);
  EXPECT_EQ(header_for("a.c") + kAOut, without_stamp(read_file(dir.at("a.c"))));
}

// Whether the process is blocked in a write.
bool blocked_in_write(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  std::string calls = read_file(path);
  return calls.rfind(std::to_string(SYS_write) + " ", 0) == 0;
}

// SIGTERM ends a run whose console takes nothing (a stalled pipe): the
// blocked write is not restarted.
TEST(OddCall, StopWhileTheConsoleIsStalled) {
  ScratchDir dir;
  for (int i = 0; i < 300; ++i) {
    write_file(dir.at("file_with_a_long_name_" + std::to_string(1000 + i) +
                      ".c"),
               kA);
  }
  StartedTool tool = start_tool({"*.c"}, dir.path);
  fcntl(tool.out, F_SETPIPE_SZ, 4096);
  // Nothing is read: the first batch's report lines fill the pipe.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!blocked_in_write(tool.pid) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(blocked_in_write(tool.pid)) << "never blocked on the console";
  kill(tool.pid, SIGTERM);
  int status = 0;
  // A generous bound on a stop that should take milliseconds, so that the
  // test fails rather than hangs.
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitpid(tool.pid, &status, WNOHANG) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  bool ended = kill(tool.pid, 0) != 0;
  if (!ended) {
    kill(tool.pid, SIGKILL);
    waitpid(tool.pid, &status, 0);
  }
  close(tool.out);
  std::fclose(tool.errors);
  EXPECT_TRUE(ended) << "the stop waited for the console";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  for (const std::string& name : folder_names(dir.path)) {
    EXPECT_EQ(std::string::npos, name.find(".$$$")) << name;
  }
}

// A long name makes a header line longer than the reader takes at once;
// the next run still knows the block as its own.
TEST(OddCall, ALongNameIsReadAgain) {
  ScratchDir dir;
  const std::string name = std::string(200, 'n') + ".c";
  write_file(dir.at(name), kA);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ToolRun run = run_tool({name}, dir.path);
    EXPECT_EQ(0, run.status) << run.output << run.errors;
    EXPECT_EQ(header_for(name) + kAOut, without_stamp(read_file(dir.at(name))));
    EXPECT_EQ((Names{name}), folder_names(dir.path));
  }
}

// On a file system with real owners, root does not take over another
// user's leftover, even in that user's folder: it may be their own file.
TEST(OddCall, RootLeavesAnotherUsersLeftoverWhereOwnersAreReal) {
  if (!root()) GTEST_SKIP() << "needs root";
  ScratchDir dir;
  write_file(dir.at("a.c"), kA);
  write_file(dir.at("a.$$$"), "theirs\n");
  ASSERT_EQ(0, chown(dir.at("a.$$$").c_str(), kNobody, kNobody));
  ASSERT_EQ(0, chown(dir.path.c_str(), kNobody, kNobody));
  ToolRun run = run_tool({"*.c"}, dir.path);
  EXPECT_EQ(1, run.status);
  EXPECT_EQ("zandrove: a.$$$: in the way: belongs to another user\n",
            run.errors);
  EXPECT_EQ("theirs\n", read_file(dir.at("a.$$$")));
  EXPECT_EQ(kA, read_file(dir.at("a.c")));
}

// What is at a work file's name is never taken over when the run still has
// to rewrite it (a later mask, also one walking a tree) or when it is the
// file the report goes to; a second name of the input that the commit
// before the take-over replaced does not make the input look changed.
TEST(OddCall, LeftoversThatMustStay) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* why;  // empty: the run goes ahead
  } cases[] = {
      {"a later mask walking the tree", {"-r", "sub/b.c", "b*"},
       "sub/b.$$$: in the way: a file this run is to rewrite"},
      {"a later mask of another spelling", {"sub/b.c", "sub/B.$$$"},
       "sub/b.$$$: in the way: a file this run is to rewrite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool dry : {true, false}) {
      SCOPED_TRACE(dry ? "dry run" : "run");
      ScratchDir dir;
      ASSERT_EQ(0, mkdir(dir.at("sub").c_str(), 0755));
      write_file(dir.at("sub/b.c"), kA);
      write_file(dir.at("sub/b.$$$"), "precious\n");
      std::vector<std::string> args = c.args;
      if (dry) args.insert(args.begin(), "-n");
      ToolRun run = run_tool(args, dir.path);
      EXPECT_EQ(1, run.status);
      EXPECT_NE(std::string::npos,
                run.errors.find(std::string("zandrove: ") + c.why + "\n"))
          << run.errors;
      EXPECT_EQ("precious\n", read_file(dir.at("sub/b.$$$")));
      EXPECT_EQ(kA, read_file(dir.at("sub/b.c")));
    }
  }
  // The report file at the work file's name.
  ScratchDir dir;
  write_file(dir.at("a.c"), kA);
  write_file(dir.at("a.$$$"), "");
  UniqueFd report(open(dir.at("a.$$$").c_str(), O_WRONLY | O_CLOEXEC));
  UniqueFd in(open("/dev/null", O_RDONLY | O_CLOEXEC));
  std::FILE* errors = std::tmpfile();
  int status =
      run_with_descriptors({"a.c"}, dir.path, in.fd, report.fd, fileno(errors));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  std::fclose(errors);
  EXPECT_EQ(kBanner + "\na.c: File open error : a.$$$\n\n",
            read_file(dir.at("a.$$$")));
  EXPECT_EQ(kA, read_file(dir.at("a.c")));
  // Two names of one file, and a leftover at the second one's work name:
  // the commit before the take-over replaces the first name.
  ScratchDir links;
  write_file(links.at("a.c"), kA);
  ASSERT_EQ(0, link(links.at("a.c").c_str(), links.at("b.c").c_str()));
  write_file(links.at("b.$$$"), "");
  ToolRun run = run_tool({"*.c"}, links.path);
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_EQ(header_for("b.c") + kAOut, without_stamp(read_file(links.at("b.c"))));
  EXPECT_EQ((Names{"a.c", "b.c"}), folder_names(links.path));
}

// A file at a work file's name is taken over only when it is recognisably
// the tool's own leftover (nothing yet, a header naming a file of that stem
// and part of a body, or the first bytes of such a header); anything else
// is a user's file that happens to have the name: the run stops at it and
// removes nothing, with or without -r, and the dry run says the same.
TEST(OddCall, OnlyTheToolsOwnLeftoverIsTakenOver) {
  const std::string killed =
      "/*  File: main.c   Updated:  5-Mar-2024 09:07\r\n"
      "    Re-indented by Zandrove " ZANDROVE_VERSION "\r\n"
      "===========================================================*/\r\n"
      "int a(void)\n{\n   ret";
  const struct {
    const char* name;
    const char* file;   // in sub/, beside its work file
    std::string bytes;  // at the work file's name
    bool taken;
  } cases[] = {
      {"a user's notes", "main.c", "my notes\n", false},
      {"empty: killed before its first byte", "main.c", "", true},
      {"a header and part of a body", "main.c", killed, true},
      {"another file of the stem", "main.c", "/*  File: main.h   Upd", true},
      {"killed a few bytes in", "main.c", "/*  Fil", true},
      {"the stem in other case", "main.c", "/*  File: MAIN.C   Upd", true},
      {"a header of another stem", "main.c", "/*  File: mainly.c   Upd", false},
      {"a user's comment that starts alike", "main.c",
       "/*  File: notes on main.c */\n", false},
      {"a name without a dot", "README", "/*  File: README   Updated:", true},
      {"a longer name without a dot", "README", "/*  File: READMEs   U", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = std::string("sub/") + c.file;
    std::string work = file.substr(0, file.find('.', 4)) + ".$$$";
    std::string mask = std::string(c.file) == "README" ? "READM?" : "*.c";
    for (const Names& args : {Names{"sub/" + mask}, Names{"-r", mask}}) {
      for (bool dry : {true, false}) {
        SCOPED_TRACE(args[0] + (dry ? " dry run" : " run"));
        ScratchDir dir;
        ASSERT_EQ(0, mkdir(dir.at("sub").c_str(), 0755));
        write_file(dir.at(file), kA);
        write_file(dir.at(work), c.bytes, 0600);
        Names all = args;
        if (dry) all.insert(all.begin(), "-n");
        ToolRun run = run_tool(all, dir.path);
        std::string dry_line = dry ? kDryRunLine : "";
        // Named below the mask's folder in the report line.
        std::string shown = args[0] == "-r" ? file : c.file;
        if (c.taken) {
          EXPECT_EQ(0, run.status);
          EXPECT_EQ(
              kBanner + "\n" + shown + ": approx. 2 statements found.\n\n",
              run.output);
          EXPECT_EQ(dry_line, run.errors);
        } else {
          EXPECT_EQ(1, run.status);
          EXPECT_EQ(
              kBanner + "\n" + shown + ": File open error : " + work + "\n\n",
              run.output);
          EXPECT_EQ("zandrove: " + work +
                        ": in the way: not a work file of this tool\n" +
                        dry_line,
                    run.errors);
        }
        bool replaced = c.taken && !dry;
        EXPECT_EQ(replaced ? header_for(c.file) + kAOut : kA,
                  without_stamp(read_file(dir.at(file))));
        Names left = {c.file};
        if (!replaced) left.push_back(work.substr(4));
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, folder_names(dir.at("sub")));
        if (!replaced) {
          EXPECT_EQ(c.bytes, read_file(dir.at(work)));
        }
      }
    }
  }
}

// Every failure says why on standard error, not only on standard output.
TEST(OddCall, EveryFailureSaysWhy) {
  ScratchDir dir;
  ToolRun no_mask = run_tool({}, dir.path);
  EXPECT_EQ(1, no_mask.status);
  EXPECT_EQ("zandrove: standard input: no file mask given\n", no_mask.errors);

  std::FILE* errors = std::tmpfile();
  UniqueFd in(open("/dev/null", O_RDONLY | O_CLOEXEC));
  UniqueFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  int status = run_with_descriptors({"--version"}, dir.path, in.fd, full.fd,
                                    fileno(errors));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  std::string said(256, '\0');
  std::rewind(errors);
  said.resize(std::fread(said.data(), 1, said.size(), errors));
  std::fclose(errors);
  EXPECT_EQ("zandrove: standard output: No space left on device\n", said);
}

// Names are shown as the user's locale prints them: printable UTF-8 stays,
// C1 controls (0x9B is a terminal's CSI) and broken bytes become "?".
TEST(OddCall, NamesShownAsTheLocalePrintsThem) {
  ScratchDir dir;
  const std::string kept = "caf\xc3\xa9.c";
  const std::string csi = "a\xc2\x9b" "31m.c";
  const std::string broken = "b\x9b" "31m.c";
  for (const std::string& name : {kept, csi, broken}) write_file(dir.at(name), kA);
  for (const char* locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"}) {
    SCOPED_TRACE(locale);
    ToolOptions options;
    options.env = {locale};
    ToolRun run = run_tool({"-n", "*.c"}, dir.path, options);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(kBanner +
                  "\na?31m.c: approx. 2 statements found.\n"
                  "b?31m.c: approx. 4 statements found.\n"
                  "caf\xc3\xa9.c: approx. 6 statements found.\n\n",
              run.output);
  }
}

// The header spells a name the same way in every locale (as the C locale
// shows it), so a file rewritten under one locale is unchanged under
// another; U+0378 is printable UTF-8 to the C locale and unassigned to
// C.UTF-8.
TEST(OddCall, TheHeaderSpellsANameAlikeInEveryLocale) {
  static const struct {
    const char* written;
    const char* checked;
  } cases[] = {
      {"LC_ALL=C.UTF-8", "LC_ALL=C"},
      {"LC_ALL=C", "LC_ALL=C.UTF-8"},
  };
  const std::string name = "n\xcd\xb8.c";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    ScratchDir dir;
    write_file(dir.at(name), kA);
    ToolOptions written;
    written.env = {c.written};
    ASSERT_EQ(0, run_tool({"*.c"}, dir.path, written).status);
    EXPECT_EQ(0u, read_file(dir.at(name)).find("/*  File: n\xcd\xb8.c "));
    ToolOptions checked;
    checked.env = {c.checked};
    ToolRun check = run_tool({"--check", "*.c"}, dir.path, checked);
    EXPECT_EQ(0, check.status);
    EXPECT_EQ("", check.output);
  }
}

}  // namespace
