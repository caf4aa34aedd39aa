// Bytes held for later, in memory up to a bound and past it in an unnamed
// temporary file, so that input or output of any size needs little memory:
// standard input read in full before its rewrite, a rewrite held until it
// has succeeded, a diff held until its file is done, and a hunk of that diff
// held until its line counts are known.
#ifndef ZANDROVE_PLATFORM_SPILL_H_
#define ZANDROVE_PLATFORM_SPILL_H_
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

constexpr std::size_t SPILL_MEMORY = 2u << 20;  // bytes held in memory at most

struct Spill {
  std::size_t memory_cap = SPILL_MEMORY;
  std::string mem;  // the bytes after those in the file
  UniqueFd file;    // unnamed, in $TMPDIR or /tmp; -1 until needed
  std::uint64_t in_file = 0;  // bytes in the file, from its start
  int error = 0;  // errno of the first failure; later appends do nothing
  bool read_failed = false;  // that failure was spill_read_all's read
};

// The folder the unnamed files are made in: $TMPDIR, or /tmp without it.
std::string spill_folder();

// Appends `n` bytes. Once memory would hold more than `memory_cap`, what it
// holds goes to the file. Returns false once anything has failed.
bool spill_append(Spill* spill, const char* data, std::size_t n);
// Appends everything `fd` gives until its end. Returns false on a failed
// read (then `error` is its errno and `read_failed` is set) or a failed
// spill.
bool spill_read_all(Spill* spill, int fd);
// Moves the bytes in memory to the file if there is one, so that either
// the file or memory holds them all. Returns false once anything has failed.
bool spill_settle(Spill* spill);
// How many bytes the spill holds.
std::uint64_t spill_size(const Spill& spill);
// Appends every byte `from` holds; a failure of `from` becomes one of `to`.
// Returns false once anything has failed.
bool spill_append_spill(Spill* to, const Spill& from);
// Writes the bytes [begin, end) to `fd`. Returns 0 or errno.
int spill_write_to(const Spill& spill, std::uint64_t begin, std::uint64_t end,
                   int fd);
// Lets go of every byte, and of the file.
void spill_clear(Spill* spill);
#endif  // ZANDROVE_PLATFORM_SPILL_H_
