#include "rewrite/reindent.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "rewrite/line_copy.h"
#include "rewrite/line_reader.h"
#include "rewrite/long_line.h"

namespace {

// Bits set in a mask, without a library call on machines that lack a
// popcount instruction.
inline std::int64_t bits_set(std::uint64_t mask) {
#ifdef __POPCNT__
  return std::popcount(mask);
#else
  mask = mask - ((mask >> 1) & 0x5555555555555555u);
  mask = (mask & 0x3333333333333333u) + ((mask >> 2) & 0x3333333333333333u);
  mask = (mask + (mask >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<std::int64_t>((mask * 0x0101010101010101u) >> 56);
#endif
}

struct LineScan {
  std::size_t len;     // bytes through the line feed; 0 when there is none
  std::int64_t semis;  // ";", "{" and "}" before the line feed, or among
  std::int64_t opens;  // all the bytes scanned when there is none
  std::int64_t closes;
};

// Looks for the line feed among the first `limit` bytes at `p` and counts
// the bytes that matter on the way. This is the hot loop of the tool.
// Where a line ends (a line feed within READ_CAP positions, else the cap or
// the end of input) is the rule read_line states; rewrite_body applies it
// here without copying the line, and tests/reference.cc holds the plain
// form both are checked against (also by the fuzzer): change all three.
LineScan scan_line(const unsigned char* p, std::size_t limit) {
  LineScan scan{0, 0, 0, 0};
#ifdef ZANDROVE_SSE2
  // SCAN_STEP bytes at a time, so that most lines take one pass with no
  // branch on where their line feed is. The loads may reach up to
  // SCAN_STEP - 1 bytes past `limit`, which the stream's buffer leaves room
  // for (IN_SLACK). One bit per byte of a step fills a 64-bit mask.
  constexpr std::size_t SCAN_STEP = 64;
  static_assert(SCAN_STEP <= IN_SLACK && SCAN_STEP % SIMD_BLOCK == 0);
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i semi = _mm_set1_epi8(';');
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  for (std::size_t i = 0; i < limit; i += SCAN_STEP) {
    std::uint64_t feeds = 0, semis = 0, opens = 0, closes = 0;
    for (std::size_t k = 0; k < SCAN_STEP / SIMD_BLOCK; ++k) {
      __m128i v = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(p + i + SIMD_BLOCK * k));
      auto mask = [v, k](__m128i byte) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(
                   _mm_movemask_epi8(_mm_cmpeq_epi8(v, byte))))
               << (SIMD_BLOCK * k);
      };
      feeds |= mask(feed);
      semis |= mask(semi);
      opens |= mask(open);
      closes |= mask(close);
    }
    std::uint64_t valid = limit - i >= SCAN_STEP
                              ? ~std::uint64_t{0}
                              : (std::uint64_t{1} << (limit - i)) - 1;
    feeds &= valid;
    std::uint64_t keep = feeds != 0 ? (feeds & (0 - feeds)) - 1 : valid;
    scan.semis += bits_set(semis & keep);
    scan.opens += bits_set(opens & keep);
    scan.closes += bits_set(closes & keep);
    if (feeds != 0) {
      scan.len = i + static_cast<std::size_t>(std::countr_zero(feeds)) + 1;
      return scan;
    }
  }
#else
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
#endif
  return scan;
}

// The index of the first byte of `line` that is neither a space nor a tab;
// `len` when there is none.
std::size_t skip_blanks(const unsigned char* line, std::size_t len) {
  std::size_t first = 0;
#ifdef ZANDROVE_SSE2
  // Most lines start with fewer than SIMD_BLOCK blanks: one look settles
  // them.
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line));
  unsigned blanks =
      _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
  first = static_cast<std::size_t>(std::countr_one(blanks));
  // Bytes past `len` may be blanks left from earlier input: they never count.
  if (first < SIMD_BLOCK || first >= len) return std::min(first, len);
#endif
  while (first < len && (line[first] == ' ' || line[first] == '\t')) ++first;
  return first;
}

// Writes one line, `scan.len` bytes including its line feed if it has one.
void rewrite_line(const unsigned char* line, const LineScan& scan,
                  OutStream* out, RunState* state) {
  std::size_t len = scan.len;
  state->statement_count += scan.semis + scan.opens;
  // A "}" moves its own line out; a "{" moves only the lines after it in.
  std::int64_t indent = state->indent - scan.closes * state->indent_step;
  state->pending_opens = scan.opens;

  std::size_t first = skip_blanks(line, len);
  // Preprocessor lines go to the margin. A line of blanks alone still gets
  // the indentation, also when it is the last one and has no line feed.
  std::int64_t spaces = first == len || line[first] != '#' ? indent : 0;
  put_indented(out, spaces, line + first, len - first);
  state->indent = indent + state->pending_opens * state->indent_step;
  state->pending_opens = 0;
}

enum class LongLineEnd { kMore, kLast, kReadFailed };

// A line of LINE_LIMIT positions or more, taken whole (--long-lines), by the
// same rule as every other line.
LongLineEnd rewrite_long_line(InStream* in, OutStream* out, RunState* state) {
  WholeLine whole = gather_line(in);
  if (whole.fits) {
    const unsigned char* line = in->buf + in->pos;
    LineScan scan = scan_line(line, whole.len);
    scan.len = whole.len;
    bool last = line[whole.len - 1] != '\n';
    rewrite_line(line, scan, out, state);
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
    LineScan scan = scan_line(bytes, n);
    std::size_t used = scan.len != 0 ? scan.len : n;
    if (in_blanks) {
      std::size_t k = skip_blanks(bytes, used);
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
  if (!write_line_again(in, out, start, first, len, hash ? 0 : indent,
                        nullptr)) {
    return LongLineEnd::kReadFailed;
  }
  state->statement_count += semis + opens;
  state->indent = indent + opens * state->indent_step;
  return last ? LongLineEnd::kLast : LongLineEnd::kMore;
}

}  // namespace

BodyEnd rewrite_body(InStream* in, OutStream* out, RunState* state) {
  for (;;) {
    // Look for the line feed within the positions one read may take; load
    // more only when the buffer ends first.
    std::size_t avail = in->end - in->pos;
    const unsigned char* line = in->buf + in->pos;
    LineScan scan = scan_line(line, std::min<std::size_t>(avail, READ_CAP));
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
    rewrite_line(line, scan, out, state);
    in->pos += scan.len;
    if (last) return out->failed ? BodyEnd::kWriteFailed : BodyEnd::kInputDone;
    // One comparison per line covers both a failed write and a pause.
    if (out->written >= out->pause_at) {
      return out->failed ? BodyEnd::kWriteFailed : BodyEnd::kPaused;
    }
  }
}
