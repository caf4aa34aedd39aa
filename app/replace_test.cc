#include "app/replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/scratch_dir.h"

namespace {

TEST(OpenWorkFile, TakesOnlyAPlainFileOfItsOwn) {
  const struct {
    const char* name;
    void (*plant)(const ScratchDir&);
    bool opens;
  } cases[] = {
      {"absent: created", [](const ScratchDir&) {}, true},
      {"left over: taken",
       [](const ScratchDir& dir) {
         write_file(dir.at("w.$$$"), "old text\n", 0666);
       },
       true},
      {"symbolic link",
       [](const ScratchDir& dir) {
         symlink(dir.at("target").c_str(), dir.at("w.$$$").c_str());
       },
       false},
      {"hard link",
       [](const ScratchDir& dir) {
         link(dir.at("target").c_str(), dir.at("w.$$$").c_str());
       },
       false},
      {"folder",
       [](const ScratchDir& dir) { mkdir(dir.at("w.$$$").c_str(), 0755); },
       false},
      {"fifo, which must not hang the open",
       [](const ScratchDir& dir) { mkfifo(dir.at("w.$$$").c_str(), 0644); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.at("target"), "precious\n");
    c.plant(dir);
    int fd = open_work_file(dir.at("w.$$$"));
    EXPECT_EQ(c.opens, fd >= 0);
    if (fd >= 0) {
      // Empty and private, whatever was there before.
      struct stat st;
      ASSERT_EQ(0, fstat(fd, &st));
      EXPECT_EQ(0, st.st_size);
      EXPECT_EQ(0600u, st.st_mode & 07777);
      close(fd);
    }
    EXPECT_EQ("precious\n", read_file(dir.at("target")));
  }
}

TEST(OpenWorkFile, OneRunAtATime) {
  ScratchDir dir;
  int first = open_work_file(dir.at("w.$$$"));
  ASSERT_GE(first, 0);
  ASSERT_EQ(5, write(first, "text\n", 5));
  EXPECT_EQ(-1, open_work_file(dir.at("w.$$$")));   // locked
  EXPECT_EQ("text\n", read_file(dir.at("w.$$$")));  // and not cut short
  close(first);
  int again = open_work_file(dir.at("w.$$$"));
  EXPECT_GE(again, 0);
  close(again);
}

TEST(IsReadOnly, MeansNoWriteBitAtAll) {
  EXPECT_TRUE(is_read_only(0444));
  EXPECT_TRUE(is_read_only(0555));
  EXPECT_TRUE(is_read_only(0));
  EXPECT_FALSE(is_read_only(0644));
  EXPECT_FALSE(is_read_only(0400 | 0020));  // group may write
  EXPECT_FALSE(is_read_only(0200));
}

}  // namespace
