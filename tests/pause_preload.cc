// Loaded into the tool with LD_PRELOAD by the race tests. It can stop the
// tool at one chosen call, so that a test acts at exactly that moment, and
// it can log the calls that make files durable or switch names.
//   ZANDROVE_PAUSE_AT    renameat, rename, fdatasync, fsync, syncfs or
//                        flock, or several of them, comma-separated,
//                        counted together
//   ZANDROVE_PAUSE_SKIP  how many such calls go by before the pause (0)
//   fd 10 (written)      one byte when the tool has stopped at the call
//   fd 11 (read)         one byte lets it go on, into the real call
//   ZANDROVE_TRACE       when set, fd 12 gets one line per call made
//   ZANDROVE_FAIL_AT     fdatasync or fsync: such calls fail with EIO;
//                        tmpfile: an unnamed file cannot be made here
//   ZANDROVE_FAIL_SKIP   how many of them succeed first (0)
//   ZANDROVE_FAIL_COUNT  how many fail after those (all)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int READY_FD = 10;
constexpr int GO_FD = 11;
constexpr int TRACE_FD = 12;

void trace(const char* line) {
  // Without the setting, fd 12 may well be one of the tool's own files.
  if (std::getenv("ZANDROVE_TRACE") == nullptr) return;
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%s\n", line);
  if (write(TRACE_FD, buf, static_cast<std::size_t>(n)) < 0) return;
}

void maybe_pause(const char* call) {
  static int seen = 0;
  const char* at = std::getenv("ZANDROVE_PAUSE_AT");
  if (at == nullptr) return;
  std::string calls = std::string(",") + at + ",";
  if (calls.find(std::string(",") + call + ",") == std::string::npos) return;
  const char* skip = std::getenv("ZANDROVE_PAUSE_SKIP");
  if (seen++ != (skip != nullptr ? std::atoi(skip) : 0)) return;
  char byte = 'p';
  if (write(READY_FD, &byte, 1) != 1) return;
  while (read(GO_FD, &byte, 1) < 0) {
  }
}

// Whether this call of `call` is to fail.
bool fails(const char* call) {
  static int seen = 0;
  const char* fail = std::getenv("ZANDROVE_FAIL_AT");
  if (fail == nullptr || std::strcmp(fail, call) != 0) return false;
  const char* skip = std::getenv("ZANDROVE_FAIL_SKIP");
  const char* count = std::getenv("ZANDROVE_FAIL_COUNT");
  int first = skip != nullptr ? std::atoi(skip) : 0;
  int nth = seen++;
  return nth >= first && (count == nullptr || nth < first + std::atoi(count));
}

template <typename Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  trace("renameat");
  maybe_pause("renameat");
  return real<int (*)(int, const char*, int, const char*)>("renameat")(
      from_dir, from, to_dir, to);
}

int rename(const char* from, const char* to) {
  trace("rename");
  maybe_pause("rename");
  return real<int (*)(const char*, const char*)>("rename")(from, to);
}

int fdatasync(int fd) {
  trace("fdatasync");
  maybe_pause("fdatasync");
  if (fails("fdatasync")) {
    errno = EIO;
    return -1;
  }
  return real<int (*)(int)>("fdatasync")(fd);
}

int fsync(int fd) {
  struct stat st;
  trace(fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? "fsync folder" : "fsync");
  maybe_pause("fsync");
  if (fails("fsync")) {
    errno = EIO;
    return -1;
  }
  return real<int (*)(int)>("fsync")(fd);
}

int openat(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, unsigned));
    va_end(args);
  }
  if ((flags & O_TMPFILE) == O_TMPFILE && fails("tmpfile")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return real<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags,
                                                           mode);
}

// The call shares its name with fcntl.h's record of the same name.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
int flock(int fd, int operation) {
  trace("flock");
  maybe_pause("flock");
  return real<int (*)(int, int)>("flock")(fd, operation);
}
#pragma GCC diagnostic pop

int syncfs(int fd) {
  trace("syncfs");
  maybe_pause("syncfs");
  return real<int (*)(int)>("syncfs")(fd);
}

}  // extern "C"
