// Other programs and users acting while the tool runs, each staged at the
// exact moment it matters: the tool is stopped at a call by an interposer
// (tests/pause_preload.cc), the test acts, then lets it go on. A second
// user is nobody; the tests run as root, as CI does.
#include <acl/libacl.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/unique_fd.h"
#include "tests/run_tool.h"
#include "tests/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

const uid_t kNobody = 65534;

// Balanced braces, so a file's rewrite does not depend on the files before.
const std::string kA = "int a(void)\n{\nreturn 1;\n}\n";
const std::string kAOut = "int a(void)\n{\n   return 1;\n}\n";
const std::string kH = "struct h {\nint x;\n};\n";
const std::string kHOut = "struct h {\n   int x;\n};\n";

bool root() { return geteuid() == 0; }

// 1. The work file stays locked until it is renamed: a second run cannot
// take it over in between and put another file's text under this name.
TEST(Race, SecondRunCannotTakeAWorkFileBeforeItsRename) {
  ScratchDir dir;
  write_file(dir.at("a.c"), kA);
  write_file(dir.at("a.h"), kH);
  // (rename too: the same test then shows the fault in a build that used it)
  PausedTool first = start_paused({"a.c"}, dir.path, "renameat,rename");
  ASSERT_TRUE(wait_until_paused(&first));
  ToolRun second = run_tool({"*.h"}, dir.path);
  ToolRun first_run = resume(&first);

  EXPECT_EQ(1, second.status);
  EXPECT_NE(std::string::npos,
            second.output.find("\na.h: File open error : a.$$$\n\n"));
  EXPECT_EQ("zandrove: a.$$$: locked by another run\n", second.errors);
  EXPECT_EQ(0, first_run.status);
  EXPECT_EQ(header_for("a.c") + kAOut, without_stamp(read_file(dir.at("a.c"))));
  EXPECT_EQ(kH, read_file(dir.at("a.h")));
  EXPECT_EQ((std::vector<std::string>{"a.c", "a.h"}), folder_names(dir.path));
}

// 2. A work file planted by another user is never written: a descriptor
// they keep open reads nothing of the private file.
TEST(Race, PlantedWorkFileOfAnotherUserGetsNothing) {
  ScratchDir dir;
  chmod(dir.path.c_str(), 0777);
  write_file(dir.at("secret.c"), "int key = 42;\n", 0600);
  write_file(dir.at("secret.$$$"), "", 0666);
  ASSERT_EQ(0, chown(dir.at("secret.$$$").c_str(), kNobody, kNobody));
  UniqueFd theirs(open(dir.at("secret.$$$").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_GE(theirs.fd, 0);
  ToolRun run = run_tool({"secret.c"}, dir.path);
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos,
            run.output.find("secret.c: File open error : secret.$$$\n\n"));
  EXPECT_EQ("zandrove: secret.$$$: in the way: belongs to another user\n",
            run.errors);
  char buf[64];
  EXPECT_EQ(0, pread(theirs.fd, buf, sizeof buf, 0));
  EXPECT_EQ("int key = 42;\n", read_file(dir.at("secret.c")));
}

// 3. The folder is opened once: swapping it for a link to another folder
// mid-run changes nothing about which files are read and written.
TEST(Race, FolderSwappedForALinkMidRun) {
  ScratchDir dir;
  fs::create_directory(dir.at("proj"));
  fs::create_directory(dir.at("private"));
  write_file(dir.at("proj/a.c"), kA);
  write_file(dir.at("proj/a.h"), kH);
  write_file(dir.at("private/a.h"), "  private;\n", 0600);
  // a.h shares a.c's work file, so a.c is renamed before a.h is opened.
  PausedTool tool = start_paused({dir.at("proj") + "/a.*"}, dir.path,
                                 "renameat,rename");
  ASSERT_TRUE(wait_until_paused(&tool));
  ASSERT_EQ(0, rename(dir.at("proj").c_str(), dir.at("proj.old").c_str()));
  ASSERT_EQ(0, symlink(dir.at("private").c_str(), dir.at("proj").c_str()));
  ToolRun run = resume(&tool);

  EXPECT_EQ(0, run.status) << run.output << run.errors;
  EXPECT_EQ("  private;\n", read_file(dir.at("private/a.h")));
  EXPECT_EQ((std::vector<std::string>{"a.h"}), folder_names(dir.at("private")));
  EXPECT_EQ(header_for("a.c") + kAOut,
            without_stamp(read_file(dir.at("proj.old/a.c"))));
  EXPECT_EQ(header_for("a.h") + kHOut,
            without_stamp(read_file(dir.at("proj.old/a.h"))));
}

// 4. A file edited while its rewrite waits for the rename keeps the edit.
TEST(Race, EditSavedWhileTheRewriteWaits) {
  const struct {
    const char* name;
    void (*save)(const ScratchDir&);
  } cases[] = {
      {"an editor that writes a copy and renames it over the file",
       [](const ScratchDir& dir) {
         write_file(dir.at(".a.c.swp"), "edited;\n");
         rename(dir.at(".a.c.swp").c_str(), dir.at("a.c").c_str());
       }},
      {"an editor that writes the file in place",
       [](const ScratchDir& dir) {
         std::ofstream(dir.at("a.c"), std::ios::binary | std::ios::trunc)
             << "edited;\n";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.at("a.c"), kA);
    // Stopped at the sync before the rename: read and rewritten, waiting.
    PausedTool tool = start_paused({"a.c"}, dir.path, "fdatasync,syncfs");
    ASSERT_TRUE(wait_until_paused(&tool));
    c.save(dir);
    ToolRun run = resume(&tool);
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos,
              run.output.find("\na.c: File replace error : a.c\n\n"));
    EXPECT_EQ("zandrove: a.c: changed while being rewritten\n", run.errors);
    EXPECT_EQ("edited;\n", read_file(dir.at("a.c")));
    EXPECT_EQ((std::vector<std::string>{"a.c"}), folder_names(dir.path));
  }
}

std::string access_acl(const std::string& path) {
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) return "none";
  char* text = acl_to_any_text(acl, nullptr, ',', 0);
  std::string result = text != nullptr ? text : "";
  acl_free(text);
  acl_free(acl);
  return result;
}

// 5. ACLs and extended attributes come through as they were.
TEST(Race, AclsAndAttributesAreKept) {
  ScratchDir dir;
  write_file(dir.at("acl.c"), kA, 0660);
  acl_t acl = acl_from_text("u::rw-,u:nobody:rw-,g::---,m::rw-,o::---");
  ASSERT_NE(nullptr, acl);
  ASSERT_EQ(0, acl_set_file(dir.at("acl.c").c_str(), ACL_TYPE_ACCESS, acl));
  acl_free(acl);
  write_file(dir.at("attr.c"), kA, 0644);
  ASSERT_EQ(0, setxattr(dir.at("attr.c").c_str(), "user.origin", "lab", 3, 0));
  write_file(dir.at("plain.c"), kA, 0640);
  // A default ACL given to the folder after its files were made must not
  // reach them through their rewrite.
  acl_t fallback = acl_from_text("u::rwx,u:nobody:r--,g::r-x,m::r-x,o::r-x");
  ASSERT_EQ(0, acl_set_file(dir.path.c_str(), ACL_TYPE_DEFAULT, fallback));
  acl_free(fallback);
  const std::string acl_before = access_acl(dir.at("acl.c"));

  ToolRun run = run_tool({"*.c"}, dir.path);
  ASSERT_EQ(0, run.status) << run.output << run.errors;

  EXPECT_EQ(acl_before, access_acl(dir.at("acl.c")));
  EXPECT_EQ("user::rw-,user:nobody:rw-,group::---,mask::rw-,other::---",
            access_acl(dir.at("acl.c")));
  char value[16] = {};
  EXPECT_EQ(3, getxattr(dir.at("attr.c").c_str(), "user.origin", value,
                        sizeof value));
  EXPECT_STREQ("lab", value);
  EXPECT_EQ(0, acl_extended_file(dir.at("plain.c").c_str()));
  struct stat st;
  ASSERT_EQ(0, stat(dir.at("plain.c").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  for (const char* name : {"acl.c", "attr.c", "plain.c"}) {
    EXPECT_EQ(header_for(name) + kAOut, without_stamp(read_file(dir.at(name))))
        << name;
  }
}

// 6. A user replaces only what they may write, and the owner never changes.
TEST(Race, UserCannotReplaceAFileTheyMayNotWrite) {
  if (!root()) GTEST_SKIP() << "needs root to run the tool as nobody";
  ScratchDir dir;
  chmod(dir.path.c_str(), 0777);
  write_file(dir.at("a.c"), kA, 0644);  // root's
  write_file(dir.at("b.c"), kH, 0644);
  ASSERT_EQ(0, chown(dir.at("b.c").c_str(), kNobody, kNobody));  // nobody's
  ToolRun run = run_tool({"*.c"}, dir.path, {.unprivileged = true});
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos,
            run.output.find("\na.c: File replace error : a.c\n"
                            "b.c: approx. 5 statements found.\n\n"))
      << run.output;
  EXPECT_EQ("zandrove: a.c: Permission denied\n", run.errors);
  EXPECT_EQ(kA, read_file(dir.at("a.c")));
  struct stat st;
  ASSERT_EQ(0, stat(dir.at("a.c").c_str(), &st));
  EXPECT_EQ(0u, st.st_uid);
  ASSERT_EQ(0, stat(dir.at("b.c").c_str(), &st));
  EXPECT_EQ(kNobody, st.st_uid);
  EXPECT_EQ(header_for("b.c") + kHOut, without_stamp(read_file(dir.at("b.c"))));
  EXPECT_EQ((std::vector<std::string>{"a.c", "b.c"}), folder_names(dir.path));
}

std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  lseek(fd, 0, SEEK_SET);
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, n);
  return text;
}

// 7 and 8. A small run syncs each file's data by itself (no syncfs, which
// would wait for every other program's data too), the renames follow, then
// the folder is synced, and only then does the report reach the console.
TEST(Race, FolderIsSyncedAfterTheRenamesBeforeTheReport) {
  ScratchDir dir;
  for (const char* name : {"a.c", "b.c", "c.c"}) write_file(dir.at(name), kA);
  std::FILE* trace = std::tmpfile();
  PausedTool tool = start_paused({"*.c"}, dir.path, "fsync", 0, fileno(trace));
  ASSERT_TRUE(wait_until_paused(&tool));
  // Stopped at the folder's sync: every name is switched, nothing reported.
  EXPECT_EQ("flock\nflock\nflock\n"
            "fdatasync\nfdatasync\nfdatasync\nrenameat\nrenameat\nrenameat\n"
            "fsync folder\n",
            read_all(fileno(trace)));
  // The banner goes out before any file is touched; nothing after it yet.
  std::string banner(kBanner.size() + 1, '\0');
  ASSERT_EQ(static_cast<ssize_t>(banner.size()),
            read(tool.tool.out, banner.data(), banner.size()));
  EXPECT_EQ(kBanner + "\n", banner);
  pollfd out{tool.tool.out, POLLIN, 0};
  EXPECT_EQ(0, poll(&out, 1, 0)) << "a report before the folder's sync";
  ToolRun run = resume(&tool);
  std::fclose(trace);
  EXPECT_EQ(0, run.status);
  EXPECT_NE(std::string::npos,
            run.output.find("c.c: approx. 6 statements found.\n\n"));
}

// 1, unstaged: two runs over shared stems, again and again, for a bounded
// time. Every file ends as it was or as its own rewrite; nothing is left.
TEST(Race, TwoRunsOverSharedStemsLoseNothing) {
  const char* env = std::getenv("ZANDROVE_RACE_SECONDS");
  const auto budget = std::chrono::seconds(env != nullptr ? std::atoi(env) : 5);
  const auto start = std::chrono::steady_clock::now();
  int rounds = 0, stops = 0;
  while (std::chrono::steady_clock::now() - start < budget) {
    ++rounds;
    ScratchDir dir;
    for (int i = 0; i < 40; ++i) {
      // Built piece by piece: g++ 12 at -O3 misreads "f" + std::to_string()
      // as an overlapping copy (-Wrestrict).
      std::string stem = "f";
      stem += std::to_string(i);
      write_file(dir.at(stem + ".c"), kA);
      write_file(dir.at(stem + ".h"), kH);
    }
    StartedTool c_run = start_tool({"*.c"}, dir.path);
    StartedTool h_run = start_tool({"*.h"}, dir.path);
    ToolRun c = finish_tool(&c_run);
    ToolRun h = finish_tool(&h_run);
    int left = 0;
    for (const std::string& name : folder_names(dir.path)) {
      if (name.substr(name.find('.')) == ".$$$") {
        ++left;
        continue;
      }
      bool is_c = name.back() == 'c';
      std::string text = without_stamp(read_file(dir.at(name)));
      const std::string& old = is_c ? kA : kH;
      const std::string rewritten =
          header_for(name) + (is_c ? kAOut : kHOut);
      ASSERT_TRUE(text == old || text == rewritten) << name << ": " << text;
    }
    ASSERT_EQ(0, left) << "work files left";
    for (const ToolRun* run : {&c, &h}) {
      if (run->status == 0) continue;
      ++stops;
      ASSERT_EQ(1, run->status);
      ASSERT_NE(std::string::npos, run->errors.find(": locked by another run"))
          << run->errors;
    }
  }
  std::printf("two-run rounds: %d, runs stopped by the other's lock: %d\n",
              rounds, stops);
}

// A work file that cannot be made durable is not renamed, and the run
// stops there with a write error naming that file; the files synced before
// it are replaced, none after it, and no work file is left.
TEST(Race, SyncThatFailsStopsAtTheFileItFailedFor) {
  const struct {
    int skip;  // syncs that succeed first
    const char* output;
  } cases[] = {
      {0, "a.c: File write error : a.$$$\n\n"},
      {2,
       "a.c: approx. 2 statements found.\nb.c: approx. 4 statements found.\n"
       "c.c: File write error : c.$$$\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skip);
    ScratchDir dir;
    for (const char* name : {"a.c", "b.c", "c.c"}) write_file(dir.at(name), kA);
    ToolOptions options;
    options.preload = true;
    options.env = {"ZANDROVE_FAIL_AT=fdatasync",
                   "ZANDROVE_FAIL_SKIP=" + std::to_string(c.skip)};
    ToolRun run = run_tool({"*.c"}, dir.path, options);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(kBanner + "\n" + c.output, run.output);
    std::string failed = c.skip == 0 ? "a" : "c";
    EXPECT_EQ("zandrove: " + failed + ".$$$: Input/output error\n", run.errors);
    EXPECT_EQ((std::vector<std::string>{"a.c", "b.c", "c.c"}),
              folder_names(dir.path));
    for (const char* name : {"a.c", "b.c", "c.c"}) {
      bool replaced = name[0] < failed[0];
      EXPECT_EQ(replaced ? header_for(name) + kAOut : kA,
                without_stamp(read_file(dir.at(name))))
          << name;
    }
  }
}

// A large work file's data is synced on a second thread while it is
// written. The kernel reports a failed writeback once, to that sync alone:
// the file must still fail, though the sync before its rename succeeds.
TEST(Race, SyncWhileWritingThatFailsStopsAtItsFile) {
  ScratchDir dir;
  write_file(dir.at("a.c"), kA);
  std::string big;
  while (big.size() < (9u << 20)) big += kA;  // past one writeback step
  write_file(dir.at("b.c"), big);
  std::FILE* trace = std::tmpfile();
  ToolOptions options;
  options.preload = true;
  options.env = {"ZANDROVE_FAIL_AT=fdatasync", "ZANDROVE_FAIL_COUNT=1",
                 "ZANDROVE_TRACE=1"};
  options.trace = fileno(trace);
  ToolRun run = run_tool({"*.c"}, dir.path, options);
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(kBanner +
                "\na.c: approx. 2 statements found.\n"
                "b.c: File write error : b.$$$\n\n",
            run.output);
  EXPECT_EQ("zandrove: b.$$$: Input/output error\n", run.errors);
  // Both work files locked; the failed sync came while b.c was written,
  // then both files' syncs before the renames, which succeeded.
  EXPECT_EQ("flock\nflock\nfdatasync\nfdatasync\nfdatasync\nrenameat\n"
            "fsync folder\n",
            read_all(fileno(trace)));
  std::fclose(trace);
  EXPECT_EQ((std::vector<std::string>{"a.c", "b.c"}), folder_names(dir.path));
  EXPECT_EQ(header_for("a.c") + kAOut, without_stamp(read_file(dir.at("a.c"))));
  EXPECT_TRUE(read_file(dir.at("b.c")) == big);
}

// A stop that comes while a large work file is synced on the second thread
// ends the run without waiting for that sync, which a disk that hangs may
// never end: the input keeps its text and no work file stays.
TEST(Race, StopWhileALargeWorkFileIsSyncedEndsTheRun) {
  ScratchDir dir;
  std::string big;
  while (big.size() < (9u << 20)) big += kA;  // past one writeback step
  write_file(dir.at("b.c"), big);
  // The run's first fdatasync is the second thread's, made while b.$$$ is
  // written; it stays in the call until let go.
  PausedTool tool = start_paused({"b.c"}, dir.path, "fdatasync");
  ASSERT_TRUE(wait_until_paused(&tool));
  kill(tool.tool.pid, SIGINT);
  // The tool's end closes its side of the pause pipe. A generous bound on a
  // stop that should take milliseconds, so that the test fails rather than
  // hangs.
  pollfd ended{tool.ready, POLLIN, 0};
  bool stopped = poll(&ended, 1, 30000) == 1 && (ended.revents & POLLHUP) != 0;
  ToolRun run = resume(&tool);
  EXPECT_TRUE(stopped) << "the stop waited for the sync";
  EXPECT_EQ(SIGINT, run.signal);
  EXPECT_EQ(kBanner + "\n", run.output);
  EXPECT_EQ("", run.errors);
  EXPECT_EQ((std::vector<std::string>{"b.c"}), folder_names(dir.path));
  EXPECT_TRUE(read_file(dir.at("b.c")) == big);
}

// A folder that cannot be synced is named, not the first mask's folder.
TEST(Race, FolderSyncThatFailsNamesItsFolder) {
  ScratchDir dir;
  for (const char* sub : {"one", "two"}) {
    ASSERT_EQ(0, mkdir(dir.at(sub).c_str(), 0755));
    write_file(dir.at(std::string(sub) + "/a.c"), kA);
  }
  ToolOptions options;
  options.preload = true;
  options.env = {"ZANDROVE_FAIL_AT=fsync", "ZANDROVE_FAIL_SKIP=1"};
  ToolRun run = run_tool({"one/*.c", "two/*.c"}, dir.path, options);
  EXPECT_EQ(1, run.status);
  EXPECT_EQ("zandrove: two/: cannot sync the folder: Input/output error\n",
            run.errors);
}

// A dry run beside a run takes no lock: the run, stopped between creating
// its work file and locking it, goes on as if alone.
TEST(Race, DryRunBesideARunTakesNoLock) {
  ScratchDir dir;
  write_file(dir.at("a.c"), kA);
  PausedTool real = start_paused({"*.c"}, dir.path, "flock");
  ASSERT_TRUE(wait_until_paused(&real));
  ASSERT_TRUE(fs::exists(dir.at("a.$$$")));
  std::FILE* trace = std::tmpfile();
  ToolOptions options;
  options.preload = true;
  options.env = {"ZANDROVE_TRACE=1"};
  options.trace = fileno(trace);
  ToolRun dry = run_tool({"-n", "*.c"}, dir.path, options);
  EXPECT_EQ(0, dry.status) << dry.errors;
  EXPECT_EQ("", read_all(fileno(trace))) << "the dry run took a lock";
  std::fclose(trace);
  ToolRun run = resume(&real);
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_EQ(header_for("a.c") + kAOut, without_stamp(read_file(dir.at("a.c"))));
  EXPECT_EQ((std::vector<std::string>{"a.c"}), folder_names(dir.path));
}

// A work file that cannot be removed (the folder made append-only while
// the batch was synced) is named on standard error, and the run fails.
TEST(Race, AWorkFileLeftIsNamed) {
  ScratchDir dir;
  write_file(dir.at("a.c"), kA);
  PausedTool tool = start_paused({"*.c"}, dir.path, "fdatasync");
  ASSERT_TRUE(wait_until_paused(&tool));
  int flags = FS_APPEND_FL;
  UniqueFd folder(open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (ioctl(folder.fd, FS_IOC_SETFLAGS, &flags) != 0) {
    resume(&tool);
    GTEST_SKIP() << "no append-only flag on this file system";
  }
  ToolRun run = resume(&tool);
  flags = 0;
  ioctl(folder.fd, FS_IOC_SETFLAGS, &flags);
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(kBanner + "\na.c: File replace error : a.c\n\n", run.output);
  EXPECT_EQ(
      "zandrove: a.$$$: work file left: cannot remove it: Operation not "
      "permitted\nzandrove: a.c: Operation not permitted\n",
      run.errors);
  EXPECT_EQ(kA, read_file(dir.at("a.c")));
}

// What a take-over judges is what it removes: the leftover is read through
// the descriptor it locked, and the name must still lead to that file when
// it is removed. A user's file moved to the name after the look (here, as
// the lock is taken) stays, whichever of the two is the tool's own.
TEST(Race, ATakeOverRemovesOnlyTheFileItJudged) {
  const struct {
    const char* name;
    const char* left;     // at the name when the run looks
    const char* swapped;  // moved there as the run locks what it found
    const char* why;
  } cases[] = {
      // The leftover it judged is no longer at the name.
      {"notes moved over a leftover", "", "my notes\n",
       "locked by another run"},
      {"a leftover moved over notes", "my notes\n", "",
       "in the way: not a work file of this tool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.at("a.c"), kA);
    write_file(dir.at("a.$$$"), c.left, 0600);
    write_file(dir.at("swap"), c.swapped, 0600);
    // The first lock the run takes is on what it found at a.$$$.
    PausedTool tool = start_paused({"a.c"}, dir.path, "flock");
    ASSERT_TRUE(wait_until_paused(&tool));
    ASSERT_EQ(0, rename(dir.at("swap").c_str(), dir.at("a.$$$").c_str()));
    ToolRun run = resume(&tool);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(kBanner + "\na.c: File open error : a.$$$\n\n", run.output);
    EXPECT_EQ(std::string("zandrove: a.$$$: ") + c.why + "\n", run.errors);
    EXPECT_EQ(c.swapped, read_file(dir.at("a.$$$")));
    EXPECT_EQ(kA, read_file(dir.at("a.c")));
  }
}

}  // namespace
