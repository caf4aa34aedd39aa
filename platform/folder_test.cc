#include "platform/folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/scratch_dir.h"

namespace {

Folder open_scratch(const ScratchDir& dir) {
  Folder folder;
  EXPECT_EQ(0, open_folder(dir.path, &folder));
  return folder;
}

// create_work_file as a run calls it once its batch is committed.
std::string take_work_file(const Folder& folder, const std::string& name,
                           UniqueFd* work) {
  struct stat status;
  bool taken = false;
  return create_work_file(folder, name, true, work, &status, &taken);
}

TEST(CreateWorkFile, TakesOverOnlyAPlainUnlockedFileOfItsOwn) {
  const struct {
    const char* name;
    void (*plant)(const ScratchDir&);
    const char* why;  // empty: created
  } cases[] = {
      {"absent", [](const ScratchDir&) {}, ""},
      {"left over by a run of ours",
       [](const ScratchDir& dir) {
         write_file(dir.at("w.$$$"), "old text\n", 0666);
       },
       ""},
      {"symbolic link",
       [](const ScratchDir& dir) {
         symlink(dir.at("target").c_str(), dir.at("w.$$$").c_str());
       },
       "in the way: not a regular file"},
      {"hard link",
       [](const ScratchDir& dir) {
         link(dir.at("target").c_str(), dir.at("w.$$$").c_str());
       },
       "in the way: a file with other links"},
      {"folder",
       [](const ScratchDir& dir) { mkdir(dir.at("w.$$$").c_str(), 0755); },
       "in the way: not a regular file"},
      {"fifo, which must not hang anything",
       [](const ScratchDir& dir) { mkfifo(dir.at("w.$$$").c_str(), 0644); },
       "in the way: not a regular file"},
      {"another user's file",
       [](const ScratchDir& dir) {
         write_file(dir.at("w.$$$"), "theirs\n", 0666);
         if (chown(dir.at("w.$$$").c_str(), geteuid() + 1, getegid()) != 0) {
           unlink(dir.at("w.$$$").c_str());
           mkdir(dir.at("w.$$$").c_str(), 0755);  // same refusal, any user
         }
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.at("target"), "precious\n");
    c.plant(dir);
    Folder folder = open_scratch(dir);
    // A descriptor someone opened on the old file before the run.
    UniqueFd earlier(open(dir.at("w.$$$").c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    UniqueFd work;
    std::string why = take_work_file(folder, "w.$$$", &work);
    if (c.why == nullptr) {
      EXPECT_NE("", why);
    } else {
      EXPECT_EQ(c.why, why);
    }
    EXPECT_EQ(why.empty(), work.fd >= 0);
    if (work.fd >= 0) {
      // New, empty and private, and out of reach of the old descriptor.
      struct stat st;
      ASSERT_EQ(0, fstat(work.fd, &st));
      EXPECT_EQ(0, st.st_size);
      EXPECT_EQ(0600u, st.st_mode & 07777);
      ASSERT_EQ(4, write(work.fd, "new\n", 4));
      if (earlier.fd >= 0) {
        char buf[16];
        EXPECT_EQ(9, pread(earlier.fd, buf, sizeof buf, 0));
      }
    }
    EXPECT_EQ("precious\n", read_file(dir.at("target")));
  }
}

TEST(CreateWorkFile, OneRunAtATime) {
  ScratchDir dir;
  Folder folder = open_scratch(dir);
  UniqueFd first;
  ASSERT_EQ("", take_work_file(folder, "w.$$$", &first));
  ASSERT_EQ(5, write(first.fd, "text\n", 5));
  UniqueFd second;
  EXPECT_EQ("locked by another run", take_work_file(folder, "w.$$$", &second));
  EXPECT_EQ("locked by another run", probe_work_file(folder, "w.$$$"));
  EXPECT_EQ("text\n", read_file(dir.at("w.$$$")));  // and not cut short
  first = UniqueFd();
  EXPECT_EQ("", probe_work_file(folder, "w.$$$"));
  EXPECT_EQ("", take_work_file(folder, "w.$$$", &second));
  EXPECT_EQ("", read_file(dir.at("w.$$$")));
}

// File times move in steps of the kernel's clock tick: waits until a file
// written now gets a time after `then`, so that a change shows in the times.
void wait_for_the_clock(const ScratchDir& dir, const timespec& then) {
  for (;;) {
    write_file(dir.at("clock"), "");
    struct stat st;
    ASSERT_EQ(0, stat(dir.at("clock").c_str(), &st));
    if (st.st_mtim.tv_sec != then.tv_sec || st.st_mtim.tv_nsec != then.tv_nsec) {
      break;
    }
    usleep(1000);
  }
  unlink(dir.at("clock").c_str());
}

TEST(CheckReplaceable, TheInputMustBeWritableAndAsItWasRead) {
  const struct {
    const char* name;
    mode_t mode;
    void (*change)(const ScratchDir&);
    const char* why;
  } cases[] = {
      {"unchanged", 0644, [](const ScratchDir&) {}, ""},
      {"no write bit", 0444, [](const ScratchDir&) {}, "read-only"},
      {"written in place, same size", 0644,
       [](const ScratchDir& dir) {
         UniqueFd fd(open(dir.at("a.c").c_str(), O_WRONLY));
         EXPECT_EQ(1, pwrite(fd.fd, "X", 1, 0));
       },
       "changed while being rewritten"},
      {"saved by renaming a new copy over it", 0644,
       [](const ScratchDir& dir) {
         write_file(dir.at("a.new"), "a;\n");
         rename(dir.at("a.new").c_str(), dir.at("a.c").c_str());
       },
       "changed while being rewritten"},
      {"removed", 0644,
       [](const ScratchDir& dir) { unlink(dir.at("a.c").c_str()); },
       "changed while being rewritten"},
      {"given another mode (its change time moves)", 0644,
       [](const ScratchDir& dir) { chmod(dir.at("a.c").c_str(), 0664); },
       "changed while being rewritten"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.at("a.c"), "a;\n", c.mode);
    Folder folder = open_scratch(dir);
    struct stat read;
    ASSERT_EQ(0, stat(dir.at("a.c").c_str(), &read));
    wait_for_the_clock(dir, read.st_ctim);
    c.change(dir);
    EXPECT_EQ(c.why, check_replaceable(folder, "a.c", read));
  }
}

TEST(OpenFolder, StaysWithTheFolderItOpened) {
  ScratchDir dir;
  mkdir(dir.at("proj").c_str(), 0755);
  mkdir(dir.at("other").c_str(), 0755);
  write_file(dir.at("proj/a.c"), "mine\n");
  write_file(dir.at("other/a.c"), "theirs\n");
  Folder folder;
  ASSERT_EQ(0, open_folder(dir.at("proj"), &folder));
  // The folder is moved away and a link put in its place.
  rename(dir.at("proj").c_str(), dir.at("proj.old").c_str());
  symlink(dir.at("other").c_str(), dir.at("proj").c_str());
  UniqueFd input;
  struct stat st;
  ASSERT_EQ("", open_input(folder, "a.c", &input, &st));
  char buf[16];
  EXPECT_EQ(5, read(input.fd, buf, sizeof buf));
  EXPECT_EQ(ENOTDIR, open_folder(dir.at("proj.old/a.c"), &folder));
  EXPECT_EQ(ENOENT, open_folder(dir.at("missing"), &folder));
}

}  // namespace
