#include "platform/folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <string>
#include <vector>

#include "tests/scratch_dir.h"

namespace {

Folder open_scratch(const ScratchDir& dir) {
  Folder folder;
  EXPECT_EQ(0, open_folder(dir.path, &folder));
  return folder;
}

// What a work file of the tool named w.$$$ begins with, as the run gives it.
const std::vector<std::string> kOwnStarts = {"/*  File: w.", "/*  File: w "};

// create_work_file as a run calls it once its batch is committed.
std::string take_work_file(const Folder& folder, const std::string& name,
                           UniqueFd* work,
                           const std::vector<std::string>& own = kOwnStarts) {
  struct stat status;
  bool taken = false;
  return create_work_file(folder, name, &own, work, &status, &taken);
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
         write_file(dir.at("w.$$$"), "/*  File: w.c   Updated: \n", 0666);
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
        char buf[64];
        EXPECT_EQ(26, pread(earlier.fd, buf, sizeof buf, 0));
      }
    }
    EXPECT_EQ("precious\n", read_file(dir.at("target")));
  }
}

// A file at a work file's name is taken over only when its bytes are
// recognisably what the tool writes there: nothing yet, a header naming a
// file of that stem (and any part of a body), or a first part of such a
// header. Anything else is a user's file that happens to have the name.
// The dry run's look agrees, and removes nothing.
TEST(CreateWorkFile, TakesOverOnlyWhatTheToolWrites) {
  const std::string in_the_way = "in the way: not a work file of this tool";
  const struct {
    const char* name;
    std::string bytes;
    bool taken;
  } cases[] = {
      {"empty: killed before the first byte", "", true},
      {"a header and part of a body",
       "/*  File: w.c   Updated:  5-Mar-2024 09:07\r\n"
       "    Re-indented by Zandrove 1.2\r\n"
       "===========================================================*/\r\n"
       "{\n   x;\n   y",
       true},
      {"the header of a name without an extension",
       "/*  File: w   Updated:  5-Mar-2024 09:07\r\n", true},
      {"another extension of the stem", "/*  File: w.tar.gz   Upd", true},
      {"killed a few bytes in", "/*  Fi", true},
      {"killed at the end of the stem", "/*  File: w", true},
      {"one byte", "/", true},
      {"the stem in other case (a disk that folds it)", "/*  File: W.C   U",
       true},
      {"a user's notes", "my notes\n", false},
      {"a longer stem", "/*  File: ww.c   Updated:", false},
      {"another stem", "/*  File: v.c   Updated:", false},
      {"a comment that starts alike", "/*  File handling */\n", false},
      {"a space before it", " /*  File: w.c", false},
      {"no space after the colon", "/*  File:w.c", false},
      {"a zero byte", std::string(1, '\0'), false},
      {"a zero byte after a good start", std::string("/*  F\0le: w.c", 13),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.at("w.$$$"), c.bytes, 0600);
    Folder folder = open_scratch(dir);
    std::string want = c.taken ? "" : in_the_way;
    EXPECT_EQ(want, probe_work_file(folder, "w.$$$", kOwnStarts));
    EXPECT_EQ(c.bytes, read_file(dir.at("w.$$$")));
    UniqueFd work;
    EXPECT_EQ(want, take_work_file(folder, "w.$$$", &work));
    EXPECT_EQ(c.taken ? std::string() : c.bytes, read_file(dir.at("w.$$$")));
    EXPECT_EQ(c.taken, work.fd >= 0);
  }
}

// Letters beyond ASCII compare without case where the locale folds them
// (a disk that folds them shares one work file between Äb.c and äb.c); a
// character cut short by a killed run compares by its bytes.
TEST(CreateWorkFile, LettersBeyondAsciiFoldAsTheLocaleFoldsThem) {
  const std::vector<std::string> own = {"/*  File: \u00e4b.",
                                        "/*  File: \u00e4b "};
  const struct {
    const char* locale;
    const char* bytes;
    bool taken;
  } cases[] = {
      {"C.UTF-8", "/*  File: \u00e4b.c  ", true},
      {"C.UTF-8", "/*  File: \u00c4B.c  ", true},   // of \u00c4b.c
      {"C.UTF-8", "/*  File: \xc3", true},          // cut short
      {"C.UTF-8", "/*  File: \u00e5b.c  ", false},  // another letter
      {"C", "/*  File: \u00e4b.c  ", true},
      {"C", "/*  File: \u00c4B.c  ", false},  // no folding known
  };
  std::string before = std::setlocale(LC_CTYPE, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.bytes);
    if (std::setlocale(LC_CTYPE, c.locale) == nullptr) {
      ADD_FAILURE() << "no locale " << c.locale;
      continue;
    }
    ScratchDir dir;
    write_file(dir.at("w.$$$"), c.bytes, 0600);
    Folder folder = open_scratch(dir);
    UniqueFd work;
    EXPECT_EQ(c.taken ? "" : "in the way: not a work file of this tool",
              take_work_file(folder, "w.$$$", &work, own));
  }
  std::setlocale(LC_CTYPE, before.c_str());
}

TEST(CreateWorkFile, OneRunAtATime) {
  ScratchDir dir;
  Folder folder = open_scratch(dir);
  UniqueFd first;
  ASSERT_EQ("", take_work_file(folder, "w.$$$", &first));
  const std::string text = "/*  File: w.c\n";
  ASSERT_EQ(14, write(first.fd, text.data(), text.size()));
  UniqueFd second;
  EXPECT_EQ("locked by another run", take_work_file(folder, "w.$$$", &second));
  EXPECT_EQ("locked by another run",
            probe_work_file(folder, "w.$$$", kOwnStarts));
  EXPECT_EQ(text, read_file(dir.at("w.$$$")));  // and not cut short
  first = UniqueFd();
  EXPECT_EQ("", probe_work_file(folder, "w.$$$", kOwnStarts));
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
