/*
 * Checks that a spill gives back the bytes put into it, in order, whether they lie in memory, in
 * the file or in both. Small caps force the file into use with little data, and results are read
 * back through spill_write_to into a scratch file.
 */
#include "platform/spill.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

// What the spill gives back for [begin, end), through a pipe.
std::string read_back(const Spill& spill, std::uint64_t begin,
                      std::uint64_t end) {
  char name[] = "/tmp/zandrove_spill_XXXXXX";
  int fd = mkstemp(name);
  unlink(name);
  EXPECT_EQ(0, spill_write_to(spill, begin, end, fd));
  // The writes moved the offset, so it tells how many bytes arrived.
  std::string all(static_cast<std::size_t>(lseek(fd, 0, SEEK_CUR)), '\0');
  EXPECT_EQ(static_cast<ssize_t>(all.size()), pread(fd, all.data(), all.size(), 0));
  close(fd);
  return all;
}

TEST(Spill, HoldsInMemoryThenInAFile) {
  const struct {
    const char* name;
    std::size_t cap;
    std::size_t pieces;
  } cases[] = {
      {"within the cap: memory only", 1000, 9},
      {"past the cap: a file, then memory", 16, 9},
      {"a piece larger than the cap", 4, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Spill spill;
    spill.memory_cap = c.cap;
    std::string all;
    for (std::size_t i = 0; i < c.pieces; ++i) {
      std::string piece = "piece" + std::to_string(i) + ";";
      all += piece;
      ASSERT_TRUE(spill_append(&spill, piece.data(), piece.size()));
    }
    EXPECT_LE(spill.mem.size(), c.cap);
    // Each piece is 7 bytes: 63 bytes stay under the cap of 1000, while 63 over 16 and 21 over 4
    // need the file.
    EXPECT_EQ(c.cap >= all.size(), spill.file.fd < 0);
    EXPECT_EQ(all.size(), spill_size(spill));
    EXPECT_EQ(all, read_back(spill, 0, all.size()));
    // With three pieces only 21 bytes exist, so both substr and the spill cut the range to 18
    // bytes.
    EXPECT_EQ(all.substr(3, 20), read_back(spill, 3, 23));  // across both
    ASSERT_TRUE(spill_settle(&spill));
    EXPECT_TRUE(spill.file.fd < 0 || spill.mem.empty());
    EXPECT_EQ(all, read_back(spill, 0, all.size()));
    spill_clear(&spill);
    EXPECT_EQ(0u, spill_size(spill));
  }
}

TEST(Spill, ReadsADescriptorToItsEnd) {
  int pipe_fds[2];
  ASSERT_EQ(0, pipe(pipe_fds));
  std::string text(100000, 'x');
  text[5] = '\n';
  // 60000 bytes fit in a Linux pipe's default 64 KiB, so this write does not block though nothing
  // reads yet.
  ASSERT_EQ(static_cast<ssize_t>(text.size() > 60000 ? 60000 : text.size()),
            write(pipe_fds[1], text.data(), 60000));
  // The reader sees the end only once the write end is closed.
  close(pipe_fds[1]);
  Spill spill;
  spill.memory_cap = 1000;
  EXPECT_TRUE(spill_read_all(&spill, pipe_fds[0]));
  close(pipe_fds[0]);
  EXPECT_EQ(text.substr(0, 60000), read_back(spill, 0, 60000));
}

}  // namespace
