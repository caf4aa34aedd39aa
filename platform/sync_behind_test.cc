#include "platform/sync_behind.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace {

// A failure is reported once, to the first finish after it; a sync of a
// file that can be synced reports none; the caller's descriptor may be
// closed while the thread works on its copy.
TEST(SyncBehind, ReportsEachFailureOnceAndOwnsItsCopy) {
  SyncBehind behind;
  const volatile std::sig_atomic_t no_stop = 0;
  EXPECT_EQ(0, finish_sync_behind(&behind, &no_stop)) << "nothing asked yet";

  int pipe_fds[2];
  ASSERT_EQ(0, pipe(pipe_fds));
  sync_behind(&behind, pipe_fds[0]);  // a pipe cannot be synced
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  EXPECT_EQ(EINVAL, finish_sync_behind(&behind, &no_stop));
  EXPECT_EQ(0, finish_sync_behind(&behind, &no_stop)) << "reported twice";

  char name[] = "/tmp/zandrove_sync_XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  unlink(name);
  ASSERT_EQ(5, write(fd, "bytes", 5));
  sync_behind(&behind, fd);
  close(fd);
  EXPECT_EQ(0, finish_sync_behind(&behind, &no_stop));
}

}  // namespace
