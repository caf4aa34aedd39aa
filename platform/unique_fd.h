// One open descriptor, closed when its owner goes out of scope.
#ifndef ZANDROVE_PLATFORM_UNIQUE_FD_H_
#define ZANDROVE_PLATFORM_UNIQUE_FD_H_
#include <unistd.h>

#include <utility>

struct UniqueFd {
  int fd = -1;
  UniqueFd() = default;
  explicit UniqueFd(int f) : fd(f) {}
  UniqueFd(UniqueFd&& other) noexcept : fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd >= 0) close(fd);
  }
  // Hands the descriptor over; this one no longer closes it.
  int release() { return std::exchange(fd, -1); }
};
#endif  // ZANDROVE_PLATFORM_UNIQUE_FD_H_
