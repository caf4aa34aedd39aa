// A folder bound onto another (what `mount --bind` does) for a test: the
// mount goes when the record does, also when the test fails half-way.
// Binding needs root (CAP_SYS_ADMIN); without it `error` says why and the
// test skips.
#ifndef ZANDROVE_TESTS_BIND_MOUNT_H_
#define ZANDROVE_TESTS_BIND_MOUNT_H_
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

struct BindMount {
  std::string target;
  std::string error;  // empty when mounted
  BindMount(const std::string& from, const std::string& to) : target(to) {
    if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      error = std::string("cannot bind a folder (mount --bind needs root): ") +
              std::strerror(errno);
    }
  }
  ~BindMount() {
    // Detached at once, even while a descriptor of the test still holds it.
    if (error.empty()) umount2(target.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
};
#endif  // ZANDROVE_TESTS_BIND_MOUNT_H_
