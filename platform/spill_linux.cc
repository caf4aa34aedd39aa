// Linux: the unnamed temporary file is an O_TMPFILE, or a file removed at
// once where the file system cannot make those.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/spill.h"

namespace {

// The fallback runs only for the errors an unsupported O_TMPFILE gives: EOPNOTSUPP from the file
// system, EISDIR from a kernel that does not know the flag. Other failures, such as a missing
// folder, are returned as they are. mkostemp writes the chosen name into `name`, so unlink removes
// the file just made.
int make_unnamed_file(UniqueFd* file) {
  std::string dir = spill_folder();
  UniqueFd fd(open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
    std::string name = dir + "/zandrove.XXXXXX";
    fd = UniqueFd(mkostemp(name.data(), O_CLOEXEC));
    if (fd.fd >= 0) unlink(name.c_str());
  }
  if (fd.fd < 0) return errno;
  *file = std::move(fd);
  return 0;
}

int write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t done = write(fd, data, n);
    if (done < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno and would loop forever, so it counts as a full disk.
    if (done <= 0) return done < 0 ? errno : ENOSPC;
    data += done;
    n -= static_cast<std::size_t>(done);
  }
  return 0;
}

// Moves the bytes in memory to the end of the file, making it if needed.
bool move_to_file(Spill* spill) {
  if (spill->error != 0) return false;
  if (spill->file.fd < 0) spill->error = make_unnamed_file(&spill->file);
  if (spill->error == 0) {
    spill->error =
        write_all(spill->file.fd, spill->mem.data(), spill->mem.size());
  }
  if (spill->error != 0) return false;
  // Counted only after the whole write succeeded. Writes go on from the descriptor's own offset,
  // which stays at the end because the reads here use pread.
  spill->in_file += spill->mem.size();
  spill->mem.clear();
  return true;
}

}  // namespace

std::string spill_folder() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return dir == nullptr || *dir == '\0' ? "/tmp" : dir;
}

bool spill_append(Spill* spill, const char* data, std::size_t n) {
  if (spill->error != 0) return false;
  // Filling memory exactly to the cap still fits. What memory holds must reach the file before the
  // new bytes do, since the file's bytes come first in the spill's order.
  if (spill->mem.size() + n > spill->memory_cap) {
    if (!move_to_file(spill)) return false;
    // A piece that could never fit in memory goes straight to the file; a smaller one starts the
    // emptied buffer below.
    if (n > spill->memory_cap) {
      spill->error = write_all(spill->file.fd, data, n);
      if (spill->error != 0) return false;
      spill->in_file += n;
      return true;
    }
  }
  // Room for the whole cap at once: the buffer is never copied to grow.
  if (spill->mem.capacity() < spill->memory_cap) {
    spill->mem.reserve(spill->memory_cap);
  }
  spill->mem.append(data, n);
  return true;
}

bool spill_read_all(Spill* spill, int fd) {
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // An earlier failure keeps its errno, and `read_failed` then stays unset.
      if (spill->error == 0) {
        spill->error = errno;
        spill->read_failed = true;
      }
      return false;
    }
    if (n == 0) return spill->error == 0;
    if (!spill_append(spill, chunk.data(), static_cast<std::size_t>(n))) {
      return false;
    }
  }
}

bool spill_settle(Spill* spill) {
  if (spill->error != 0) return false;
  if (spill->file.fd < 0 || spill->mem.empty()) return true;
  return move_to_file(spill);
}

std::uint64_t spill_size(const Spill& spill) {
  return spill.in_file + spill.mem.size();
}

bool spill_append_spill(Spill* to, const Spill& from) {
  if (to->error != 0) return false;
  // Checked before any copying, so a failed `from` adds no bytes to `to`.
  if (from.error != 0) {
    to->error = from.error;
    return false;
  }
  std::vector<char> chunk;
  for (std::uint64_t at = 0; at < from.in_file;) {
    if (chunk.empty()) chunk.resize(64 * 1024);
    std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(chunk.size(), from.in_file - at));
    ssize_t n = pread(from.file.fd, chunk.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // End of file before `in_file` bytes means the file is shorter than counted; with no errno to
    // pass on, that becomes EIO.
    if (n <= 0) {
      to->error = n < 0 ? errno : EIO;
      return false;
    }
    if (!spill_append(to, chunk.data(), static_cast<std::size_t>(n))) {
      return false;
    }
    at += static_cast<std::uint64_t>(n);
  }
  return spill_append(to, from.mem.data(), from.mem.size());
}

int spill_write_to(const Spill& spill, std::uint64_t begin, std::uint64_t end,
                   int fd) {
  if (spill.error != 0) return spill.error;
  // An end past the last byte is cut back, so a range reaching beyond the spill writes what there
  // is.
  end = std::min(end, spill_size(spill));
  std::vector<char> chunk;
  // The file's share of the range comes first. With 56 bytes in the file and 7 in memory, [50, 60)
  // takes 6 bytes here and then bytes 0 to 4 of memory.
  while (begin < end && begin < spill.in_file) {
    if (chunk.empty()) chunk.resize(64 * 1024);
    std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(chunk.size(),
                                std::min(end, spill.in_file) - begin));
    ssize_t n = pread(spill.file.fd, chunk.data(), want,
                      static_cast<off_t>(begin));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    if (int error = write_all(fd, chunk.data(), static_cast<std::size_t>(n))) {
      return error;
    }
    begin += static_cast<std::uint64_t>(n);
  }
  // Here `begin` is at least `in_file`, so the subtractions cannot wrap.
  if (begin < end) {
    std::size_t from = static_cast<std::size_t>(begin - spill.in_file);
    std::size_t to = static_cast<std::size_t>(end - spill.in_file);
    return write_all(fd, spill.mem.data() + from, to - from);
  }
  return 0;
}

void spill_clear(Spill* spill) {
  spill->mem.clear();
  spill->file = UniqueFd();
  // The count goes back to 0 together with the file, as the next file starts empty; clearing
  // `error` lets appends work again.
  spill->in_file = 0;
  spill->error = 0;
}
