#include "rewrite/reindent.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "rewrite/line_copy.h"
#include "rewrite/line_reader.h"
#include "rewrite/long_line.h"

namespace {

struct LineScan {
  std::size_t len;     // bytes through the line feed; 0 when there is none
  std::int64_t semis;  // ";", "{" and "}" before the line feed, or among
  std::int64_t opens;  // all the bytes scanned when there is none
  std::int64_t closes;
};

// One bit per byte of a 64-byte step of the input, bit i for byte i.
struct StepMasks {
  std::uint64_t feeds;
  std::uint64_t semis;
  std::uint64_t opens;
  std::uint64_t closes;
};

// Bytes one step of the SSE2 and AVX2 scans looks at: most lines take one
// step, with no branch on where their line feed is. The loads may reach up
// to SCAN_STEP - 1 bytes past the limit, which the stream's buffer leaves
// room for (IN_SLACK).
constexpr std::size_t SCAN_STEP = 64;
static_assert(SCAN_STEP <= IN_SLACK);

// Adds the counts of one step of `left` valid bytes (any beyond are ignored)
// to `scan`, up to the first line feed. Returns the bytes through that line
// feed, or 0 when the valid bytes hold none.
template <ScanLevel L>
[[gnu::always_inline]] inline std::size_t count_step(StepMasks m,
                                                     std::size_t left,
                                                     LineScan* scan) {
  std::uint64_t valid =
      left >= SCAN_STEP ? ~std::uint64_t{0} : (std::uint64_t{1} << left) - 1;
  std::uint64_t feeds = m.feeds & valid;
  // The bits below the first line feed, or every valid one.
  std::uint64_t keep = feeds != 0 ? (feeds & (0 - feeds)) - 1 : valid;
  scan->semis += bits_set<L>(m.semis & keep);
  scan->opens += bits_set<L>(m.opens & keep);
  scan->closes += bits_set<L>(m.closes & keep);
  return feeds != 0 ? static_cast<std::size_t>(std::countr_zero(feeds)) + 1 : 0;
}

// Looks for the line feed among the first `limit` bytes at `p` and counts
// the bytes that matter on the way: for the lines rewrite_whole_lines
// leaves (at the end of the buffered input, or long), and for every line at
// the plain level. Where a line ends (a line feed within READ_CAP
// positions, else the cap or the end of input) is the rule read_line
// states; rewrite_body applies it here and in rewrite_whole_lines without
// copying the line, and tests/reference.cc holds the plain form they are
// all checked against (also by the fuzzer): change them together.
template <ScanLevel L>
LineScan scan_line(const unsigned char* p, std::size_t limit);

// The index of the first byte of `line` that is neither a space nor a tab;
// `len` when there is none.
template <ScanLevel L>
std::size_t skip_blanks(const unsigned char* line, std::size_t len);

template <>
[[gnu::always_inline]] inline LineScan scan_line<ScanLevel::kPlain>(
    const unsigned char* p, std::size_t limit) {
  LineScan scan{0, 0, 0, 0};
  for (std::size_t i = 0; i < limit; ++i) {
    unsigned char byte = p[i];
    if (byte == '\n') {
      scan.len = i + 1;
      return scan;
    }
    scan.semis += byte == ';';
    scan.opens += byte == '{';
    scan.closes += byte == '}';
  }
  return scan;
}

template <>
[[gnu::always_inline]] inline std::size_t skip_blanks<ScanLevel::kPlain>(
    const unsigned char* line, std::size_t len) {
  std::size_t first = 0;
  while (first < len && (line[first] == ' ' || line[first] == '\t')) ++first;
  return first;
}

#ifdef ZANDROVE_SSE2
// The bytes of `v` equal to `byte`, one bit each.
[[gnu::always_inline]] inline std::uint64_t equal_bits(__m128i v, char byte) {
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(byte))));
}

template <>
[[gnu::always_inline]] inline LineScan scan_line<ScanLevel::kSse2>(
    const unsigned char* p, std::size_t limit) {
  LineScan scan{0, 0, 0, 0};
  for (std::size_t i = 0; i < limit; i += SCAN_STEP) {
    StepMasks m{0, 0, 0, 0};
    for (std::size_t k = 0; k < SCAN_STEP; k += SIMD_BLOCK) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + k));
      m.feeds |= equal_bits(v, '\n') << k;
      m.semis |= equal_bits(v, ';') << k;
      m.opens |= equal_bits(v, '{') << k;
      m.closes |= equal_bits(v, '}') << k;
    }
    scan.len = count_step<ScanLevel::kSse2>(m, limit - i, &scan);
    if (scan.len != 0) {
      scan.len += i;
      return scan;
    }
  }
  return scan;
}

template <>
[[gnu::always_inline]] inline std::size_t skip_blanks<ScanLevel::kSse2>(
    const unsigned char* line, std::size_t len) {
  // Most lines start with fewer than SIMD_BLOCK blanks: one look settles
  // them.
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line));
  std::size_t first = static_cast<std::size_t>(
      std::countr_one(equal_bits(v, ' ') | equal_bits(v, '\t')));
  // Bytes past `len` may be blanks left from earlier input: they never count.
  if (first < SIMD_BLOCK || first >= len) return std::min(first, len);
  return first + skip_blanks<ScanLevel::kPlain>(line + first, len - first);
}
#endif

#ifdef ZANDROVE_AVX2
constexpr std::size_t AVX2_BLOCK = 32;  // bytes one AVX2 load moves

AVX2_TARGET inline std::uint64_t equal_bits_avx2(__m256i v, char byte) {
  return static_cast<unsigned>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(byte))));
}

template <>
AVX2_TARGET inline LineScan scan_line<ScanLevel::kAvx2>(const unsigned char* p,
                                                        std::size_t limit) {
  LineScan scan{0, 0, 0, 0};
  for (std::size_t i = 0; i < limit; i += SCAN_STEP) {
    __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    __m256i hi = _mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(p + i + AVX2_BLOCK));
    StepMasks m{
        equal_bits_avx2(lo, '\n') | equal_bits_avx2(hi, '\n') << AVX2_BLOCK,
        equal_bits_avx2(lo, ';') | equal_bits_avx2(hi, ';') << AVX2_BLOCK,
        equal_bits_avx2(lo, '{') | equal_bits_avx2(hi, '{') << AVX2_BLOCK,
        equal_bits_avx2(lo, '}') | equal_bits_avx2(hi, '}') << AVX2_BLOCK};
    scan.len = count_step<ScanLevel::kAvx2>(m, limit - i, &scan);
    if (scan.len != 0) {
      scan.len += i;
      return scan;
    }
  }
  return scan;
}

template <>
AVX2_TARGET inline std::size_t skip_blanks<ScanLevel::kAvx2>(
    const unsigned char* line, std::size_t len) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line));
  std::size_t first = static_cast<std::size_t>(
      std::countr_one(equal_bits_avx2(v, ' ') | equal_bits_avx2(v, '\t')));
  // Bytes past `len` may be blanks left from earlier input: they never count.
  if (first < AVX2_BLOCK || first >= len) return std::min(first, len);
  return first + skip_blanks<ScanLevel::kPlain>(line + first, len - first);
}
#endif

// One bit per byte of a 64-byte block: its line feeds, semicolons, opening
// and closing braces.
struct BlockMasks {
  std::uint64_t feeds;
  std::uint64_t semis;
  std::uint64_t opens;
  std::uint64_t closes;
};

template <ScanLevel L>
BlockMasks block_masks(const unsigned char* p);

#ifdef ZANDROVE_SSE2
template <>
[[gnu::always_inline]] inline BlockMasks block_masks<ScanLevel::kSse2>(
    const unsigned char* p) {
  BlockMasks m{0, 0, 0, 0};
  for (std::size_t k = 0; k < SCAN_STEP; k += SIMD_BLOCK) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    m.feeds |= equal_bits(v, '\n') << k;
    m.semis |= equal_bits(v, ';') << k;
    m.opens |= equal_bits(v, '{') << k;
    m.closes |= equal_bits(v, '}') << k;
  }
  return m;
}
#endif

#ifdef ZANDROVE_AVX2
template <>
AVX2_TARGET inline BlockMasks block_masks<ScanLevel::kAvx2>(
    const unsigned char* p) {
  __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i hi =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + AVX2_BLOCK));
  return {equal_bits_avx2(lo, '\n') | equal_bits_avx2(hi, '\n') << AVX2_BLOCK,
          equal_bits_avx2(lo, ';') | equal_bits_avx2(hi, ';') << AVX2_BLOCK,
          equal_bits_avx2(lo, '{') | equal_bits_avx2(hi, '{') << AVX2_BLOCK,
          equal_bits_avx2(lo, '}') | equal_bits_avx2(hi, '}') << AVX2_BLOCK};
}
#endif

// Rewrites the lines from `in->pos` on that end within whole 64-byte blocks
// of the buffered input, each block scanned once for all the lines in it;
// counts and depths come from the blocks' masks by popcounts. Stops at the
// start of a line that may need more care (it runs past the buffered
// blocks, or takes LINE_LIMIT positions or more) and after a line that
// brought `out` to its pause. Returns whether it wrote any line.
template <ScanLevel L>
[[gnu::always_inline]] inline bool rewrite_whole_lines(InStream* in,
                                                       OutStream* out,
                                                       RunState* state) {
  const unsigned char* buf = in->buf;
  const std::size_t end = in->end;
  std::size_t start = in->pos;  // the first byte of the current line
  std::size_t block = start;    // the first byte of the current block
  // A block is taken only when a whole step of bytes follows it, so that a
  // line's first 2 * SCAN_STEP bytes can be copied without a look at its
  // length: the copy reads at most IN_SLACK bytes past the end.
  if (end - block < 2 * SCAN_STEP) return false;
  const std::int64_t step = state->indent_step;
  const std::int64_t indent = state->indent;
  // Counts from in->pos up to the current block, and up to the current line.
  std::int64_t semis_before = 0, opens_before = 0, closes_before = 0;
  std::int64_t semis = 0, opens = 0, closes = 0;
  BlockMasks m = block_masks<L>(buf + block);
  for (;;) {
    if (m.feeds == 0) {  // the lines that end in this block are written
      semis_before += bits_set<L>(m.semis);
      opens_before += bits_set<L>(m.opens);
      closes_before += bits_set<L>(m.closes);
      block += SCAN_STEP;
      if (end - block < 2 * SCAN_STEP || block - start >= LINE_LIMIT) break;
      m = block_masks<L>(buf + block);
      continue;
    }
    // The bits of the block up to and including its next line feed.
    std::uint64_t through = m.feeds ^ (m.feeds - 1);
    std::size_t next =
        block + static_cast<std::size_t>(std::countr_zero(m.feeds)) + 1;
    std::size_t len = next - start;
    if (len >= LINE_LIMIT) break;
    m.feeds &= m.feeds - 1;
    // A "}" moves its own line out; a "{" moves only the lines after it in.
    std::int64_t line_closes = closes_before + bits_set<L>(m.closes & through);
    std::int64_t spaces = indent + (opens - line_closes) * step;
    semis = semis_before + bits_set<L>(m.semis & through);
    opens = opens_before + bits_set<L>(m.opens & through);
    closes = line_closes;
    const unsigned char* line = buf + start;
    std::size_t first = skip_blanks<L>(line, len);
    // Preprocessor lines go to the margin.
    put_indented<L, 2 * SCAN_STEP>(out, line[first] != '#' ? spaces : 0,
                                   line + first, len - first);
    start = next;
    if (out->written >= out->pause_at) break;
  }
  bool wrote = start != in->pos;
  in->pos = start;
  state->statement_count += semis + opens;
  state->indent = indent + (opens - closes) * step;
  return wrote;
}

// Writes one line, `scan.len` bytes including its line feed if it has one.
template <ScanLevel L>
[[gnu::always_inline]] inline void rewrite_line(const unsigned char* line,
                                                const LineScan& scan,
                                                OutStream* out,
                                                RunState* state) {
  std::size_t len = scan.len;
  state->statement_count += scan.semis + scan.opens;
  // A "}" moves its own line out; a "{" moves only the lines after it in.
  std::int64_t indent = state->indent - scan.closes * state->indent_step;
  state->pending_opens = scan.opens;

  std::size_t first = skip_blanks<L>(line, len);
  // Preprocessor lines go to the margin. A line of blanks alone still gets
  // the indentation, also when it is the last one and has no line feed.
  std::int64_t spaces = first == len || line[first] != '#' ? indent : 0;
  put_indented<L>(out, spaces, line + first, len - first);
  state->indent = indent + state->pending_opens * state->indent_step;
  state->pending_opens = 0;
}

enum class LongLineEnd { kMore, kLast, kReadFailed };

// A line of LINE_LIMIT positions or more, taken whole (--long-lines), by the
// same rule as every other line. Rare enough for the plain scan.
LongLineEnd rewrite_long_line(InStream* in, OutStream* out, RunState* state) {
  WholeLine whole = gather_line(in);
  if (whole.fits) {
    const unsigned char* line = in->buf + in->pos;
    LineScan scan = scan_line<ScanLevel::kPlain>(line, whole.len);
    scan.len = whole.len;
    bool last = line[whole.len - 1] != '\n';
    rewrite_line<ScanLevel::kPlain>(line, scan, out, state);
    in->pos += whole.len;
    return last ? LongLineEnd::kLast : LongLineEnd::kMore;
  }
  if (in->failed) return LongLineEnd::kReadFailed;
  // Longer than the buffer: count it a bufferful at a time, then read it
  // again to copy it behind its indentation.
  std::uint64_t start = in->next_offset - (in->end - in->pos);
  std::uint64_t len = 0, first = 0;
  std::int64_t semis = 0, opens = 0, closes = 0;
  bool in_blanks = true, hash = false, last;
  for (;;) {
    const unsigned char* bytes = in->buf + in->pos;
    std::size_t n = in->end - in->pos;
    LineScan scan = scan_line<ScanLevel::kPlain>(bytes, n);
    std::size_t used = scan.len != 0 ? scan.len : n;
    if (in_blanks) {
      std::size_t k = skip_blanks<ScanLevel::kPlain>(bytes, used);
      first += k;
      if (k < used) {
        in_blanks = false;
        hash = bytes[k] == '#';
      }
    }
    semis += scan.semis;
    opens += scan.opens;
    closes += scan.closes;
    len += used;
    in->pos += used;
    if (scan.len != 0) {
      last = false;
      break;
    }
    if (!fill_input(in)) {
      if (in->failed) return LongLineEnd::kReadFailed;
      last = true;
      break;
    }
  }
  std::int64_t indent = state->indent - closes * state->indent_step;
  if (!write_line_again(in, out, start, first, len, hash ? 0 : indent, 0,
                        nullptr)) {
    return LongLineEnd::kReadFailed;
  }
  state->statement_count += semis + opens;
  state->indent = indent + opens * state->indent_step;
  return last ? LongLineEnd::kLast : LongLineEnd::kMore;
}

// rewrite_body at scan level L.
template <ScanLevel L>
[[gnu::always_inline]] inline BodyEnd rewrite_lines(InStream* in,
                                                    OutStream* out,
                                                    RunState* state) {
  for (;;) {
    if constexpr (L != ScanLevel::kPlain) {
      if (rewrite_whole_lines<L>(in, out, state) &&
          out->written >= out->pause_at) {
        return out->failed ? BodyEnd::kWriteFailed : BodyEnd::kPaused;
      }
    }
    // Look for the line feed within the positions one read may take; load
    // more only when the buffer ends first.
    std::size_t avail = in->end - in->pos;
    const unsigned char* line = in->buf + in->pos;
    LineScan scan = scan_line<L>(line, std::min<std::size_t>(avail, READ_CAP));
    if (scan.len == 0 && avail < READ_CAP) {
      if (fill_input(in)) continue;
      line = in->buf + in->pos;  // the fill may have moved the bytes
    }

    int count;  // positions read_line would take
    if (scan.len != 0) {
      count = static_cast<int>(scan.len);
    } else if (avail >= READ_CAP || in->failed) {
      // A failed take never ends a line, so the read runs to its cap.
      count = READ_CAP;
    } else {
      if (avail == 0) return BodyEnd::kInputDone;
      scan.len = avail;  // the last line, without a line feed
      count = static_cast<int>(avail) + 1;  // the end marker's position
    }
    if (count >= LINE_LIMIT) {
      if (!state->long_lines || in->failed) return BodyEnd::kLineTooLong;
      // A path of its own, so that the common lines above keep theirs.
      LongLineEnd long_end = rewrite_long_line(in, out, state);
      if (long_end == LongLineEnd::kReadFailed) return BodyEnd::kLineTooLong;
      if (long_end == LongLineEnd::kLast) {
        return out->failed ? BodyEnd::kWriteFailed : BodyEnd::kInputDone;
      }
      if (out->written >= out->pause_at) {
        return out->failed ? BodyEnd::kWriteFailed : BodyEnd::kPaused;
      }
      continue;
    }

    bool last = line[scan.len - 1] != '\n';
    rewrite_line<L>(line, scan, out, state);
    in->pos += scan.len;
    if (last) return out->failed ? BodyEnd::kWriteFailed : BodyEnd::kInputDone;
    // One comparison per line covers both a failed write and a pause.
    if (out->written >= out->pause_at) {
      return out->failed ? BodyEnd::kWriteFailed : BodyEnd::kPaused;
    }
  }
}

// One function per level, each with the whole loop inlined, so that a line
// costs no call to choose its level.
BodyEnd rewrite_body_plain(InStream* in, OutStream* out, RunState* state) {
  return rewrite_lines<ScanLevel::kPlain>(in, out, state);
}
#ifdef ZANDROVE_SSE2
BodyEnd rewrite_body_sse2(InStream* in, OutStream* out, RunState* state) {
  return rewrite_lines<ScanLevel::kSse2>(in, out, state);
}
#endif
#ifdef ZANDROVE_AVX2
AVX2_TARGET BodyEnd rewrite_body_avx2(InStream* in, OutStream* out,
                                      RunState* state) {
  return rewrite_lines<ScanLevel::kAvx2>(in, out, state);
}
#endif

ScanLevel detect_scan_level() {
#ifdef ZANDROVE_AVX2
  // Also from a static initializer, before the runtime has looked.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
      __builtin_cpu_supports("bmi")) {
    return ScanLevel::kAvx2;
  }
#endif
#ifdef ZANDROVE_SSE2
  return ScanLevel::kSse2;
#else
  return ScanLevel::kPlain;
#endif
}

const ScanLevel best_level = detect_scan_level();
ScanLevel scan_level = best_level;

}  // namespace

ScanLevel current_scan_level() { return scan_level; }

const char* scan_level_name(ScanLevel level) {
  switch (level) {
    case ScanLevel::kPlain:
      return "plain";
    case ScanLevel::kSse2:
      return "sse2";
    case ScanLevel::kAvx2:
      return "avx2";
  }
  return "?";
}

ScanLevel best_scan_level() { return best_level; }

ScanLevel set_scan_level(ScanLevel level) {
  scan_level = std::min(level, best_level);
  return scan_level;
}

BodyEnd rewrite_body(InStream* in, OutStream* out, RunState* state) {
  switch (scan_level) {
#ifdef ZANDROVE_AVX2
    case ScanLevel::kAvx2:
      return rewrite_body_avx2(in, out, state);
#endif
#ifdef ZANDROVE_SSE2
    case ScanLevel::kSse2:
      return rewrite_body_sse2(in, out, state);
#endif
    default:
      return rewrite_body_plain(in, out, state);
  }
}
