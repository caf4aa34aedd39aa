// What both body stages (the default rule and the rule that reads code)
// share at the level of bytes: which SIMD paths the build has, bit counts,
// and how one line goes into the output (its indentation and its bytes in
// 32-byte blocks, without a bounds check per block). Private to rewrite/;
// everything else writes through byte_stream.h.
#ifndef ZANDROVE_REWRITE_LINE_COPY_H_
#define ZANDROVE_REWRITE_LINE_COPY_H_
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rewrite/byte_stream.h"
#include "rewrite/reindent.h"

// The SSE2 paths are taken where the compiler targets SSE2, unless the build
// asks for the plain C++ ones (ZANDROVE_NO_SIMD) to test them.
#if defined(__SSE2__) && !defined(ZANDROVE_NO_SIMD)
#define ZANDROVE_SSE2 1
#include <emmintrin.h>
#endif

// The AVX2 paths are built beside the SSE2 ones, in functions compiled for
// that extension alone, and taken only where the processor has it (see
// best_scan_level), so one binary serves every x86-64 machine.
#if defined(ZANDROVE_SSE2) && defined(__GNUC__)
#define ZANDROVE_AVX2 1
#define AVX2_TARGET __attribute__((target("avx2,popcnt,bmi")))
#include <immintrin.h>
#endif

// 32 copies of each byte value, for the SIMD scans to compare with (an
// SSE2 compare takes the first 16). Defined in line_copy.cc on purpose, out
// of sight of the scans: a broadcast constant it can see GCC builds in a
// register where it is used, three instructions each time, which in a body
// stage's loop is on every line; read from here, a compare takes its row
// from memory as it stands.
extern const std::array<std::array<unsigned char, 32>, 256> SPREAD_BYTES;

// Bits set in a 64-bit mask, for scans at level L: the AVX2 level has the
// instruction; the others go without a library call on machines that lack
// it.
template <ScanLevel L>
[[gnu::always_inline]] inline std::int64_t bits_set(std::uint64_t mask) {
#ifndef __POPCNT__
  if constexpr (L != ScanLevel::kAvx2) {
    mask = mask - ((mask >> 1) & 0x5555555555555555u);
    mask = (mask & 0x3333333333333333u) + ((mask >> 2) & 0x3333333333333333u);
    mask = (mask + (mask >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<std::int64_t>((mask * 0x0101010101010101u) >> 56);
  }
#endif
  return std::popcount(mask);
}

constexpr std::size_t SIMD_BLOCK = 16;  // bytes one SSE2 load or store moves
// Bytes copied per step: a fixed-size copy the compiler makes of the widest
// moves the function it lands in may use (two SSE2 moves, or one AVX2 move
// in the body stage's AVX2 function).
constexpr std::size_t COPY_BLOCK = 32;
// Most indentations are short: this many space bytes are copied without a
// look at the length, which spares them a branch.
constexpr std::size_t SPACES_AHEAD = COPY_BLOCK;

// A run of spaces to copy indentation from, with room for a block overrun.
constexpr std::size_t SPACE_RUN_LEN = 256;
inline constexpr std::array<unsigned char, SPACE_RUN_LEN + COPY_BLOCK>
    SPACE_RUN = [] {
      std::array<unsigned char, SPACE_RUN_LEN + COPY_BLOCK> run{};
      for (unsigned char& c : run) c = ' ';
      return run;
    }();

#ifdef ZANDROVE_AVX2
// COPY_BLOCK bytes as one value.
typedef unsigned char CopyBlock
    __attribute__((vector_size(COPY_BLOCK), aligned(1), may_alias));
#endif

// One COPY_BLOCK move for a body stage at scan level L. At the AVX2 level
// it moves one 32-byte value: one move in a function built for AVX2, two
// 16-byte moves in one that is not (where a function built for AVX2 could
// only be called, not inlined).
template <ScanLevel L>
[[gnu::always_inline]] inline void move_block(unsigned char* dst,
                                              const unsigned char* src) {
#ifdef ZANDROVE_AVX2
  if constexpr (L == ScanLevel::kAvx2) {
    *reinterpret_cast<CopyBlock*>(dst) =
        *reinterpret_cast<const CopyBlock*>(src);
    return;
  }
#endif
  std::memcpy(dst, src, COPY_BLOCK);
}

// Copies `n` bytes in blocks of COPY_BLOCK, the first `ahead` of them (a
// multiple of COPY_BLOCK) without looking at `n`, for a body stage at scan
// level L. May read up to max(ahead, n + COPY_BLOCK - 1) bytes from `src`
// and write as many to `dst`.
template <ScanLevel L, std::size_t ahead>
[[gnu::always_inline]] inline unsigned char* copy_blocks(
    unsigned char* dst, const unsigned char* src, std::size_t n) {
  static_assert(ahead % COPY_BLOCK == 0);
#ifdef ZANDROVE_SSE2
#pragma GCC unroll 8
  for (std::size_t i = 0; i < ahead; i += COPY_BLOCK) {
    move_block<L>(dst + i, src + i);
  }
  for (std::size_t i = ahead; i < n; i += COPY_BLOCK) {
    move_block<L>(dst + i, src + i);
  }
#else
  std::memcpy(dst, src, n);
#endif
  return dst + n;
}

// A run of tabs, the same for indentation written as tabs.
inline constexpr std::array<unsigned char, SPACE_RUN_LEN + COPY_BLOCK>
    TAB_RUN = [] {
      std::array<unsigned char, SPACE_RUN_LEN + COPY_BLOCK> run{};
      for (unsigned char& c : run) c = '\t';
      return run;
    }();

// Writes `n` bytes from `run` (SPACE_RUN or TAB_RUN); nothing when `n` is 0
// or less.
inline void put_run(OutStream* out, const unsigned char* run, std::int64_t n) {
  while (n > 0 && !out->failed) {
    std::size_t step =
        static_cast<std::size_t>(std::min<std::int64_t>(n, SPACE_RUN_LEN));
    put_bytes(out, run, step);
    n -= static_cast<std::int64_t>(step);
  }
}

// Writes `n` space bytes; nothing when `n` is 0 or less.
inline void put_spaces(OutStream* out, std::int64_t n) {
  put_run(out, SPACE_RUN.data(), n);
}

// Writes indentation to column `cols` (none when 0 or less): with
// `tab_width` 0 as spaces, else as many tabs of `tab_width` columns as fit,
// then spaces.
inline void put_blanks(OutStream* out, std::int64_t cols, int tab_width) {
  if (tab_width > 0 && cols > 0) {
    put_run(out, TAB_RUN.data(), cols / tab_width);
    cols %= tab_width;
  }
  put_spaces(out, cols);
}

// Writes `spaces` space bytes (none when 0 or less), then `n` bytes at
// `data`, which must stay readable for `ahead` bytes from its start and
// COPY_BLOCK - 1 past its end (an InStream's buffer does for IN_SLACK). The
// one call per line of the body stages.
template <ScanLevel L, std::size_t ahead = IN_SLACK>
[[gnu::always_inline]] inline void put_indented(OutStream* out,
                                                std::int64_t spaces,
                                                const unsigned char* data,
                                                std::size_t n) {
  if (spaces <= static_cast<std::int64_t>(SPACE_RUN_LEN) &&
      n + SPACE_RUN_LEN + ahead <= OUT_CAP - out->len) {
    // Room to spare, so whole blocks may be copied without bounds checks.
    unsigned char* dst = out->buf + out->len;
    dst = copy_blocks<L, SPACES_AHEAD>(
        dst, SPACE_RUN.data(),
        static_cast<std::size_t>(spaces > 0 ? spaces : 0));
    dst = copy_blocks<L, ahead>(dst, data, n);
    out->len = static_cast<std::size_t>(dst - out->buf);
    return;
  }
  put_spaces(out, spaces);
  put_bytes(out, data, n);
}

// put_indented with the indentation to column `cols` written as tabs of
// `tab_width` (at least 1) columns, then spaces.
template <ScanLevel L, std::size_t ahead = IN_SLACK>
[[gnu::always_inline]] inline void put_tab_indented(OutStream* out,
                                                    std::int64_t cols,
                                                    int tab_width,
                                                    const unsigned char* data,
                                                    std::size_t n) {
  std::int64_t tabs = cols > 0 ? cols / tab_width : 0;
  std::int64_t spaces = cols > 0 ? cols % tab_width : 0;
  if (tabs <= static_cast<std::int64_t>(SPACE_RUN_LEN) &&
      spaces <= static_cast<std::int64_t>(SPACE_RUN_LEN) &&
      n + 2 * SPACE_RUN_LEN + COPY_BLOCK + ahead <= OUT_CAP - out->len) {
    unsigned char* dst = out->buf + out->len;
    dst = copy_blocks<L, COPY_BLOCK>(dst, TAB_RUN.data(),
                                     static_cast<std::size_t>(tabs));
    dst = copy_blocks<L, COPY_BLOCK>(dst, SPACE_RUN.data(),
                                     static_cast<std::size_t>(spaces));
    dst = copy_blocks<L, ahead>(dst, data, n);
    out->len = static_cast<std::size_t>(dst - out->buf);
    return;
  }
  put_blanks(out, cols, tab_width);
  put_bytes(out, data, n);
}
#endif  // ZANDROVE_REWRITE_LINE_COPY_H_
