/*
 * Checks the buffered streams from both ends: bytes put into an OutStream must reach a string, be
 * counted when discarded, or fail against a descriptor, and bytes filled into an InStream must
 * match their source. Each test opens a stream first, then drives it and reads its fields
 * directly, since failures are kept in the stream itself.
 */
#include "rewrite/byte_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

namespace {

// Since 7 is odd, the values repeat only every 256 bytes (index 37 gives 259, stored as 3), so
// lost or shifted bytes show up in a comparison.
std::string pattern_bytes(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7);
  return bytes;
}

const unsigned char* as_bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(OutStream, KeepsEveryByteAcrossItsBuffer) {
  // Small pieces, then one larger than the whole buffer.
  const std::string small = pattern_bytes(1000);
  const std::string large = pattern_bytes(OUT_CAP + 123);
  auto out = std::make_unique<OutStream>();
  std::string sink;
  open_output_string(out.get(), &sink);
  std::string want;
  for (int i = 0; i < 200; ++i) {
    put_bytes(out.get(), as_bytes(small), small.size());
    want += small;
  }
  put_bytes(out.get(), as_bytes(large), large.size());
  want += large;
  ASSERT_TRUE(flush_output(out.get()));
  EXPECT_EQ(want, sink);
  EXPECT_EQ(want.size(), out->written);

  // Discarding counts the same bytes and keeps none.
  open_output_discard(out.get());
  put_bytes(out.get(), as_bytes(large), large.size());
  ASSERT_TRUE(flush_output(out.get()));
  // The count starts again at each open: the bytes written to the string before are not in it.
  EXPECT_EQ(large.size(), out->written);
}

TEST(OutStream, AFailedWriteIsKeptWithItsReason) {
  // On Linux this device opens normally but refuses every write with ENOSPC.
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  auto out = std::make_unique<OutStream>();
  open_output_fd(out.get(), full);
  put_bytes(out.get(), as_bytes("abc"), 3);
  EXPECT_FALSE(flush_output(out.get()));
  EXPECT_TRUE(out->failed);
  EXPECT_EQ(ENOSPC, out->error);
  // Zero makes the check `written >= pause_at` in rewrite_code_lines true for any count; `failed`
  // then tells a failure from a pause.
  EXPECT_EQ(0u, out->pause_at);  // so that a writer stops at its next look
  put_bytes(out.get(), as_bytes("def"), 3);
  EXPECT_FALSE(flush_output(out.get()));
  close(full);
}

TEST(InStream, FillsInChunksAndGoesBackToTheStart) {
  const std::string source = pattern_bytes(10000);
  auto in = std::make_unique<InStream>();
  open_input_memory(in.get(), as_bytes(source), source.size(), 7);
  std::string taken;
  while (fill_input(in.get())) {
    taken.append(reinterpret_cast<const char*>(in->buf + in->pos),
                 in->end - in->pos);
    // The reader marks bytes as taken by moving `pos`; without this the next pass would append
    // them again.
    in->pos = in->end;
  }
  EXPECT_EQ(source, taken);
  EXPECT_TRUE(in->eof);
  EXPECT_FALSE(in->failed);
  // Still buffered from the start: going back needs no read.
  rewind_input(in.get());
  EXPECT_EQ(0u, in->pos);
  EXPECT_EQ(source, std::string(reinterpret_cast<const char*>(in->buf),
                                in->end));
}

TEST(InStream, AFailedReadIsKeptWithItsReason) {
  // A valid descriptor without read access, so reading it gives EBADF.
  int write_only = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(write_only, 0);
  auto in = std::make_unique<InStream>();
  open_input_fd(in.get(), write_only);
  EXPECT_FALSE(fill_input(in.get()));
  EXPECT_TRUE(in->failed);
  EXPECT_EQ(EBADF, in->error);
  EXPECT_FALSE(fill_input(in.get()));  // sticky
  close(write_only);
}

}  // namespace
