// Buffered byte streams over a file descriptor or over memory. The rewriting
// stages read and write only through these records, so the driver decides
// where bytes come from and go to, and every failure is kept in the record
// that met it (like a stdio error flag) for the caller to look at.
#ifndef ZANDROVE_REWRITE_BYTE_STREAM_H_
#define ZANDROVE_REWRITE_BYTE_STREAM_H_
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

struct Comparer;  // rewrite/compare.h
struct Spill;     // platform/spill.h

constexpr std::size_t IN_CAP = 128 * 1024;   // input bytes buffered at once
constexpr std::size_t OUT_CAP = 128 * 1024;  // output bytes gathered per write
// Bytes of room after the buffer, so that a scan may load 64 at a time.
constexpr std::size_t IN_SLACK = 64;
// A fill makes at least this much room, far more than one line may take.
constexpr std::size_t FILL_MIN_ROOM = 4096;

struct InStream {
  int fd = -1;                         // the source, unless `mem` is set
  const unsigned char* mem = nullptr;  // an in-memory source instead of `fd`
  std::size_t mem_size = 0;
  bool positional = false;  // reads `fd` at next_offset, leaving its offset
  std::size_t chunk = IN_CAP;     // most bytes one fill takes from the source
  std::uint64_t next_offset = 0;  // source offset of the byte after buf[end)
  // Left as allocated: a page is taken only once bytes land in it. The
  // IN_SLACK bytes after `end` are kept zero, so what a scan reads past
  // the input is always defined.
  unsigned char buf[IN_CAP + IN_SLACK];
  std::size_t pos = 0;  // buf[pos, end) holds the bytes not yet taken
  std::size_t end = 0;
  bool eof = false;     // the source has no bytes past buf[end)
  bool failed = false;  // a read failed; every later take fails too
  int error = 0;        // errno of that failed read
};

// Makes `in` read `fd` from its current position (assumed to be offset 0).
void open_input_fd(InStream* in, int fd);
// Makes `in` read `fd` from offset 0 by offset (pread), so that another
// stream may read the same descriptor at the same time.
void open_input_positional(InStream* in, int fd);
// Makes `in` read `size` bytes at `data`, at most `chunk` of them per fill,
// so tests can put buffer boundaries anywhere. `data` must outlive the use.
void open_input_memory(InStream* in, const unsigned char* data,
                       std::size_t size, std::size_t chunk = IN_CAP);
// Moves the untaken bytes to the front of the buffer and reads more behind
// them. Returns false when nothing new arrived: the source is at its end or a
// read failed (then `failed` is set and stays set).
bool fill_input(InStream* in);
// The source offset of the next byte to be taken.
inline std::uint64_t input_offset(const InStream* in) {
  return in->next_offset - (in->end - in->pos);
}
// Goes back to the first byte of the source. The end-of-input state goes with
// the old position; a read failure stays.
void rewind_input(InStream* in);
// Goes to byte `offset` of the source, without a read when that byte is
// still in the buffer. Returns false, with `failed` set, when the source
// cannot be repositioned.
bool seek_input(InStream* in, std::uint64_t offset);
// Copies up to `n` bytes of the source from byte `offset` on into `to`,
// leaving `in` as it is: for a source in memory or a file that can be read
// at any offset. Returns how many (0 past the end), or -1 with errno set.
long read_input_at(const InStream* in, std::uint64_t offset,
                   unsigned char* to, std::size_t n);

struct OutStream {
  int fd = -1;                  // the destination, unless one below is set
  std::string* sink = nullptr;  // an in-memory destination instead of `fd`
  // Instead of `fd`: each buffer, as it goes out, is compared with the
  // input it was made from (compare_feed), or held for the caller, or both.
  Comparer* compare = nullptr;
  Spill* hold = nullptr;
  bool discard = false;         // count the bytes, keep none
  unsigned char buf[OUT_CAP];
  std::size_t len = 0;        // bytes gathered in buf, not yet written
  std::uint64_t written = 0;  // bytes handed to the destination so far
  // A writer of many bytes hands control back once `written` reaches this
  // (see rewrite_body); a failed write sets it to 0.
  std::uint64_t pause_at = UINT64_MAX;
  bool failed = false;  // a write failed; later output is dropped
  int error = 0;        // errno of that failed write
};

// Makes `out` write to `fd`, to the end of `sink`, or nowhere (counting
// the bytes only, for a run that must not write).
void open_output_fd(OutStream* out, int fd);
void open_output_string(OutStream* out, std::string* sink);
void open_output_discard(OutStream* out);
// Makes `out` hand its bytes to `compare`, to `hold`, or to both (either may
// be null): a rewrite of any length, even one line of it, is never gathered
// in memory.
void open_output_compared(OutStream* out, Comparer* compare, Spill* hold);
// Writes the gathered bytes out. Returns false once any write has failed.
bool flush_output(OutStream* out);
// put_bytes for a buffer that cannot take `n` more bytes.
void put_bytes_slow(OutStream* out, const unsigned char* data, std::size_t n);

// Appends `n` bytes at `data` to the output.
inline void put_bytes(OutStream* out, const unsigned char* data,
                      std::size_t n) {
  if (n <= OUT_CAP - out->len) {
    std::memcpy(out->buf + out->len, data, n);
    out->len += n;
    return;
  }
  put_bytes_slow(out, data, n);
}


inline void put_text(OutStream* out, const std::string& text) {
  put_bytes(out, reinterpret_cast<const unsigned char*>(text.data()),
            text.size());
}
#endif  // ZANDROVE_REWRITE_BYTE_STREAM_H_
