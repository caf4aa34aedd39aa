// Buffered byte streams over a file descriptor or over memory. The rewriting
// stages read and write only through these records, so the driver decides
// where bytes come from and go to, and every failure is kept in the record
// that met it (like a stdio error flag) for the caller to look at.
#ifndef ZANDROVE_REWRITE_BYTE_STREAM_H_
#define ZANDROVE_REWRITE_BYTE_STREAM_H_
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

constexpr std::size_t IN_CAP = 128 * 1024;   // input bytes buffered at once
constexpr std::size_t OUT_CAP = 128 * 1024;  // output bytes gathered per write
// Bytes of room after the buffer, so that a scan may load 64 at a time.
constexpr std::size_t IN_SLACK = 64;
// A fill makes at least this much room, far more than one line may take.
constexpr std::size_t FILL_MIN_ROOM = 4096;
// Writeback of a large work file is started every this many bytes, so that
// the final sync before its rename finds little left to do.
constexpr std::uint64_t WRITEBACK_STEP = 8u << 20;

struct InStream {
  int fd = -1;                         // the source, unless `mem` is set
  const unsigned char* mem = nullptr;  // an in-memory source instead of `fd`
  std::size_t mem_size = 0;
  std::size_t chunk = IN_CAP;     // most bytes one fill takes from the source
  std::uint64_t next_offset = 0;  // source offset of the byte after buf[end)
  unsigned char buf[IN_CAP + IN_SLACK] = {};
  std::size_t pos = 0;  // buf[pos, end) holds the bytes not yet taken
  std::size_t end = 0;
  bool eof = false;     // the source has no bytes past buf[end)
  bool failed = false;  // a read failed; every later take fails too
};

// Makes `in` read `fd` from its current position (assumed to be offset 0).
void open_input_fd(InStream* in, int fd);
// Makes `in` read `size` bytes at `data`, at most `chunk` of them per fill,
// so tests can put buffer boundaries anywhere. `data` must outlive the use.
void open_input_memory(InStream* in, const unsigned char* data,
                       std::size_t size, std::size_t chunk = IN_CAP);
// Moves the untaken bytes to the front of the buffer and reads more behind
// them. Returns false when nothing new arrived: the source is at its end or a
// read failed (then `failed` is set and stays set).
bool fill_input(InStream* in);
// Goes back to the first byte of the source. The end-of-input state goes with
// the old position; a read failure stays.
void rewind_input(InStream* in);

struct OutStream {
  int fd = -1;                  // the destination, unless `sink` is set
  std::string* sink = nullptr;  // an in-memory destination instead of `fd`
  unsigned char buf[OUT_CAP];
  std::size_t len = 0;        // bytes gathered in buf, not yet written
  std::uint64_t written = 0;  // bytes handed to the destination so far
  std::uint64_t kicked = 0;   // bytes whose writeback has been started
  bool failed = false;        // a write failed; later output is dropped
};

void open_output_fd(OutStream* out, int fd);
void open_output_string(OutStream* out, std::string* sink);
// Writes the gathered bytes out. Returns false once any write has failed.
bool flush_output(OutStream* out);
void put_bytes_slow(OutStream* out, const unsigned char* data, std::size_t n);
void put_spaces_slow(OutStream* out, std::int64_t n);

// A run of spaces to copy indentation from, with room for a block overrun.
constexpr std::size_t SPACE_RUN_LEN = 256;
inline constexpr std::array<unsigned char, SPACE_RUN_LEN + 16> SPACE_RUN = [] {
  std::array<unsigned char, SPACE_RUN_LEN + 16> run{};
  for (unsigned char& c : run) c = ' ';
  return run;
}();

// Copies `n` bytes in blocks of 16, the first `ahead` of them (a multiple of
// 16) without looking at `n`, which spares short copies a branch on their
// length. May read up to max(ahead, n + 15) bytes from `src` and write as many
// to `dst`.
template <std::size_t ahead>
inline unsigned char* copy_blocks(unsigned char* dst, const unsigned char* src,
                                  std::size_t n) {
#ifdef __SSE2__
  for (std::size_t i = 0; i < ahead; i += 16) {
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(dst + i),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
  }
  for (std::size_t i = ahead; i < n; i += 16) {
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(dst + i),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
  }
#else
  std::memcpy(dst, src, n);
#endif
  return dst + n;
}

inline void put_bytes(OutStream* out, const unsigned char* data,
                      std::size_t n) {
  if (n <= OUT_CAP - out->len) {
    std::memcpy(out->buf + out->len, data, n);
    out->len += n;
    return;
  }
  put_bytes_slow(out, data, n);
}

// Writes `n` space bytes; nothing when `n` is 0 or less.
inline void put_spaces(OutStream* out, std::int64_t n) {
  if (n <= 0) return;
  if (n <= static_cast<std::int64_t>(SPACE_RUN_LEN) &&
      static_cast<std::size_t>(n) <= OUT_CAP - out->len) {
    std::memset(out->buf + out->len, ' ', static_cast<std::size_t>(n));
    out->len += static_cast<std::size_t>(n);
    return;
  }
  put_spaces_slow(out, n);
}

// Writes `spaces` space bytes (none when 0 or less), then `n` bytes at
// `data`, which must stay readable for IN_SLACK bytes from its start and 15
// past its end (an InStream's buffer does). The one call per line of the body
// stage.
inline void put_indented(OutStream* out, std::int64_t spaces,
                         const unsigned char* data, std::size_t n) {
  if (spaces <= static_cast<std::int64_t>(SPACE_RUN_LEN) &&
      n + SPACE_RUN_LEN + IN_SLACK <= OUT_CAP - out->len) {
    // Room to spare, so whole blocks may be copied without bounds checks.
    unsigned char* dst = out->buf + out->len;
    dst = copy_blocks<32>(dst, SPACE_RUN.data(),
                          static_cast<std::size_t>(spaces > 0 ? spaces : 0));
    dst = copy_blocks<IN_SLACK>(dst, data, n);
    out->len = static_cast<std::size_t>(dst - out->buf);
    return;
  }
  put_spaces(out, spaces);
  put_bytes(out, data, n);
}

inline void put_text(OutStream* out, const std::string& text) {
  put_bytes(out, reinterpret_cast<const unsigned char*>(text.data()),
            text.size());
}
#endif  // ZANDROVE_REWRITE_BYTE_STREAM_H_
