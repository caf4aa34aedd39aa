#include "rewrite/code_rule.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>

#include "rewrite/line_copy.h"
#include "rewrite/line_reader.h"
#include "rewrite/long_line.h"

namespace {

// How the code state treats a byte.
enum ByteClass : unsigned char { kPlain, kLetter, kDigit, kSpecial };

constexpr std::array<unsigned char, 256> BYTE_CLASS = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[c] = kLetter;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = kLetter;
  table['_'] = kLetter;
  for (int c = '0'; c <= '9'; ++c) table[c] = kDigit;
  for (unsigned char c : {'{', '}', ';', '/', '"', '\'', '.', '+', '-'}) {
    table[c] = kSpecial;
  }
  return table;
}();

// A piece that is not the content's last one stops this many bytes before
// its end at a byte that needs a look ahead, and is taken up again from
// there once more bytes are in: enough for a raw string's delimiter and a
// marker comment of a few blanks.
constexpr std::size_t LOOK_AHEAD = 64;

bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }
bool is_alnum(unsigned char c) {
  return BYTE_CLASS[c] == kDigit || (BYTE_CLASS[c] == kLetter && c != '_');
}
bool is_raw_prefix(std::uint32_t ident, int len) {
  switch (len) {
    case 1:
      return ident == 'R';
    case 2:
      return ident == ('u' << 8 | 'R') || ident == ('U' << 8 | 'R') ||
             ident == ('L' << 8 | 'R');
    case 3:
      return ident == ('u' << 16 | '8' << 8 | 'R');
    default:
      return false;
  }
}
// A raw string's delimiter may not hold a blank, a parenthesis, a backslash
// or a control byte.
bool delimiter_byte(unsigned char c) {
  return c > ' ' && c != 127 && c != '(' && c != ')' && c != '\\';
}

// 1 for a comment text "zandrove off", 2 for "zandrove on", blanks around
// it trimmed; 0 for any other.
int marker_of(const unsigned char* text, std::size_t n) {
  constexpr std::size_t SHORTEST = sizeof("zandrove on") - 1;
  if (n < SHORTEST) return 0;  // most comments
  while (n > 0 && is_blank(*text)) ++text, --n;
  while (n > 0 && is_blank(text[n - 1])) --n;
  std::string_view word(reinterpret_cast<const char*>(text), n);
  return word == "zandrove off" ? 1 : word == "zandrove on" ? 2 : 0;
}

// Notes in `facts` whether the `n` bytes of comment text at `text` are a
// marker.
void note_comment_text(const unsigned char* text, std::size_t n,
                       LineFacts* facts) {
  int marker = marker_of(text, n);
  if (marker != 0) facts->last_marker = marker;
  if (marker == 1) facts->off_marker = true;
}

// A comment's text, when it began and ends within these bytes.
void note_marker(const unsigned char* p, std::size_t end, std::uint64_t base,
                 LineFacts* facts) {
  if (facts->comment_text < 0 ||
      static_cast<std::uint64_t>(facts->comment_text) < base) {
    return;
  }
  std::size_t from = static_cast<std::size_t>(facts->comment_text - base);
  note_comment_text(p + from, end - from, facts);
}

#ifndef ZANDROVE_SSE2
// Bytes that may open a comment or a literal, or be a digit separator.
constexpr std::array<bool, 256> STOPS = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {'/', '"', '\''}) table[c] = true;
  return table;
}();
#endif

#ifdef ZANDROVE_SSE2
// 16 copies of `byte`, from SPREAD_BYTES.
inline __m128i spread_sse2(unsigned char byte) {
  return _mm_loadu_si128(
      reinterpret_cast<const __m128i*>(SPREAD_BYTES[byte].data()));
}
#endif

// Bits set in a mask of one SSE2 block, without a library call.
inline std::int64_t bits_set16(unsigned mask) {
  mask = mask - ((mask >> 1) & 0x5555u);
  mask = (mask & 0x3333u) + ((mask >> 2) & 0x3333u);
  mask = (mask + (mask >> 4)) & 0x0F0Fu;
  return static_cast<std::int64_t>((mask + (mask >> 8)) & 0x1Fu);
}

// Plain code from p[i]: adds its "{", "}" and ";" to `facts` (when
// `counted`) and returns where the next stop byte is, or `limit`. Most code
// bytes are neither, so they are passed a block at a time where SSE2 is;
// p[limit, limit + SIMD_BLOCK - 1) must be readable (an InStream's buffer
// leaves room for that).
std::size_t scan_code_run(const unsigned char* p, std::size_t i,
                          std::size_t limit, bool counted, LineFacts* facts) {
  std::int64_t opens = 0, closes = 0, semis = 0;
#ifdef ZANDROVE_SSE2
  const __m128i open = spread_sse2('{'), close = spread_sse2('}');
  const __m128i semi = spread_sse2(';'), slash = spread_sse2('/');
  const __m128i quote = spread_sse2('"'), tick = spread_sse2('\'');
  // A block may reach up to SIMD_BLOCK - 1 bytes past `limit`; the bytes
  // there never count.
  for (; i < limit; i += SIMD_BLOCK) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    unsigned valid =
        limit - i >= SIMD_BLOCK ? 0xFFFFu : (1u << (limit - i)) - 1;
    unsigned stops =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, slash), _mm_cmpeq_epi8(v, quote)),
            _mm_cmpeq_epi8(v, tick)))) &
        valid;
    unsigned keep = stops != 0 ? (stops & (0 - stops)) - 1 : valid;
    unsigned o =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, open)));
    unsigned c =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, close)));
    unsigned s =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, semi)));
    if ((o | c | s) & keep) {
      opens += bits_set16(o & keep);
      closes += bits_set16(c & keep);
      semis += bits_set16(s & keep);
    }
    if (stops != 0) {
      i += static_cast<std::size_t>(std::countr_zero(stops));
      break;
    }
  }
  i = std::min(i, limit);
#else
  for (; i < limit && !STOPS[p[i]]; ++i) {
    opens += p[i] == '{';
    closes += p[i] == '}';
    semis += p[i] == ';';
  }
#endif
  if (counted) {
    facts->opens += opens;
    facts->closes += closes;
    facts->semis += semis;
  }
  return i;
}

// Where the bytes of one line that matter stand, one bit per byte: the line
// is looked at once, to find its line feed and its braces, semicolons and
// stop bytes together, as the default stage looks for its line feed.
constexpr std::size_t MASK_WORDS = 4;
static_assert(READ_CAP <= 64 * MASK_WORDS);
struct LineMasks {
  std::uint64_t stops[MASK_WORDS];  // "/", '"', "'" and backslashes
  std::uint64_t opens[MASK_WORDS];
  std::uint64_t closes[MASK_WORDS];
  std::uint64_t semis[MASK_WORDS];
  std::uint64_t parens[MASK_WORDS];   // "(", ")", "[" and "]"
  std::uint64_t counted[MASK_WORDS];  // bytes the lexer found to be code
  std::uint64_t blanks;  // spaces and tabs among the first 64 bytes
};

// Of a mask word whose bytes start `left` bytes before `limit`, the bits
// before the first line feed in `*feeds` and before `limit`; `*feeds` keeps
// only feeds before `limit`.
inline std::uint64_t before_feed(std::uint64_t* feeds, std::size_t left) {
  std::uint64_t keep =
      left < 64 ? (std::uint64_t{1} << left) - 1 : ~std::uint64_t{0};
  *feeds &= keep;
  return *feeds != 0 ? (*feeds & (0 - *feeds)) - 1 : keep;
}

// Looks for the line feed among the first `limit` (at most READ_CAP) bytes
// at `p` and fills `masks` for the bytes on the way. Returns the line's
// length through its line feed, or 0 when there is none. The masks of stop
// bytes, braces, semicolons and brackets hold no bit at or past the line
// feed (or `limit`); other bits past it mean nothing. The loads may reach up
// to 63 bytes past `limit`, which the stream's buffer leaves room for
// (IN_SLACK).
template <ScanLevel L>
std::size_t scan_code_line(const unsigned char* p, std::size_t limit,
                           LineMasks* masks) {
  std::size_t i = 0;
  std::uint64_t blanks = 0;
  for (std::size_t w = 0; i < limit; i += 64, ++w) {
    std::uint64_t feeds = 0, stops = 0, opens = 0, closes = 0, semis = 0;
    std::uint64_t parens = 0;
#ifdef ZANDROVE_SSE2
    static_assert(64 <= IN_SLACK);
    const __m128i feed = spread_sse2('\n'), open = spread_sse2('{');
    const __m128i close = spread_sse2('}'), semi = spread_sse2(';');
    const __m128i slash = spread_sse2('/'), quote = spread_sse2('"');
    const __m128i tick = spread_sse2('\''), escape = spread_sse2('\\');
    const __m128i space = spread_sse2(' '), tab = spread_sse2('\t');
    // "(" and ")" differ in their lowest bit alone.
    const __m128i one = spread_sse2(1), paren = spread_sse2(')');
    const __m128i bracket = spread_sse2('['), shut = spread_sse2(']');
    for (std::size_t k = 0; k < 64 / SIMD_BLOCK; ++k) {
      __m128i v = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(p + i + SIMD_BLOCK * k));
      auto bits = [k](__m128i eq) {
        return static_cast<std::uint64_t>(
                   static_cast<unsigned>(_mm_movemask_epi8(eq)))
               << (SIMD_BLOCK * k);
      };
      feeds |= bits(_mm_cmpeq_epi8(v, feed));
      opens |= bits(_mm_cmpeq_epi8(v, open));
      closes |= bits(_mm_cmpeq_epi8(v, close));
      semis |= bits(_mm_cmpeq_epi8(v, semi));
      parens |= bits(_mm_or_si128(
          _mm_cmpeq_epi8(_mm_or_si128(v, one), paren),
          _mm_or_si128(_mm_cmpeq_epi8(v, bracket), _mm_cmpeq_epi8(v, shut))));
      stops |= bits(_mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, slash), _mm_cmpeq_epi8(v, quote)),
          _mm_or_si128(_mm_cmpeq_epi8(v, tick), _mm_cmpeq_epi8(v, escape))));
      if (w == 0) {
        blanks |= bits(
            _mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)));
      }
      if (feeds != 0) break;  // the bytes past it are not the line's
    }
#else
    std::size_t end = std::min<std::size_t>(limit - i, 64);
    for (std::size_t k = 0; k < end; ++k) {
      unsigned char b = p[i + k];
      std::uint64_t bit = std::uint64_t{1} << k;
      feeds |= b == '\n' ? bit : 0;
      opens |= b == '{' ? bit : 0;
      closes |= b == '}' ? bit : 0;
      semis |= b == ';' ? bit : 0;
      parens |= b == '(' || b == ')' || b == '[' || b == ']' ? bit : 0;
      stops |= b == '/' || b == '"' || b == '\'' || b == '\\' ? bit : 0;
      blanks |= w == 0 && is_blank(b) ? bit : 0;
      if (b == '\n') break;
    }
#endif
    std::uint64_t keep = before_feed(&feeds, limit - i);
    masks->stops[w] = stops & keep;
    masks->opens[w] = opens & keep;
    masks->closes[w] = closes & keep;
    masks->semis[w] = semis & keep;
    masks->parens[w] = parens & keep;
    masks->counted[w] = 0;
    masks->blanks = blanks;
    if (feeds != 0) {
      return i + static_cast<std::size_t>(std::countr_zero(feeds)) + 1;
    }
  }
  return 0;
}

#ifdef ZANDROVE_AVX2
// 32 copies of `byte`, from SPREAD_BYTES.
AVX2_TARGET inline __m256i spread_avx2(unsigned char byte) {
  return _mm256_loadu_si256(
      reinterpret_cast<const __m256i*>(SPREAD_BYTES[byte].data()));
}

// The same with 32 bytes per load.
AVX2_TARGET inline __m256i equal_avx2(__m256i v, char byte) {
  return _mm256_cmpeq_epi8(v, spread_avx2(static_cast<unsigned char>(byte)));
}

// One bit per byte of two 32-byte compares; with `kHalf` of the first
// alone (the bits of the second are 0).
template <bool kHalf = false>
AVX2_TARGET inline std::uint64_t bits_avx2(__m256i lo, __m256i hi) {
  std::uint64_t bits = static_cast<unsigned>(_mm256_movemask_epi8(lo));
  if constexpr (!kHalf) {
    bits |= std::uint64_t{static_cast<unsigned>(_mm256_movemask_epi8(hi))}
            << 32;
  }
  return bits;
}

// The stop bytes among 32.
AVX2_TARGET inline __m256i stops_avx2(__m256i v) {
  return _mm256_or_si256(
      _mm256_or_si256(equal_avx2(v, '/'), equal_avx2(v, '"')),
      _mm256_or_si256(equal_avx2(v, '\''), equal_avx2(v, '\\')));
}

// The brackets among 32: "(" and ")" differ in their lowest bit alone.
AVX2_TARGET inline __m256i parens_avx2(__m256i v) {
  return _mm256_or_si256(
      _mm256_cmpeq_epi8(_mm256_or_si256(v, spread_avx2(1)), spread_avx2(')')),
      _mm256_or_si256(equal_avx2(v, '['), equal_avx2(v, ']')));
}

// The masks of word `w` from the 64 bytes `lo` and `hi` (with `kHalf`,
// from the 32 of `lo` alone), clipped to `keep`.
template <bool kHalf>
AVX2_TARGET inline void put_masks_avx2(LineMasks* masks, std::size_t w,
                                       __m256i lo, __m256i hi,
                                       std::uint64_t keep) {
  masks->opens[w] =
      bits_avx2<kHalf>(equal_avx2(lo, '{'), equal_avx2(hi, '{')) & keep;
  masks->closes[w] =
      bits_avx2<kHalf>(equal_avx2(lo, '}'), equal_avx2(hi, '}')) & keep;
  masks->semis[w] =
      bits_avx2<kHalf>(equal_avx2(lo, ';'), equal_avx2(hi, ';')) & keep;
  masks->parens[w] =
      bits_avx2<kHalf>(parens_avx2(lo), parens_avx2(hi)) & keep;
  masks->stops[w] = bits_avx2<kHalf>(stops_avx2(lo), stops_avx2(hi)) & keep;
  masks->counted[w] = 0;
  if (w == 0) {
    masks->blanks = bits_avx2<kHalf>(
        _mm256_or_si256(equal_avx2(lo, ' '), equal_avx2(lo, '\t')),
        _mm256_or_si256(equal_avx2(hi, ' '), equal_avx2(hi, '\t')));
  }
}

template <>
AVX2_TARGET std::size_t scan_code_line<ScanLevel::kAvx2>(const unsigned char* p,
                                                         std::size_t limit,
                                                         LineMasks* masks) {
  std::size_t i = 0;
  for (std::size_t w = 0; i < limit; i += 64, ++w) {
    __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    std::uint64_t feeds = bits_avx2<true>(equal_avx2(lo, '\n'), lo);
    if (feeds != 0) {
      // Most lines end in their first 32 bytes: the next 32 are not looked
      // at.
      std::uint64_t keep = before_feed(&feeds, limit - i);
      put_masks_avx2<true>(masks, w, lo, lo, keep);
    } else {
      __m256i hi =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
      feeds = bits_avx2(equal_avx2(lo, '\n'), equal_avx2(hi, '\n'));
      std::uint64_t keep = before_feed(&feeds, limit - i);
      put_masks_avx2<false>(masks, w, lo, hi, keep);
    }
    if (feeds != 0) {
      return i + static_cast<std::size_t>(std::countr_zero(feeds)) + 1;
    }
  }
  return 0;
}
#endif

// The bits of word `w` of a mask that stand for bytes [from, to).
// The word must hold bytes of the span: from < (w + 1) * 64 and to > w * 64.
inline std::uint64_t span_bits(std::size_t w, std::size_t from,
                               std::size_t to) {
  std::size_t lo = w * 64;
  std::uint64_t bits =
      from > lo ? ~std::uint64_t{0} << (from - lo) : ~std::uint64_t{0};
  // Without a branch: where a line ends is as good as random.
  return bits & ~std::uint64_t{0} >> (64 - std::min<std::size_t>(to - lo, 64));
}

// Whether byte `k` of the line is code other than a stop byte: a bracket,
// a brace, a ";" or any other byte the lexer found outside comments and
// literals.
bool code_byte(const LineMasks& masks, std::size_t k) {
  return ((masks.counted[k / 64] & ~masks.stops[k / 64]) >> (k % 64) & 1) != 0;
}

// Whether the line's first `n` bytes hold a stop byte (none lies past
// them but a carriage return, which is none).
bool any_stop(const LineMasks& masks, std::size_t n) {
  std::uint64_t stops = 0;
  for (std::size_t w = 0; w * 64 < n; ++w) {
    stops |= masks.stops[w];
  }
  return stops != 0;
}

// Marks the bytes of plain code from p[i] as counted (when `counted`), up
// to the next stop byte or `limit`, and returns where it stopped: what
// scan_code_run does, from the masks of a whole line.
std::size_t scan_code_masks(LineMasks* masks, std::size_t i, std::size_t limit,
                            bool counted) {
  for (std::size_t w = i / 64; w * 64 < limit; ++w) {
    std::uint64_t keep = span_bits(w, i, limit);
    std::uint64_t stops = masks->stops[w] & keep;
    if (stops != 0) keep &= (stops & (0 - stops)) - 1;
    if (counted) masks->counted[w] |= keep;
    if (stops != 0) {
      return w * 64 + static_cast<std::size_t>(std::countr_zero(stops));
    }
  }
  return limit;
}

// Adds the braces and semicolons of the counted bytes of the line's first
// `n` bytes (its content: past it there is none) to `facts`.
template <ScanLevel L>
void count_masks(const LineMasks& masks, std::size_t n, LineFacts* facts) {
  for (std::size_t w = 0; w * 64 < n; ++w) {
    std::uint64_t counted = masks.counted[w];
    std::uint64_t opens = masks.opens[w] & counted;
    std::uint64_t closes = masks.closes[w] & counted;
    std::uint64_t semis = masks.semis[w] & counted;
    if constexpr (L == ScanLevel::kAvx2) {
      // One instruction each: cheaper than a branch on whether there is any.
      facts->opens += bits_set<L>(opens);
      facts->closes += bits_set<L>(closes);
      facts->semis += bits_set<L>(semis);
      continue;
    }
    // Most lines hold no brace, many no semicolon.
    if ((opens | closes) != 0) {
      facts->opens += bits_set<L>(opens);
      facts->closes += bits_set<L>(closes);
    }
    if (semis != 0) facts->semis += bits_set<L>(semis);
  }
}

// Where the "*/" that ends a comment whose text starts at p[i] is (the
// index of its "*"), when it ends before `limit`; else `limit`. Only the
// slashes the masks point at are looked at.
std::size_t comment_end(const LineMasks& masks, const unsigned char* p,
                        std::size_t i, std::size_t limit) {
  for (std::size_t w = (i + 1) / 64; w * 64 < limit; ++w) {
    std::uint64_t stops = masks.stops[w] & span_bits(w, i + 1, limit);
    while (stops != 0) {
      std::size_t at =
          w * 64 + static_cast<std::size_t>(std::countr_zero(stops));
      if (p[at] == '/' && p[at - 1] == '*') return at - 1;
      stops &= stops - 1;
    }
  }
  return limit;
}

// Bytes that may belong to an identifier or a number.
constexpr std::array<bool, 256> WORDISH = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = BYTE_CLASS[c] == kLetter || BYTE_CLASS[c] == kDigit ||
               c == '.' || c == '+' || c == '-';
  }
  return table;
}();

// Brings lx->token (the kind of token that ends just before p[to]) up to
// date from p[known], where it was last known; p[known, to) holds no stop
// byte. Only the run of word bytes just before `to` matters: before it the
// token is kNone. Bytes up to p[n) may be looked at.
void track_token(CodeLexer* lx, const unsigned char* p, std::size_t known,
                 std::size_t to, std::size_t n) {
  std::size_t from = to;
  while (from > known && WORDISH[p[from - 1]]) --from;
  if (from > known) lx->token = Token::kNone;
  for (std::size_t k = from; k < to; ++k) {
    unsigned char b = p[k];
    switch (BYTE_CLASS[b]) {
      case kLetter:
        if (lx->token == Token::kNone) {
          lx->token = Token::kIdent;
          lx->ident = b;
          lx->ident_len = 1;
        } else if (lx->token == Token::kIdent) {
          if (lx->ident_len < 4)
            lx->ident = lx->ident << 8 | b, ++lx->ident_len;
        } else {
          lx->exponent = (b | 0x20) == 'e' || (b | 0x20) == 'p';
        }
        continue;
      case kDigit:
        if (lx->token == Token::kIdent) {
          if (lx->ident_len < 4)
            lx->ident = lx->ident << 8 | b, ++lx->ident_len;
        } else {
          lx->token = Token::kNumber;
          lx->exponent = false;
        }
        continue;
      default:
        break;
    }
    if (b == '.') {
      if (lx->token == Token::kNumber) {
        lx->exponent = false;
        continue;
      }
      if (lx->token == Token::kNone && k + 1 < n &&
          BYTE_CLASS[p[k + 1]] == kDigit) {
        lx->token = Token::kNumber;
        lx->exponent = false;
        continue;
      }
    } else if ((b == '+' || b == '-') && lx->token == Token::kNumber &&
               lx->exponent) {
      lx->exponent = false;
      continue;
    }
    lx->token = Token::kNone;
  }
}

// Where a string literal or character constant opened just before p[i]
// ends (after its closing `quote`), when that is before `limit`; else 0.
// Most are short: read here, they cost no change of state.
std::size_t quoted_end(const unsigned char* p, std::size_t i, std::size_t limit,
                       unsigned char quote) {
  while (i < limit) {
    unsigned char b = p[i];
    if (b == quote) return i + 1;
    i += b == '\\' ? 2 : 1;
  }
  return 0;
}

// The code state from p[i]; returns where it stopped: at `n`, after a byte
// that left code, or (not `final`) LOOK_AHEAD bytes before `n`, to go on
// once more bytes are in.
std::size_t lex_code(CodeLexer* lx, const unsigned char* p, std::size_t i,
                     std::size_t n, bool final, std::uint64_t base,
                     LineMasks* masks, LineFacts* facts) {
  const bool counted = !lx->directive || lx->macro;
  const std::size_t limit =
      final ? n : (n > i + LOOK_AHEAD ? n - LOOK_AHEAD : i);
  std::size_t known = i;  // lx->token describes the bytes before p[known]
  for (;;) {
    i = masks != nullptr ? scan_code_masks(masks, i, limit, counted)
                         : scan_code_run(p, i, limit, counted, facts);
    if (i == limit) break;
    unsigned char b = p[i];
    bool next = i + 1 < n;  // p[i + 1] is content
    switch (b) {
      case '/':
        if (next && p[i + 1] == '*') {
          // A comment that ends within the piece is passed here.
          std::size_t k = i + 2;
          if (masks != nullptr) {
            k = comment_end(*masks, p, k, limit);
          } else {
            while (k + 1 < limit && !(p[k] == '*' && p[k + 1] == '/')) ++k;
          }
          if (k + 1 < limit) {
            note_comment_text(p + i + 2, k - (i + 2), facts);
            lx->token = Token::kNone;
            known = i = k + 2;
            continue;
          }
          lx->state = LexState::kBlockComment;
          facts->comment_at = static_cast<std::int64_t>(base + i);
          facts->comment_text = static_cast<std::int64_t>(base + i + 2);
          return i + 2;
        }
        if (next && p[i + 1] == '/') {
          lx->state = LexState::kLineComment;
          facts->comment_text = static_cast<std::int64_t>(base + i + 2);
          return i + 2;
        }
        break;
      case '\'':
        // A digit separator, or a character constant.
        track_token(lx, p, known, i, n);
        if (lx->token == Token::kNumber && next && is_alnum(p[i + 1])) {
          lx->exponent = false;
          known = ++i;
          continue;
        }
        lx->token = Token::kNone;
        if (std::size_t end = quoted_end(p, i + 1, limit, '\''); end != 0) {
          known = i = end;
          continue;
        }
        lx->state = LexState::kChar;
        return i + 1;
      case '"': {
        track_token(lx, p, known, i, n);
        if (lx->token == Token::kIdent &&
            is_raw_prefix(lx->ident, lx->ident_len)) {
          // R"delim( with at most 16 bytes of delimiter.
          std::size_t k = 1;
          while (k <= 17 && i + k < n && delimiter_byte(p[i + k])) ++k;
          if (k <= 17 && i + k < n && p[i + k] == '(') {
            lx->state = LexState::kRawString;
            lx->raw_delimiter.assign(reinterpret_cast<const char*>(p + i + 1),
                                     k - 1);
            lx->token = Token::kNone;
            return i + k + 1;
          }
        }
        lx->token = Token::kNone;
        if (i + 2 < n && p[i + 1] == '"' && p[i + 2] == '"') {
          // """ and nothing but blanks to the line's end opens a text block;
          // else "" is an empty string, and the third quote is read afresh.
          std::size_t j = i + 3;
          while (j < n && (is_blank(p[j]) || p[j] == '\f')) ++j;
          if (j < n) {
            i += 2;
            known = i;
            continue;
          }
          if (final) {
            lx->state = LexState::kTextBlock;
          } else {
            lx->state = LexState::kString;
            lx->maybe_text_block = true;
          }
          return n;
        }
        if (std::size_t end = quoted_end(p, i + 1, limit, '"'); end != 0) {
          known = i = end;
          continue;
        }
        lx->state = LexState::kString;
        return i + 1;
      }
    }
    lx->token = Token::kNone;
    known = ++i;
  }
  // A piece that is not the last: the next one goes on from the token here.
  if (!final) track_token(lx, p, known, i, n);
  return i;
}

// A string literal (`quote` '"') or character constant ('\'') from p[i].
std::size_t lex_quoted(CodeLexer* lx, unsigned char quote,
                       const unsigned char* p, std::size_t i, std::size_t n,
                       bool final) {
  if (lx->maybe_text_block) {
    while (i < n && (is_blank(p[i]) || p[i] == '\f')) ++i;
    if (i == n) return n;
    lx->maybe_text_block = false;
  }
  for (; i < n; ++i) {
    unsigned char b = p[i];
    if (b == '\\') {
      if (i + 1 == n) return final ? n : i;
      ++i;
    } else if (b == quote) {
      lx->state = LexState::kCode;
      return i + 1;
    }
  }
  return n;
}

std::size_t lex_block_comment(CodeLexer* lx, const unsigned char* p,
                              std::size_t i, std::size_t n, bool final,
                              std::uint64_t base, LineFacts* facts) {
  while (i < n) {
    const void* star = std::memchr(p + i, '*', n - i);
    if (star == nullptr) return n;
    i = static_cast<std::size_t>(static_cast<const unsigned char*>(star) - p);
    if (i + 1 == n) return final ? n : i;
    if (p[i + 1] == '/') {
      note_marker(p, i, base, facts);
      lx->state = LexState::kCode;
      facts->comment_at = -1;
      facts->comment_text = -1;
      return i + 2;
    }
    ++i;
  }
  return n;
}

std::size_t lex_raw_string(CodeLexer* lx, const unsigned char* p, std::size_t i,
                           std::size_t n, bool final) {
  const std::string& delim = lx->raw_delimiter;
  while (i < n) {
    const void* paren = std::memchr(p + i, ')', n - i);
    if (paren == nullptr) return n;
    i = static_cast<std::size_t>(static_cast<const unsigned char*>(paren) - p);
    if (i + 1 + delim.size() >= n) return final ? n : i;
    if (std::memcmp(p + i + 1, delim.data(), delim.size()) == 0 &&
        p[i + 1 + delim.size()] == '"') {
      lx->state = LexState::kCode;
      return i + 2 + delim.size();
    }
    ++i;
  }
  return n;
}

std::size_t lex_text_block(CodeLexer* lx, const unsigned char* p, std::size_t i,
                           std::size_t n, bool final) {
  for (; i < n; ++i) {
    unsigned char b = p[i];
    if (b != '\\' && b != '"') continue;
    if (!final && i + LOOK_AHEAD > n) return i;
    if (b == '\\') {
      ++i;  // the escaped byte, if the line has one
    } else if (i + 2 < n && p[i + 1] == '"' && p[i + 2] == '"') {
      lx->state = LexState::kCode;
      return i + 3;
    }
  }
  return std::min(i, n);
}

// lex_bytes, with the masks of the whole line when `masks` is not null
// (then `final` must hold and `base` be 0, and the code bytes found are
// marked in masks->counted, for count_masks, instead of counted in `facts`).
std::size_t lex_pieces(CodeLexer* lx, const unsigned char* p, std::size_t n,
                       bool final, std::uint64_t base, LineMasks* masks,
                       LineFacts* facts) {
  std::size_t i = 0;
  while (i < n) {
    std::size_t from = i;
    switch (lx->state) {
      case LexState::kCode:
        i = lex_code(lx, p, i, n, final, base, masks, facts);
        if (lx->state == LexState::kCode && i < n) return i;  // needs more
        break;
      case LexState::kBlockComment:
        i = lex_block_comment(lx, p, i, n, final, base, facts);
        break;
      case LexState::kLineComment:
        i = n;
        break;
      case LexState::kString:
        i = lex_quoted(lx, '"', p, i, n, final);
        break;
      case LexState::kChar:
        i = lex_quoted(lx, '\'', p, i, n, final);
        break;
      case LexState::kRawString:
        i = lex_raw_string(lx, p, i, n, final);
        break;
      case LexState::kTextBlock:
        i = lex_text_block(lx, p, i, n, final);
        break;
    }
    if (lx->state != LexState::kCode) lx->token = Token::kNone;
    if (i == from) return i;  // stopped for more bytes
  }
  if (final && lx->state == LexState::kLineComment)
    note_marker(p, n, base, facts);
  return n;
}

// Bit i of the result is set when bits 0 to i of `x` hold an odd number of
// set bits: a run that starts at one set bit of `x` ends before the next.
inline std::uint64_t prefix_xor(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// What lex_pieces finds in a line that starts in code outside a directive,
// for the lines most code is made of: code, comments, and string literals
// and character constants without a prefix and without a backslash. Reads
// the line (`n` content bytes) from its masks, a stop byte at a time, and
// marks its code bytes in masks->counted. Returns false, with `lx`,
// `facts` and the masks untouched, at anything else (a backslash, a
// prefix, a raw string, a text block, a digit separator): lex_pieces reads
// that line.
bool lex_simple_line(CodeLexer* lx, const unsigned char* p, std::size_t n,
                     LineMasks* masks, LineFacts* facts) {
  enum Within : unsigned char { kInCode, kInString, kInChar, kInComment };
  Within within = kInCode;
  std::size_t opened = 0;  // where the literal or comment opened
  // Bits where code stops or starts again: runs of other bytes start at
  // one and end before the next.
  std::uint64_t toggles[MASK_WORDS] = {};
  auto toggle = [&toggles](std::size_t at) {
    toggles[at / 64] ^= std::uint64_t{1} << (at % 64);
  };
  LineFacts found;
  const std::size_t words = (n + 63) / 64;
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t stops = masks->stops[w];
    for (; stops != 0; stops &= stops - 1) {
      std::size_t i =
          w * 64 + static_cast<std::size_t>(std::countr_zero(stops));
      unsigned char b = p[i];
      if (b == '\\') return false;
      if (within == kInString || within == kInChar) {
        if (b == (within == kInString ? '"' : '\'')) {
          within = kInCode;
          toggle(i + 1);
        }
      } else if (within == kInComment) {
        // "*/", past the "*" of the "/*".
        if (b == '/' && i >= opened + 3 && p[i - 1] == '*') {
          note_comment_text(p + opened + 2, i - 1 - (opened + 2), &found);
          within = kInCode;
          toggle(i + 1);
        }
      } else if (b == '/') {
        unsigned char after = i + 1 < n ? p[i + 1] : 0;
        if (after == '*') {
          within = kInComment;
          opened = i;
          toggle(i);
        } else if (after == '/') {
          if (p[n - 1] == '\\') return false;  // continued onto the next line
          found.comment_text = static_cast<std::int64_t>(i + 2);
          note_comment_text(p + i + 2, n - (i + 2), &found);
          toggle(i);
          goto line_end;
        }
      } else {
        // A letter or digit before the quote may make it a prefixed
        // literal, a raw string or a digit separator; """ may open a text
        // block.
        if (i > 0 && WORDISH[p[i - 1]]) return false;
        if (b == '"' && i + 1 < n && p[i + 1] == '"') return false;
        within = b == '"' ? kInString : kInChar;
        opened = i;
        toggle(i);
      }
    }
  }
  // A literal left open runs to the line's end, which ends it (there is no
  // backslash to carry it on); a comment left open goes on to the next line.
  if (within == kInComment) {
    found.comment_at = static_cast<std::int64_t>(opened);
    found.comment_text = static_cast<std::int64_t>(opened + 2);
  }
line_end:
  std::uint64_t carry = 0;  // all bits when a run goes on from the word before
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t other = prefix_xor(toggles[w]) ^ carry;
    carry = 0 - (other >> 63);
    masks->counted[w] = ~other;
  }
  *facts = found;
  lx->state = within == kInComment ? LexState::kBlockComment : LexState::kCode;
  lx->token = Token::kNone;
  return true;
}

// The content of a line: its bytes before a line feed or CR LF.
std::size_t content_len(const unsigned char* line, std::size_t len) {
  if (len > 0 && line[len - 1] == '\n') {
    --len;
    if (len > 0 && line[len - 1] == '\r') --len;
  }
  return len;
}

enum class Steer { kNone, kIf, kElse, kEndif };

// What the directive whose "#" is at p[-1] does to conditionals: its name is
// the word after the "#" and any blanks.
Steer steer_of(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n && is_blank(p[i])) ++i;
  std::size_t word = i;
  while (i < n && (BYTE_CLASS[p[i]] == kLetter || BYTE_CLASS[p[i]] == kDigit)) {
    ++i;
  }
  std::string_view name(reinterpret_cast<const char*>(p + word), i - word);
  if (name == "if" || name == "ifdef" || name == "ifndef") return Steer::kIf;
  if (name == "elif" || name == "elifdef" || name == "elifndef" ||
      name == "else") {
    return Steer::kElse;
  }
  return name == "endif" ? Steer::kEndif : Steer::kNone;
}

// Every branch of a conditional starts at the depth of its #if, and after
// its #endif the depth is where its first branch ended.
void steer_depth(Steer steer, CodeFile* file, RunState* state) {
  std::vector<Conditional>& open = file->conditionals;
  switch (steer) {
    case Steer::kNone:
      return;
    case Steer::kIf:
      if (open.size() < MAX_CONDITIONALS && file->unsteered == 0) {
        bool snapped = open.size() < MAX_SNAPSHOTS;
        open.push_back({state->indent, 0, true, snapped, {}, {},
                        file->frames.size(), 0});
        if (snapped) open.back().at_if_frames = file->frames;
      } else {
        ++file->unsteered;
      }
      return;
    case Steer::kElse:
      if (file->unsteered != 0 || open.empty()) return;
      if (open.back().in_first) {
        open.back().first_end = state->indent;
        if (open.back().snapped) open.back().first_end_frames = file->frames;
        open.back().first_end_size = file->frames.size();
        open.back().in_first = false;
      }
      state->indent = open.back().at_if;
      if (open.back().snapped) {
        file->frames = open.back().at_if_frames;
      } else if (file->frames.size() > open.back().at_if_size) {
        file->frames.resize(open.back().at_if_size);
      }
      return;
    case Steer::kEndif:
      if (file->unsteered != 0) {
        --file->unsteered;
        return;
      }
      if (open.empty()) return;
      if (!open.back().in_first) {
        state->indent = open.back().first_end;
        if (open.back().snapped) {
          file->frames = open.back().first_end_frames;
        } else if (file->frames.size() > open.back().first_end_size) {
          file->frames.resize(open.back().first_end_size);
        }
      }
      open.pop_back();
      return;
  }
}

// Where a code line goes follows the frames open before it: the brackets
// (braces, parentheses, brackets), the bodies without braces, and in each
// the statement under way. A line is placed from them, then its code bytes
// among ( ) [ ] { } ; open and close frames in order.

// How far a continuation goes in: the style's width, or one level.
std::int64_t continuation_of(const CodeFile& file, std::int64_t step) {
  return file.style.continuation >= 0 ? file.style.continuation : step;
}

bool file_like(FrameKind kind) {
  return kind == FrameKind::kFile || kind == FrameKind::kExtern;
}

// How far the lines after a "(" or "[" that ends its line go in from that
// line: the style's width, else one level. Two levels in the condition of
// an if, for, while or switch (`control`: the bracket is that condition's
// or stands in it), which sets them apart from the body that follows; and
// at file level (a function's or a prototype's parameters) while a level
// is under 8 columns, for the same reason.
std::int64_t bracket_continuation(const CodeFile& file, std::int64_t step,
                                  bool control) {
  if (file.style.continuation >= 0) return file.style.continuation;
  if (control) return 2 * step;
  bool file_level = file_like(file.frames.back().kind);
  return file_level && step < 8 ? 2 * step : step;
}

bool block_like(FrameKind kind) {
  return kind == FrameKind::kFile || kind == FrameKind::kBlock ||
         kind == FrameKind::kSwitch || kind == FrameKind::kExtern ||
         kind == FrameKind::kBody;
}
bool opened_by_brace(FrameKind kind) {
  return kind == FrameKind::kBlock || kind == FrameKind::kSwitch ||
         kind == FrameKind::kExtern || kind == FrameKind::kList;
}
constexpr std::array<bool, 256> WORD_BYTE = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = BYTE_CLASS[c] == kLetter || BYTE_CLASS[c] == kDigit;
  }
  return table;
}();
bool word_byte(unsigned char c) { return WORD_BYTE[c]; }

// Where the word from p[i] ends: the first byte from there that is not a
// letter, a digit or "_", else `n`. Sixteen bytes a load, so that how long a
// word is costs no guess at a loop's end; `p` must stay readable for 15
// bytes past `n`, as an InStream's buffer does.
std::size_t word_end(const unsigned char* p, std::size_t n, std::size_t i) {
  if (i >= n) return i;
#ifdef ZANDROVE_SSE2
  const __m128i a = spread_sse2('a'), z = spread_sse2('z' - 'a');
  const __m128i zero = spread_sse2('0'), nine = spread_sse2(9);
  const __m128i low = spread_sse2(0x20), under = spread_sse2('_');
  for (; i < n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i letter = _mm_sub_epi8(_mm_or_si128(v, low), a);
    __m128i digit = _mm_sub_epi8(v, zero);
    __m128i word = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(letter, z), letter),
                     _mm_cmpeq_epi8(_mm_min_epu8(digit, nine), digit)),
        _mm_cmpeq_epi8(v, under));
    unsigned stop = ~static_cast<unsigned>(_mm_movemask_epi8(word)) & 0xFFFF;
    if (stop != 0) {
      return std::min(n, i + static_cast<std::size_t>(std::countr_zero(stop)));
    }
  }
  return n;
#else
  while (i < n && word_byte(p[i])) ++i;
  return i;
#endif
}

std::string_view word_at(const unsigned char* p, std::size_t n,
                         std::size_t i) {
  return {reinterpret_cast<const char*>(p + i), word_end(p, n, i) - i};
}

// The word that ends just before p[end], blanks between.
std::string_view word_before(const unsigned char* p, std::size_t end) {
  std::size_t j = end;
  while (j > 0 && is_blank(p[j - 1])) --j;
  std::size_t i = j;
  while (i > 0 && word_byte(p[i - 1])) --i;
  return {reinterpret_cast<const char*>(p + i), j - i};
}

bool comment_start(const unsigned char* p, std::size_t n, std::size_t j) {
  return j + 1 < n && p[j] == '/' && (p[j + 1] == '/' || p[j + 1] == '*');
}

// Where the text after p[k] starts: the next byte that is not a blank,
// unless that starts a comment; `n` when there is none.
std::size_t text_after(const unsigned char* p, std::size_t n, std::size_t k) {
  std::size_t j = k + 1;
  while (j < n && is_blank(p[j])) ++j;
  return comment_start(p, n, j) ? n : j;
}

bool case_label(const unsigned char* p, std::size_t n, std::size_t at) {
  std::string_view word = word_at(p, n, at);
  if (word == "case") return true;
  if (word != "default") return false;
  std::size_t j = at + word.size();
  while (j < n && is_blank(p[j])) ++j;
  return j < n &&
         (p[j] == ':' || (p[j] == '-' && j + 1 < n && p[j + 1] == '>'));
}

// A name and a colon: a goto label, or public: and its kin.
bool goto_label(const unsigned char* p, std::size_t n, std::size_t at) {
  if (at >= n || BYTE_CLASS[p[at]] != kLetter) return false;
  std::string_view word = word_at(p, n, at);
  if (word == "case" || word == "default") return false;
  std::size_t j = at + word.size();
  while (j < n && is_blank(p[j])) ++j;
  return j < n && p[j] == ':' && (j + 1 == n || p[j + 1] != ':');
}

// Whether comment text at `p` (`n` bytes) says the code before it falls
// through to the next case: "fall", then "s", then a blank or "-" (each at
// most once), then "thr", in capitals or not (FALLTHROUGH, fall through,
// falls-through, fallthru).
bool says_fall_through(const unsigned char* p, std::size_t n) {
  auto is = [p, n](std::size_t j, std::string_view word) {
    if (n - j < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
      if ((p[j + k] | 0x20) != word[k]) return false;
    }
    return true;
  };
  for (std::size_t i = 0; i + 4 <= n; ++i) {
    if ((p[i] | 0x20) != 'f' || !is(i, "fall")) continue;
    std::size_t j = i + 4;
    if (j < n && (p[j] | 0x20) == 's') ++j;
    if (j < n && (p[j] == ' ' || p[j] == '-')) ++j;
    if (is(j, "thr")) return true;
  }
  return false;
}

// From p[i] of a line's `n` bytes (`*open`: inside a block comment), passes
// blanks and comments, and returns where code starts, or `n` when none
// does. A "//" comment the line's last backslash carries on counts as code:
// the next line is no line of its own.
std::size_t past_comments(const unsigned char* p, std::size_t n,
                          std::size_t i, bool* open) {
  for (;;) {
    if (*open) {
      while (i + 1 < n && (p[i] != '*' || p[i + 1] != '/')) ++i;
      if (i + 1 >= n) return n;
      *open = false;
      i += 2;
    }
    while (i < n && is_blank(p[i])) ++i;
    if (!comment_start(p, n, i)) return i;
    if (p[i + 1] == '/') return p[n - 1] == '\\' ? i : n;
    *open = true;
    i += 2;
  }
}

// Whether the comment line p[first, n) stands before a case label: from
// it, lines of comments alone lead to a line starting with one (no blank
// line between, but within a block comment), within the lines whose line
// feed lies in the first LABEL_LOOK_AHEAD bytes of `ahead`, and none of
// those comments says the case before falls through. Then the comment is
// on what follows, at the label's column. The line's bytes and those after
// it lie in the input's buffer, up to `input_end`.
bool before_case_label(const unsigned char* p, std::size_t n,
                       std::size_t first, const unsigned char* input_end) {
  bool open = false;
  if (past_comments(p, n, first, &open) < n) return false;
  // Past the line's end (its last backslash, in a macro, left out of `n`).
  const void* end = std::memchr(p + n, '\n', static_cast<std::size_t>(
                                                 input_end - (p + n)));
  if (end == nullptr) return false;
  const unsigned char* q = static_cast<const unsigned char*>(end) + 1;
  std::size_t left = std::min<std::size_t>(
      static_cast<std::size_t>(input_end - q), LABEL_LOOK_AHEAD);
  while (left > 0) {
    const void* feed = std::memchr(q, '\n', left);
    if (feed == nullptr) return false;
    std::size_t len =
        static_cast<std::size_t>(static_cast<const unsigned char*>(feed) - q);
    std::size_t m = len > 0 && q[len - 1] == '\r' ? len - 1 : len;
    std::size_t j = 0;
    while (j < m && is_blank(q[j])) ++j;
    if (!open) {
      if (j == m) return false;
      if (!comment_start(q, m, j)) {
        // The comments' text up to the label, read once a label is found
        // (no line end lies within the words it looks for).
        return case_label(q, m, j) &&
               !says_fall_through(p + first,
                                  static_cast<std::size_t>(q - (p + first)));
      }
    }
    if (past_comments(q, m, j, &open) < m) return false;
    q += len + 1;
    left -= len + 1;
  }
  return false;
}

Head head_of(const unsigned char* p, std::size_t n, std::size_t at) {
  std::string_view first = word_at(p, n, at);
  if (first == "switch") return Head::kSwitch;
  if (first == "namespace") return Head::kExtern;
  if (first == "extern") {
    std::size_t j = at + first.size();
    while (j < n && is_blank(p[j])) ++j;
    std::string_view rest(reinterpret_cast<const char*>(p + j), n - j);
    if (rest.starts_with("\"C\"") || rest.starts_with("\"C++\"")) {
      return Head::kExtern;
    }
  }
  std::size_t i = at;
  for (int words = 0; words < 3; ++words) {
    std::string_view word = word_at(p, n, i);
    if (word.empty()) break;
    if (word == "enum") return Head::kEnum;
    i += word.size();
    while (i < n && is_blank(p[i])) ++i;
  }
  return Head::kOther;
}

void push_frame(CodeFile* file, const Frame& frame) {
  if (file->frames.size() >= MAX_FRAMES) {
    ++file->overflow;
    return;
  }
  file->frames.push_back(frame);
}

// The statement under way in the innermost frame ends, and with it each
// body without braces it was.
void end_statement(CodeFile* file) {
  while (block_like(file->frames.back().kind)) {
    file->frames.back().in_stmt = false;
    if (file->frames.back().kind != FrameKind::kBody) return;
    file->frames.pop_back();
  }
}

struct Closed {
  bool found = false;
  std::int64_t outer = 0;
  bool control = false, from_switch = false;
};

Closed close_brace(CodeFile* file, std::int64_t step) {
  Closed closed;
  if (file->overflow > 0) {
    --file->overflow;
    return closed;
  }
  std::vector<Frame>& frames = file->frames;
  std::size_t k = frames.size() - 1;
  while (k > 0 && !opened_by_brace(frames[k].kind)) --k;
  closed.found = true;
  if (k == 0) {  // a closer the file never opened
    frames.resize(1);
    frames[0].col -= step;
    closed.outer = frames[0].col;
    end_statement(file);
    return closed;
  }
  // A list's "}" leaves its statement under way, but for an enum body's
  // (Java's enum declaration has no ";" after it).
  bool ends =
      frames[k].kind != FrameKind::kList || frames[k].head == Head::kEnum;
  closed.outer = frames[k].outer;
  frames.resize(k);
  if (ends) end_statement(file);
  return closed;
}

Closed close_paren(CodeFile* file) {
  Closed closed;
  if (file->overflow > 0) {
    --file->overflow;
    return closed;
  }
  std::vector<Frame>& frames = file->frames;
  std::size_t k = frames.size() - 1;
  while (k > 0 && frames[k].kind != FrameKind::kParen &&
         !opened_by_brace(frames[k].kind)) {
    --k;
  }
  if (frames[k].kind != FrameKind::kParen) return closed;
  closed = {true, frames[k].outer, frames[k].control, frames[k].from_switch};
  frames.resize(k);
  return closed;
}

// The statement a line started last: its head (what its first words make
// it) is read only when a "{" or the line's end needs it, since most
// statements end with a ";" before either.
struct HeadLater {
  std::size_t frame = SIZE_MAX;  // the index of its frame; SIZE_MAX: none
  std::size_t at = 0;            // its first byte in the line
};

// Reads the head of the statement `later` points at, if that statement is
// still under way, into its frame (`p`, `n`: the line).
void settle_head(CodeFile* file, const unsigned char* p, std::size_t n,
                 HeadLater* later) {
  if (later->frame < file->frames.size() &&
      file->frames[later->frame].in_stmt) {
    file->frames[later->frame].head = head_of(p, n, later->at);
  }
  later->frame = SIZE_MAX;
}

// A statement starts at p[at] in the innermost frame, unless one is under
// way there or p[at] cannot start one.
void start_statement(CodeFile* file, const unsigned char* p, std::size_t n,
                     std::size_t at, std::int64_t col, HeadLater* later) {
  if (at >= n) return;
  switch (p[at]) {
    case ';': case '{': case '}': case ')': case ',': case ']':
      return;
    default:
      break;
  }
  if (comment_start(p, n, at)) return;
  Frame& top = file->frames.back();
  if (!block_like(top.kind) || top.in_stmt) return;
  settle_head(file, p, n, later);
  top.in_stmt = true;
  top.stmt_col = col;
  top.head = Head::kOther;
  *later = {file->frames.size() - 1, at};
}

// Whether a line continuing a statement at file level or in a block starts
// a function's name after its return type alone on the line before
// (`tail`: that line's last code byte, a name's, ">", "*" or "&"): a name,
// then "(" or "::". Where statements continued at file level go in (C++,
// Java), such a line stays at the margin, or at its class's level in a
// class, as C++ writes it.
bool after_return_type(unsigned char tail, const unsigned char* p,
                       std::size_t n, std::size_t first) {
  if (!word_byte(tail) && tail != '>' && tail != '*' && tail != '&') {
    return false;
  }
  if (BYTE_CLASS[p[first]] != kLetter) return false;
  std::size_t j = word_end(p, n, first);
  return j < n &&
         (p[j] == '(' || (p[j] == ':' && j + 1 < n && p[j + 1] == ':'));
}

// Where a line that starts in code goes, once its leading closers are
// taken.
struct Placed {
  std::int64_t col = 0;
  std::size_t lead_end = 0;  // after the leading closers and blanks
  bool label = false;
  bool brace_from_body = false;  // its "{" takes a body's place
  bool brace_switch = false;
  std::int64_t brace_outer = 0;
};

// Whether the line's code at p[first] starts with "?" or with ":" (not
// "::"): a later part of a ?: chain, which stands where its first part
// does, not under the code after an earlier ":".
bool ternary_lead(const unsigned char* p, std::size_t n, std::size_t first) {
  if (first >= n) return false;
  return p[first] == '?' ||
         (p[first] == ':' && (first + 1 == n || p[first + 1] != ':'));
}

// The offset from the input's start of the byte at `at` in the input's
// buffer.
std::uint64_t code_offset(const CodeFile& file, const unsigned char* at) {
  return file.input_end_offset -
         static_cast<std::uint64_t>(file.input_end - at);
}

// Where the value of a designated item starting at p[at] (`.name = `,
// `[index] = `, or a chain of them such as `.a.b[2] = `) begins on its
// line; `n` when the line starts no such item or nothing follows its "=".
std::size_t designated_value(const unsigned char* p, std::size_t n,
                             std::size_t at) {
  std::size_t j = at;
  bool designator = false;
  while (j < n && (p[j] == '.' || p[j] == '[')) {
    if (p[j] == '.') {
      if (j + 1 >= n || BYTE_CLASS[p[j + 1]] != kLetter) return n;
      j = word_end(p, n, j + 1);
    } else {
      int depth = 0;
      for (; j < n; ++j) {
        if (p[j] == '[') ++depth;
        if (p[j] == ']' && --depth == 0) break;
      }
      if (j >= n) return n;
      ++j;
    }
    designator = true;
    while (j < n && is_blank(p[j])) ++j;
  }
  if (!designator || j >= n || p[j] != '=' ||
      (j + 1 < n && p[j + 1] == '=')) {
    return n;
  }
  return text_after(p, n, j);
}

// Where a line inside a list goes: at the list's column, or under the
// value of the designated item under way. A line starting such an item
// (`.usage = "[-a] "`) with its value after the "=" puts the lines after
// it under that value, until one follows a line whose code ends in ",",
// ";", "{" or "}".
[[gnu::noinline]] std::int64_t list_line(CodeFile* file,
                                         const unsigned char* p,
                                         std::size_t n, std::size_t first,
                                         bool long_line) {
  Frame& list = file->frames.back();
  unsigned char last = file->prev_tail;
  if (last == ',' || last == ';' || last == '{' || last == '}') {
    list.in_stmt = false;
  }
  if (long_line || (p[first] != '.' && p[first] != '[')) {
    return list.in_stmt ? list.stmt_col : list.col;
  }
  std::size_t value = designated_value(p, n, first);
  if (value >= n) return list.in_stmt ? list.stmt_col : list.col;
  list.in_stmt = true;
  list.stmt_col = list.col;
  const int tab = std::max(file->style.tab_width, 1);
  for (std::size_t k = first; k < value; ++k) {
    list.stmt_col = next_column(list.stmt_col, p[k], tab);
  }
  return list.col;
}

// `p`, `n`: the content, `first` its first byte that is not a blank, which
// must be before `n`. A long line (`long_line`) gives only how many "}" it
// starts with (`lead_closes`); its bytes are not looked at.
Placed place_code_line(CodeFile* file, const unsigned char* p, std::size_t n,
                       std::size_t first, bool long_line,
                       std::int64_t lead_closes, std::int64_t step) {
  Placed place;
  place.lead_end = first;
  bool placed = false;
  if (long_line) {
    for (std::int64_t k = 0; k < lead_closes; ++k) {
      Closed closed = close_brace(file, step);
      if (closed.found) place.col = closed.outer, placed = true;
    }
  } else {
    std::size_t k = first;
    for (; k < n; ++k) {
      unsigned char b = p[k];
      if (is_blank(b)) continue;
      if (b != '}' && b != ')' && b != ']') break;
      Closed closed = b == '}' ? close_brace(file, step) : close_paren(file);
      if (closed.found) place.col = closed.outer, placed = true;
    }
    place.lead_end = k;
  }
  if (placed) return place;
  Frame& top = file->frames.back();
  if (top.kind == FrameKind::kBody && !long_line && p[first] == '{') {
    place.brace_from_body = true;
    place.brace_outer = top.outer;
    place.brace_switch = top.from_switch;
    place.col = top.outer;
    file->frames.pop_back();
    return place;
  }
  // A block whose first line (right after its "{") starts with a
  // designator (".name") holds an initialiser's items, not statements: a
  // compound literal's after its "(type)". No statement starts so. Not in a
  // macro, whose initialisers projects write a level or two in.
  if (top.kind == FrameKind::kBlock && !top.in_stmt && !long_line &&
      !file->lexer.macro && file->prev_tail == '{' && p[first] == '.' &&
      first + 1 < n && BYTE_CLASS[p[first + 1]] == kLetter) [[unlikely]] {
    top.kind = FrameKind::kList;
  }
  if (top.kind == FrameKind::kParen) {
    place.col = top.col;
    return place;
  }
  if (top.kind == FrameKind::kList) {
    place.col = list_line(file, p, n, first, long_line);
    // A string literal after one that ended the line before goes on with
    // that string, under its first literal (but after a "(", as the other
    // lines inside it).
    if (!long_line && p[first] == '"' && file->string_col >= 0) [[unlikely]] {
      place.col = file->string_col;
    }
    return place;
  }
  std::int64_t base = top.kind == FrameKind::kSwitch ? top.col + step : top.col;
  bool at_file = file_like(top.kind);
  if (long_line) {
    place.col = base;
  } else if (top.kind == FrameKind::kSwitch && case_label(p, n, first)) {
    place.col = top.col;
    place.label = true;
  } else if (top.kind == FrameKind::kSwitch && !top.in_stmt &&
             p[first] == '{' && file->after_label &&
             file->style.case_labels == CaseLabels::kInside) {
    // A block of its own under a case label inside its switch: its "{"
    // stands where the label does, its lines a level in, as with the
    // statements under the other labels.
    place.col = top.col;
  } else if (top.kind == FrameKind::kSwitch && !top.in_stmt &&
             p[first] == '/' &&
             before_case_label(p, n, first, file->input_end)) {
    place.col = top.col;
  } else if (!top.in_stmt && !at_file && goto_label(p, n, first)) {
    place.col = base - step;
    place.label = true;
    if (file->style.access_indent >= 0 && p[first] == 'p') {
      std::string_view word = word_at(p, n, first);
      if (word == "public" || word == "protected" || word == "private") {
        place.col += file->style.access_indent;
      }
    }
  } else if (top.in_stmt && p[first] == '{') {
    place.col = top.stmt_col;
  } else if (top.in_stmt && p[first] == '"' && file->string_col >= 0) {
    place.col = file->string_col;
  } else if (top.in_stmt && p[first] == '<' &&
             code_offset(*file, p + first) == file->shift_at) [[unlikely]] {
    place.col = file->shift_col;
  } else if (top.in_stmt && file->after_colon_col >= 0 &&
             !ternary_lead(p, n, first)) {
    place.col = file->after_colon_col;
  } else if (top.in_stmt && !at_file &&
             !(top.kind == FrameKind::kBlock &&
               file->style.file_continuation >= 0 &&
               after_return_type(file->prev_tail, p, n, first))) {
    place.col = top.stmt_col + continuation_of(*file, step);
  } else if (top.in_stmt && file->style.file_continuation >= 0 &&
             !after_return_type(file->prev_tail, p, n, first)) {
    place.col = top.stmt_col + file->style.file_continuation;
  } else {
    place.col = base;
  }
  return place;
}

// The line as written, for the columns of its bytes (`line_col`: where its
// first byte that is not a blank stands).
struct Written {
  const unsigned char* p;
  std::size_t n;
  std::size_t first;
  std::size_t from;      // its first byte written after the indentation
  std::int64_t out_col;  // the indentation written
  int tab_width;
};

std::int64_t column_of(const Written& w, std::size_t k) {
  std::int64_t col = w.out_col;
  std::size_t j = w.from;
  if (j < k) {
    // Past the indentation a tab is rare: the bytes before the first one
    // take a column each.
    const void* tab = std::memchr(w.p + j, '\t', k - j);
    std::size_t plain = tab == nullptr
                            ? k - j
                            : static_cast<std::size_t>(
                                  static_cast<const unsigned char*>(tab) -
                                  (w.p + j));
    col += static_cast<std::int64_t>(plain);
    j += plain;
  }
  for (; j < k; ++j) col = next_column(col, w.p[j], w.tab_width);
  return col;
}

// What a "{" at p[k] opens.
// Whether no ")" or "]" in the line's code before p[k] closes a bracket
// the line did not open.
bool opened_all_before(const Written& w, const LineMasks& masks,
                       std::size_t k) {
  std::int64_t depth = 0;
  for (std::size_t j = w.first; j < k; ++j) {
    if (!code_byte(masks, j)) continue;
    unsigned char b = w.p[j];
    depth += b == '(' || b == '[' ? 1 : b == ')' || b == ']' ? -1 : 0;
    if (depth < 0) return false;
  }
  return true;
}

// Whether the "]" at w.p[j] closes a lambda's captures: its "[", on the
// line, starts the line's code or follows "(", ",", "=", "{" or "return"
// (an array type's "[]" follows a name). Then a "{" after it opens the
// lambda's body, not a list.
bool lambda_captures(const Written& w, const LineMasks& masks, std::size_t j) {
  int depth = 0;
  for (std::size_t k = j + 1; k-- > w.first;) {
    if (!code_byte(masks, k)) continue;
    if (w.p[k] == ']') ++depth;
    if (w.p[k] != '[' || --depth > 0) continue;
    std::size_t i = k;
    while (i > w.first && is_blank(w.p[i - 1])) --i;
    if (i == w.first) return true;
    unsigned char before = w.p[i - 1];
    return before == '(' || before == ',' || before == '=' || before == '{' ||
           word_before(w.p, k) == "return";
  }
  return false;
}

// Out of line: a "{" is rare among a line's events, and its code inlined
// into their loop left the loop too few registers.
[[gnu::noinline]] void open_brace(CodeFile* file, const Written& w,
                                  std::size_t k, bool from_body,
                                  const Placed& place, std::int64_t line_col,
                                  std::int64_t step, CaseLabels case_labels,
                                  const LineMasks& masks, HeadLater* later) {
  settle_head(file, w.p, w.n, later);
  const Frame& top = file->frames.back();
  std::size_t j = k;
  while (j > 0 && is_blank(w.p[j - 1])) --j;
  unsigned char prev = j > 0 ? w.p[j - 1] : file->prev_tail;
  bool stmt = block_like(top.kind) && top.in_stmt;
  FrameKind kind = FrameKind::kBlock;
  Head head = Head::kOther;  // kEnum: an enum body, which ends its statement
  if (from_body && place.brace_switch) {
    kind = FrameKind::kSwitch;
  } else if ((top.kind == FrameKind::kList && prev != ')') || prev == '=' ||
             prev == ',' || prev == '(' ||
             (prev == ']' && (j == 0 || !lambda_captures(w, masks, j - 1)))) {
    kind = FrameKind::kList;
  } else if (stmt && top.head == Head::kEnum && prev != ')') {
    kind = FrameKind::kList;
    head = Head::kEnum;
  } else if (stmt && top.head == Head::kSwitch) {
    kind = FrameKind::kSwitch;
  } else if (stmt && top.head == Head::kExtern) {
    kind = FrameKind::kExtern;
  }
  // An anonymous class (a line starting with `new`, whose brackets up to
  // the "{" all open on it: in C `new` may be a name ending a condition) or
  // a lambda (`-> {`) on a line that continues its statement: its body goes
  // one level in from that line, not from the statement's first line.
  bool expression_block =
      stmt && top.stmt_col != line_col &&
      ((prev == '>' && j >= 2 && w.p[j - 2] == '-') ||
       (prev == ')' && word_at(w.p, w.n, w.first) == "new" &&
        opened_all_before(w, masks, k)));
  std::int64_t outer = from_body             ? place.brace_outer
                       : expression_block    ? line_col
                       : stmt                ? top.stmt_col
                       : k != w.first && block_like(top.kind)
                           ? (top.kind == FrameKind::kSwitch ? top.col + step
                                                             : top.col)
                           : line_col;
  std::int64_t col = outer + step;
  if (kind == FrameKind::kSwitch) {
    col = case_labels == CaseLabels::kInside ? outer + step : outer;
  } else if (kind == FrameKind::kExtern) {
    col = outer;
  } else if (kind == FrameKind::kList) {
    std::size_t text = text_after(w.p, w.n, k);
    if (text < w.n) {
      col = column_of(w, text);
    } else if (head != Head::kEnum) {
      col = outer + (file->style.list_indent >= 0
                         ? file->style.list_indent
                         : continuation_of(*file, step));
    }
  }
  push_frame(file, {kind, false, false, false, head, col, outer, col});
}

// Whether the line's code ends with `word` at p[tail].
// Brackets of one line kept as offsets before they become frames.
constexpr std::size_t LOCAL_BRACKETS = 32;

// The word before a "(" that makes its statement a control statement.
bool control_word(std::string_view word) {
  return word == "if" || word == "for" || word == "while" || word == "switch";
}

// Whether `before`, the word before a "(" in the line at `p`, makes its
// statement a control statement: a control word, or C++'s "if constexpr".
bool control_before(const unsigned char* p, std::string_view before) {
  if (before == "constexpr") {
    std::size_t at = static_cast<std::size_t>(
        reinterpret_cast<const unsigned char*>(before.data()) - p);
    return word_before(p, at) == "if";
  }
  return control_word(before);
}

bool ends_with_word(const unsigned char* p, std::size_t tail,
                    std::string_view word) {
  std::size_t len = word.size();
  return tail + 1 >= len &&
         std::memcmp(p + tail + 1 - len, word.data(), len) == 0 &&
         (tail + 1 == len || !word_byte(p[tail - len]));
}

// What a line's brackets and statements come to before they reach the
// frames. Brackets opened on the line wait as offsets, and only those still
// open at its end (or at a brace) become frames: a pair that closes on the
// line changes no frame, so it costs a push and a pop of an offset.
// Likewise only the last statement a ";", "{" or "}" starts before the next
// frame event is started (`pending`): a ";" would end the others before
// anything looks at them.
struct LineBrackets {
  std::array<std::uint32_t, LOCAL_BRACKETS> local;
  std::size_t locals = 0;
  // The closer after which a statement starts; the line's length for none.
  std::size_t pending = SIZE_MAX;
  // A ";" outside the line's brackets has ended the statement under way
  // since the last frame event: end_statement does it once at the next,
  // which changes nothing it would see before.
  bool ended = false;
  bool body = false;  // the line ends the head of a control statement
  bool body_switch = false;
  HeadLater later;
};

void start_pending(CodeFile* file, const Written& w, std::int64_t line_col,
                   LineBrackets* lb) {
  const unsigned char* p = w.p;
  const std::size_t n = w.n;
  if (lb->ended) {
    if (block_like(file->frames.back().kind)) end_statement(file);
    lb->ended = false;
  }
  if (lb->pending >= n) return;
  std::size_t j = lb->pending + 1;
  while (j < n && is_blank(p[j])) ++j;
  if (!comment_start(p, n, j) && j < n) {
    start_statement(file, p, n, j, line_col, &lb->later);
  }
  lb->pending = n;
}

void open_locals(CodeFile* file, const Written& w, std::int64_t line_col,
                 std::int64_t step, LineBrackets* lb) {
  const unsigned char* p = w.p;
  for (std::size_t i = 0; i < lb->locals; ++i) {
    std::size_t k = lb->local[i];
    std::string_view before =
        p[k] == '(' ? word_before(p, k) : std::string_view();
    bool control = control_before(p, before);
    const Frame& top = file->frames.back();
    bool in_control = control || (top.kind == FrameKind::kParen && top.control);
    std::int64_t col =
        text_after(p, w.n, k) < w.n
            ? column_of(w, k) + 1
            : line_col + bracket_continuation(*file, step, in_control);
    push_frame(file, {FrameKind::kParen, false, control, before == "switch",
                      Head::kOther, col, line_col, 0});
  }
  lb->locals = 0;
}

// A ")" or "]" that closes a bracket opened before the line.
void close_outer(CodeFile* file, const Written& w, std::int64_t line_col,
                 std::size_t k, std::int64_t tail, LineBrackets* lb) {
  start_pending(file, w, line_col, lb);
  Closed closed = close_paren(file);
  if (closed.found && closed.control && static_cast<std::int64_t>(k) == tail) {
    lb->body = true;
    lb->body_switch = closed.from_switch;
  }
}

// Past the cap a bracket is only counted, so the line's must reach the
// frames before it.
bool locals_full(const CodeFile& file, std::size_t locals) {
  return locals == LOCAL_BRACKETS || file.frames.size() + locals >= MAX_FRAMES;
}

// The code events of a line from p[skip] on, in order.
void follow_events(CodeFile* file, const Written& w, std::int64_t line_col,
                   const LineMasks* masks, std::size_t skip, std::int64_t tail,
                   const Placed& place, std::int64_t step, LineBrackets* lb) {
  const unsigned char* p = w.p;
  const std::size_t n = w.n;
  // The masks of events hold no stop byte and no bit past the content (but
  // for a carriage return or a last backslash, which are no events): only
  // the bytes before `skip` are left out.
  std::uint64_t from_skip = ~std::uint64_t{0} << (skip % 64);
  for (std::size_t word = skip / 64; word * 64 < n; ++word) {
    std::uint64_t events =
        masks->counted[word] & from_skip &
        (masks->opens[word] | masks->closes[word] | masks->semis[word] |
         masks->parens[word]);
    from_skip = ~std::uint64_t{0};
    for (; events != 0; events &= events - 1) {
      std::size_t k =
          word * 64 + static_cast<std::size_t>(std::countr_zero(events));
      unsigned char b = p[k];
      switch (b) {
        case '(':
        case '[':
          lb->local[lb->locals++] = static_cast<std::uint32_t>(k);
          if (locals_full(*file, lb->locals)) {
            start_pending(file, w, line_col, lb);
            open_locals(file, w, line_col, step, lb);
          }
          continue;
        case ')':
        case ']':
          if (lb->locals > 0) {
            std::size_t o = lb->local[--lb->locals];
            if (static_cast<std::int64_t>(k) == tail && p[o] == '(') {
              std::string_view before = word_before(p, o);
              if (control_before(p, before)) {
                lb->body = true;
                lb->body_switch = before == "switch";
              }
            }
            continue;
          }
          close_outer(file, w, line_col, k, tail, lb);
          continue;
        case ';':
          // Inside a bracket a ";" neither ends nor starts a statement.
          if (lb->locals > 0) continue;
          lb->ended = true;
          lb->pending = k;
          continue;
        default:  // "{" or "}"
          break;
      }
      start_pending(file, w, line_col, lb);
      open_locals(file, w, line_col, step, lb);
      if (b == '{') {
        open_brace(file, w, k, place.brace_from_body && k == w.first, place,
                   line_col, step, file->style.case_labels, *masks,
                   &lb->later);
      } else {
        close_brace(file, step);
      }
      lb->pending = k;
    }
  }
  start_pending(file, w, line_col, lb);
  open_locals(file, w, line_col, step, lb);
}

// Whether the line's code, from p[at] to its last code byte p[tail], is a
// macro alone: a name of capitals, digits and "_" (two bytes at least),
// then at most one "(" ... ")" that closes at p[tail]. Such a line at file
// level (FMT_BEGIN_NAMESPACE, MEM_STATIC, ATTR_FORMAT(printf, 2, 3)) ends
// its own statement.
bool lone_macro(const unsigned char* p, std::size_t at, std::size_t tail,
                const LineMasks& masks) {
  std::size_t j = at;
  if (p[j] < 'A' || p[j] > 'Z') return false;
  while (j <= tail && ((p[j] >= 'A' && p[j] <= 'Z') ||
                       (p[j] >= '0' && p[j] <= '9') || p[j] == '_')) {
    ++j;
  }
  if (j - at < 2 || (j <= tail && word_byte(p[j]))) return false;
  if (j > tail) return true;
  while (is_blank(p[j])) ++j;
  if (p[j] != '(' || p[tail] != ')') return false;
  std::int64_t depth = 0;
  for (std::size_t k = j; k <= tail; ++k) {
    if (!code_byte(masks, k)) continue;
    depth += p[k] == '(' ? 1 : p[k] == ')' ? -1 : 0;
    if (depth == 0 && k < tail) return false;
  }
  return depth == 0;
}

// Whether a line whose code starts at p[at] shows C++: "namespace" then a
// name or "{", "class" then a name (not C's variables of those names), or
// "template" then "<".
bool shows_cxx(const unsigned char* p, std::size_t n, std::size_t at) {
  if (p[at] != 'n' && p[at] != 't' && p[at] != 'c') return false;
  std::string_view word = word_at(p, n, at);
  if (word != "namespace" && word != "template" && word != "class") {
    return false;
  }
  std::size_t j = at + word.size();
  while (j < n && is_blank(p[j])) ++j;
  if (j == n) return false;
  if (word == "template") return p[j] == '<';
  return (word == "namespace" && p[j] == '{') ||
         (j > at + word.size() && BYTE_CLASS[p[j]] == kLetter);
}

// A header's line that shows C++ gives it the C++ style from there on.
[[gnu::noinline, gnu::cold]] void take_cxx_style(CodeFile* file,
                                                 const unsigned char* p,
                                                 std::size_t n,
                                                 std::size_t at) {
  if (!shows_cxx(p, n, at)) return;
  file->style.continuation = file->style.cxx_continuation;
  file->style.file_continuation = file->style.cxx_continuation;
  file->style.access_indent = file->style.cxx_access_indent;
  file->style.cxx_continuation = -1;
}

// A line that continues a statement and starts with ":" at w.p[at] (not
// "::"): the statement's later lines go under the code after it.
[[gnu::noinline, gnu::cold]] void note_colon(CodeFile* file, const Written& w,
                                             std::size_t at,
                                             const Frame& top) {
  const unsigned char* p = w.p;
  const std::size_t n = w.n;
  if (!block_like(top.kind) || !top.in_stmt || at + 1 >= n ||
      p[at + 1] == ':') {
    return;
  }
  std::size_t j = at + 1;
  while (j < n && is_blank(p[j])) ++j;
  if (j < n) file->after_colon_col = column_of(w, j);
}

// Where the string literals that end a line start, when its content's last
// byte that is not a blank is a '"' (`tail`: its last code byte, -1 for
// none): the first byte after the code, past blanks, must open a literal,
// and the code must not end with a name (a macro's string, as in
// `PREFIX "text"`, starts the string there); -1 otherwise.
[[gnu::noinline, gnu::cold]] std::int64_t string_start(const Written& w,
                                                       std::int64_t tail) {
  if (tail >= 0 && word_byte(w.p[tail])) return -1;
  std::size_t k = tail >= 0 ? static_cast<std::size_t>(tail) + 1 : w.first;
  while (k < w.n && is_blank(w.p[k])) ++k;
  return k < w.n && w.p[k] == '"' ? column_of(w, k) : -1;
}

// How far the "<" of a template's head stay open after the line's code
// from p[from]: its "<" and ">" outside brackets count, the brackets the
// line opens and closes from `open` (those still open from earlier lines of
// the head) on. Sets `*closed_at` to where the count comes back to 0, if it
// does (then it stops there); `*lt` to the first "<" counted.
std::int64_t count_angles(const Written& w, const LineMasks& masks,
                          std::size_t from, std::int64_t depth,
                          std::int64_t open, std::size_t* closed_at,
                          std::size_t* lt) {
  for (std::size_t k = from; k < w.n; ++k) {
    if (!code_byte(masks, k)) continue;
    unsigned char b = w.p[k];
    if (b == '(' || b == '[') {
      ++open;
    } else if (b == ')' || b == ']') {
      --open;
    } else if (open == 0 && b == '<') {
      if (*lt == SIZE_MAX) *lt = k;
      ++depth;
    } else if (open == 0 && b == '>' && depth > 0 && --depth == 0) {
      *closed_at = k;
      return 0;
    }
  }
  return depth;
}

// A line that starts a statement at w.p[at]: when it starts with "template"
// then "<" and the "<" stays open past the line, the head's later lines go
// under the text after it (or a continuation in, when none follows it on
// the line).
[[gnu::noinline]] void note_template(CodeFile* file, const Written& w,
                                     const LineMasks& masks, std::size_t at,
                                     std::int64_t line_col,
                                     std::size_t frames_before,
                                     std::int64_t step) {
  if (word_at(w.p, w.n, at) != "template") return;
  std::size_t j = at + 8;  // past "template"
  while (j < w.n && is_blank(w.p[j])) ++j;
  if (j >= w.n || w.p[j] != '<') return;
  std::size_t closed_at = SIZE_MAX, lt = SIZE_MAX;
  std::int64_t depth = count_angles(w, masks, j, 0, 0, &closed_at, &lt);
  if (depth <= 0) return;
  std::size_t text = text_after(w.p, w.n, j);
  file->angle_depth = depth;
  file->after_colon_col = text < w.n ? column_of(w, text)
                                     : line_col + continuation_of(*file, step);
  file->angle_frames = frames_before;
}

// After a line (`starts_any`: it starts a statement, at w.p[at]; its frames
// before its code, `frames_before`) while a template's head may be under
// way: a line starting a statement ends the head's and may begin one; a
// later line counts the head's "<" and ">" on, and where the head closes
// with the line's last code byte p[tail], back on the frame of its
// statement, the statement ends: what it declares starts afresh.
[[gnu::noinline, gnu::cold]] void follow_template(
    CodeFile* file, const Written& w, const LineMasks& masks, std::size_t at,
    bool starts_any, std::int64_t line_col, std::size_t frames_before,
    std::int64_t tail, std::int64_t step) {
  if (starts_any) {
    file->angle_depth = 0;
    note_template(file, w, masks, at, line_col, frames_before, step);
    return;
  }
  std::int64_t open = static_cast<std::int64_t>(frames_before) -
                      static_cast<std::int64_t>(file->angle_frames);
  std::size_t closed_at = SIZE_MAX, lt = SIZE_MAX;
  if (open >= 0) {
    file->angle_depth =
        count_angles(w, masks, at, file->angle_depth, open, &closed_at, &lt);
  }
  if (open < 0 || file->angle_depth == 0) {
    file->angle_depth = 0;
    file->after_colon_col = -1;
  }
  if (closed_at != SIZE_MAX && static_cast<std::int64_t>(closed_at) == tail &&
      file->frames.size() == file->angle_frames &&
      block_like(file->frames.back().kind)) {
    file->frames.back().in_stmt = false;
  }
}

// Bytes that may end the code of a line that a "<<" continues on the next:
// a name's, a number's, ")", "]", and the "<" of a "<<" before a string.
constexpr std::array<bool, 256> SHIFT_TAIL = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = WORD_BYTE[c] || c == ')' || c == ']' || c == '<';
  }
  return table;
}();

// Where the line after the one whose content ends at `q` (its line end, or
// in a macro its last backslash, comes next) starts with "<<" but not
// "<<=", within the LABEL_LOOK_AHEAD bytes after its line feed: its "<<";
// else null. The bytes up to `end` are in the input's buffer, which is
// readable for 15 bytes past it.
const unsigned char* next_shift(const unsigned char* q,
                                const unsigned char* end) {
  while (q < end && *q != '\n') ++q;
  if (q == end) return nullptr;
  ++q;
  const std::size_t left =
      std::min<std::size_t>(static_cast<std::size_t>(end - q), LABEL_LOOK_AHEAD);
  std::size_t j = 0;
#ifdef ZANDROVE_SSE2
  if (left > 0) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    unsigned blank = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')))));
    j = static_cast<std::size_t>(std::countr_one(blank));
    if (j == 16) {
      while (j < left && is_blank(q[j])) ++j;
    }
  }
#else
  while (j < left && is_blank(q[j])) ++j;
#endif
  bool shift = j + 2 <= left && q[j] == '<' && q[j + 1] == '<' &&
               (j + 2 == left || q[j + 2] != '=');
  return shift ? q + j : nullptr;
}

// A line (`w`, its last code byte at `tail`) whose statement goes on past
// it, and the next line starts with "<<" at `next`: notes for that line
// where the first "<<" of this line outside brackets stands, if one does.
[[gnu::noinline, gnu::cold]] void note_shift(CodeFile* file, const Written& w,
                                             const LineMasks& masks,
                                             std::size_t tail) {
  const unsigned char* p = w.p;
  const unsigned char* next = next_shift(p + w.n, file->input_end);
  if (next == nullptr) return;
  // From the end back: brackets closed after a byte are counted open; a
  // "<<" where none is lies outside them, and one still open at the line's
  // end ends the search.
  std::int64_t depth = 0;
  std::size_t at = SIZE_MAX;
  for (std::size_t k = tail + 1; k-- > 0;) {
    if (!code_byte(masks, k)) continue;
    unsigned char b = p[k];
    if (b == ')' || b == ']' || b == '}') {
      ++depth;
    } else if (b == '(' || b == '[' || b == '{') {
      if (--depth < 0) break;
    } else if (b == '<' && depth == 0 && k + 1 < w.n && p[k + 1] == '<' &&
               code_byte(masks, k + 1) &&
               (k + 2 >= w.n || p[k + 2] != '=')) {
      at = k;
    }
  }
  if (at == SIZE_MAX) return;
  file->shift_at = code_offset(*file, next);
  file->shift_col = column_of(w, at);
}

// What one line's code does to the frames, once the line is written as `w`
// (`placed_line`: it starts in code and is placed by place_code_line, which
// gave `place`). `masks` is null for a long line: then only its braces are
// followed, the leading ones (`lead_closes`) already taken.
void follow_line(CodeFile* file, const Written& w, std::int64_t line_col,
                 bool placed_line, const Placed& place,
                 const LineMasks* masks, const LineFacts& facts,
                 std::int64_t lead_closes, std::int64_t step) {
  const unsigned char* p = w.p;
  const std::size_t n = w.n;
  if (w.first < n) file->after_label = false;
  if (masks == nullptr) {
    if (placed_line) file->string_col = -1;
    for (std::int64_t k = placed_line ? lead_closes : 0; k < facts.closes;
         ++k) {
      close_brace(file, step);
    }
    std::int64_t outer = line_col;
    for (std::int64_t k = 0; k < facts.opens; ++k) {
      push_frame(file, {FrameKind::kBlock, false, false, false, Head::kOther,
                        outer + step, outer, outer + step});
      outer += step;
    }
    return;
  }
  // The last code byte that is not a blank: in a line of up to 64 bytes,
  // the masks tell it; else most often the content's last byte that is not
  // one.
  std::int64_t tail = -1;
  std::size_t last = n;  // after the content's last byte that is not a blank
  if (n <= 64) {
    std::uint64_t live =
        n < 64 ? (std::uint64_t{1} << n) - 1 : ~std::uint64_t{0};
    std::uint64_t filled = ~masks->blanks & live;
    last = static_cast<std::size_t>(64 - std::countl_zero(filled));
    std::uint64_t solid = masks->counted[0] & ~masks->stops[0] & filled;
    tail = 63 - std::countl_zero(solid);  // -1 for none
  } else {
    while (last > 0 && is_blank(p[last - 1])) --last;
    if (last > 0 && (masks->counted[(last - 1) / 64] &
                     ~masks->stops[(last - 1) / 64] &
                     std::uint64_t{1} << ((last - 1) % 64)) != 0) {
      tail = static_cast<std::int64_t>(last - 1);
    }
    for (std::size_t word = (n + 63) / 64; word-- > 0 && tail < 0;) {
      std::uint64_t code =
          masks->counted[word] & ~masks->stops[word] & span_bits(word, 0, n);
      while (code != 0) {
        std::size_t k = word * 64 + 63 -
                        static_cast<std::size_t>(std::countl_zero(code));
        if (!is_blank(p[k])) {
          tail = static_cast<std::int64_t>(k);
          break;
        }
        code &= ~(std::uint64_t{1} << (k % 64));
      }
    }
  }
  bool starts_stmt = false;  // the line starts a statement at file level
  bool starts_any = false;   // ... at any level of blocks
  if (placed_line) {
    file->string_col = -1;
    if (last > 0 && p[last - 1] == '"') [[unlikely]] {
      file->string_col = string_start(w, tail);
    }
    Frame& top = file->frames.back();
    if (place.label) top.in_stmt = false;
    // A namespace begins a declaration of its own, whatever went before.
    if (p[place.lead_end] == 'n' && block_like(top.kind) &&
        word_at(p, n, place.lead_end) == "namespace") {
      top.in_stmt = false;
    }
    if (file->style.cxx_continuation >= 0) [[unlikely]] {
      take_cxx_style(file, p, n, place.lead_end);
    }
    starts_stmt = !top.in_stmt && file_like(top.kind);
    starts_any = !top.in_stmt && block_like(top.kind);
    // A line continuing a statement that starts with ":" (not "::") sets
    // where the statement's later lines go: under the code after it.
    if (starts_any) {
      if (file->after_colon_col >= 0) [[unlikely]] file->after_colon_col = -1;
    } else if (p[place.lead_end] == ':') [[unlikely]] {
      note_colon(file, w, place.lead_end, top);
    }
  }
  LineBrackets lb;
  if (placed_line) {
    start_statement(file, p, n, place.lead_end, line_col, &lb.later);
  }
  const std::size_t frames_before = file->frames.size();

  follow_events(file, w, line_col, masks, placed_line ? place.lead_end : 0,
                tail, place, step, &lb);
  settle_head(file, p, n, &lb.later);
  bool body = lb.body, body_switch = lb.body_switch;
  if (tail >= 0) {
    std::size_t t = static_cast<std::size_t>(tail);
    if (ends_with_word(p, t, "else") || ends_with_word(p, t, "do")) {
      body = true;
    }
    Frame& top = file->frames.back();
    if (!body && SHIFT_TAIL[p[t]] && top.in_stmt && block_like(top.kind))
        [[unlikely]] {
      note_shift(file, w, *masks, t);
    }
    if (body && block_like(top.kind) && file->frames.size() < MAX_FRAMES) {
      std::int64_t at = top.in_stmt ? top.stmt_col : line_col;
      file->frames.push_back({FrameKind::kBody, false, false, body_switch,
                              Head::kOther, at + step, at, at + step});
    }
    if (placed_line && place.label && p[t] == ':') {
      file->after_label = true;
      if (block_like(file->frames.back().kind)) {
        file->frames.back().in_stmt = false;
      }
    }
    file->prev_tail = p[t];
  }
  if (placed_line && p[w.first] == '@' &&
      file->frames.size() == frames_before &&
      block_like(file->frames.back().kind)) {
    file->frames.back().in_stmt = false;
  }
  // A template's head alone on its line ("template <typename T>") ends its
  // own statement: what it declares starts afresh on the next line, in a
  // class as at file level.
  if (starts_any && tail >= 0 && p[tail] == '>' &&
      file->frames.size() == frames_before &&
      word_at(p, n, place.lead_end) == "template") {
    file->frames.back().in_stmt = false;
  }
  // So does one over more lines, where its last line ends with the ">" that
  // closes it: its first line notes the head, each later one counts its "<"
  // and ">" on (a line starting a statement ends the head's).
  if ((starts_any && p[place.lead_end] == 't') ||
      (placed_line && file->angle_depth > 0)) [[unlikely]] {
    follow_template(file, w, *masks, place.lead_end, starts_any, line_col,
                    frames_before, tail, step);
  }
  if (starts_stmt && tail >= 0 && file->frames.size() == frames_before &&
      lone_macro(p, place.lead_end, static_cast<std::size_t>(tail), *masks)) {
    file->frames.back().in_stmt = false;
  }
}

// How a line is written, decided from where it starts and what it holds.
struct LineStart {
  LexState state;
  bool continued_directive;
  bool kept;  // inside a region kept by hand
};

struct LineOut {
  std::int64_t spaces;  // indentation written
  std::uint64_t from;   // the first byte of the line written after it
};

// What a line starts with, after its blanks.
enum class Lead : unsigned char { kOther, kHash, kStar, kDoubleStar, kCloser };

// The lead of a line whose first `n` (up to 3) bytes after its blanks are
// at `p`. "**" and then neither "*" nor "/" is a double star: the comment
// style whose stars stand under its "/*". "*/" is a closer, also a star.
Lead lead_of(const unsigned char* p, std::size_t n) {
  if (n == 0) return Lead::kOther;
  if (p[0] == '#') return Lead::kHash;
  if (p[0] != '*') return Lead::kOther;
  if (n >= 2 && p[1] == '/') return Lead::kCloser;
  bool twice =
      n >= 2 && p[1] == '*' && (n == 2 || (p[2] != '*' && p[2] != '/'));
  return twice ? Lead::kDoubleStar : Lead::kStar;
}

// `first`: the first byte that is not a blank, `lead` what it starts;
// `content`: the content's length. A line inside a comment that starts
// with "*" decides, when it is the comment's first, where all such lines
// go.
LineOut place_line(const LineStart& start, const LineFacts& facts,
                   std::uint64_t first, Lead lead, std::uint64_t content,
                   bool new_directive, std::int64_t lead_closes,
                   CodeFile* file, const RunState& state) {
  LexState s = start.state;
  if (start.kept || facts.off_marker || s == LexState::kRawString ||
      s == LexState::kTextBlock || s == LexState::kString ||
      s == LexState::kChar || s == LexState::kLineComment ||
      (start.continued_directive && s != LexState::kBlockComment)) {
    return {0, 0};  // as read
  }
  if (first == content) return {0, content};  // blank: its line end alone
  if (s == LexState::kBlockComment) {
    if (lead != Lead::kStar && lead != Lead::kDoubleStar &&
        lead != Lead::kCloser) {
      return {file->comment_text_col, first};
    }
    // A comment whose "/*" ends its line (its text then stands at the
    // "/*", nowhere else) and whose lines have no stars closes there too.
    if (lead == Lead::kCloser && file->comment_star_offset < 0 &&
        file->comment_text_col == file->comment_col) {
      return {file->comment_col, first};
    }
    if (file->comment_star_offset < 0) {
      file->comment_star_offset = lead == Lead::kDoubleStar ? 0 : 1;
    }
    return {file->comment_col + file->comment_star_offset, first};
  }
  if (new_directive) return {0, first};
  return {state.indent - lead_closes * state.indent_step, first};
}

// A tab's width in columns, as the file's style says.
int tab_width_of(const CodeFile& file) {
  return std::max(file.style.tab_width, 1);
}

// After the line: markers, where an open comment's lines go, the count and
// the depth.
void account_line(const LineFacts& facts, const ColumnProbe& probe,
                  CodeFile* file, RunState* state) {
  if (facts.last_marker != 0) file->kept_region = facts.last_marker == 1;
  if (facts.comment_at >= 0) {
    file->comment_col = probe.opener_col;
    file->comment_star_offset = -1;
    file->comment_text_col =
        probe.text_col >= 0 ? probe.text_col : probe.opener_col;
  }
  state->statement_count += facts.semis + facts.opens;
  state->indent += (facts.opens - facts.closes) * state->indent_step;
}

// Writes the line's indentation to column `cols` and `n` bytes at `data`,
// as the file's style says.
template <ScanLevel L>
[[gnu::always_inline]] inline void put_line(OutStream* out, std::int64_t cols,
                                            const unsigned char* data,
                                            std::size_t n,
                                            const CodeFile& file) {
  if (file.style.tabs) {
    put_tab_indented<L>(out, cols, tab_width_of(file), data, n);
  } else {
    put_indented<L>(out, cols, data, n);
  }
}


// The file's frame, before its first line.
void begin_frames(CodeFile* file, const RunState& state) {
  if (file->frames.empty()) {
    file->frames.push_back({FrameKind::kFile, false, false, false,
                            Head::kOther, state.indent, state.indent,
                            state.indent});
  }
}

// Whether the byte before a directive's line-ending backslash may join the
// next line's first token: neither a blank nor a bracket, ";" or ",",
// which end a token whatever follows.
bool joins(unsigned char before) {
  switch (before) {
    case ' ': case '\t': case '{': case '}': case '(': case ')': case '[':
    case ']': case ';': case ',':
      return false;
    default:
      return true;
  }
}

// The level a directive stands at when blanks after its "#" nest it, as
// "#  define" at 2 columns a level: whole levels of the columns from the
// "#" to its name. A macro's lines go in from there.
std::int64_t nested_level(const unsigned char* line, std::size_t n,
                          std::size_t first, const CodeFile& file,
                          std::int64_t step) {
  if (step <= 0) return 0;
  std::int64_t col = 0;
  const int tab = tab_width_of(file);
  for (std::size_t k = first + 1; k < n && is_blank(line[k]); ++k) {
    col = line[k] == '\t' ? (col + 1) / tab * tab + tab - 1 : col + 1;
  }
  return col / step * step;
}

// A directive whose first line ends with a backslash is read as code from
// that line on, with frames of its own: a file frame at `col` for the first
// line (a "{" there opens a level from it), one level in for the lines after
// it.
void begin_macro(CodeFile* file, std::int64_t col) {
  file->lexer.macro = true;
  file->outside_frames.swap(file->frames);
  file->outside_overflow = file->overflow;
  file->outside_prev_tail = file->prev_tail;
  file->outside_string_col = file->string_col;
  file->frames.clear();
  file->frames.push_back(
      {FrameKind::kFile, false, false, false, Head::kOther, col, col, col});
  file->overflow = 0;
  file->prev_tail = 0;
  file->string_col = -1;
  file->angle_depth = 0;
}

// How far the lines after a continued directive's first go in from it: a
// level for a macro's body and the like, a continuation for the condition
// of #if and #elif, which goes on as an expression does.
std::int64_t macro_in(const unsigned char* line, std::size_t n,
                      std::size_t first, const CodeFile& file,
                      std::int64_t step) {
  std::size_t k = first + 1;
  while (k < n && is_blank(line[k])) ++k;
  std::string_view name = word_at(line, n, k);
  return name == "if" || name == "elif" ? continuation_of(file, step) : step;
}

// After a line of such a directive: past its first line its file frame
// stands `in` columns further in; after its last, the code around it takes
// up again.
void after_macro_line(CodeFile* file, bool first_line, std::int64_t in) {
  if (first_line) file->frames[0].col += in;
  if (file->lexer.macro) return;
  file->frames.swap(file->outside_frames);
  file->overflow = file->outside_overflow;
  file->prev_tail = file->outside_prev_tail;
  file->string_col = file->outside_string_col;
  file->angle_depth = 0;
}

// Writes a line placed by `place` (or, when it starts in code, by its
// frames) and follows its code; returns the first byte written after the
// indentation. `place` is updated to what is written.
template <ScanLevel L>
std::size_t write_and_follow(const unsigned char* line, std::size_t len,
                             std::size_t n, std::size_t first,
                             const LineStart& start, const LineFacts& facts,
                             LineOut* out_place, std::int64_t lead_closes,
                             const LineMasks* masks, bool in_code,
                             OutStream* out, RunState* state, CodeFile* file) {
  const std::int64_t step = state->indent_step;
  LineOut& place = *out_place;
  bool placed_line = in_code && first < n;
  Placed placed;
  placed.lead_end = first;
  if (placed_line) {
    placed = place_code_line(file, line, n, first, masks == nullptr,
                             lead_closes, step);
    if (!start.kept && !facts.off_marker) place = {placed.col, first};
  }
  std::size_t from = static_cast<std::size_t>(place.from);
  put_line<L>(out, place.spaces, line + from, len - from, *file);
  // A line placed by its frames counts as placed there even when it is kept
  // as read.
  Written w{line, n, first, placed_line ? first : from,
            std::max<std::int64_t>(placed_line ? placed.col : place.spaces,
                                   0),
            tab_width_of(*file)};
  std::int64_t line_col = placed_line                     ? placed.col
                          : first < n && first >= w.from ? column_of(w, first)
                                                         : w.out_col;
  follow_line(file, w, line_col, placed_line, placed, masks, facts,
              lead_closes, step);
  return from;
}
// One line that lies whole at `line`, `len` bytes with its line feed;
// `masks`, when not null, are its masks from scan_code_line.
template <ScanLevel L>
void rewrite_code_line(const unsigned char* line, std::size_t len,
                       LineMasks* masks, OutStream* out, RunState* state,
                       CodeFile* file) {
  CodeLexer* lx = &file->lexer;
  std::size_t n = content_len(line, len);
  begin_frames(file, *state);
  LineStart start{lx->state, lx->directive, file->kept_region};
  std::size_t first = 0;
  if (masks != nullptr) {
    // Bits past the line's end may be blanks left from earlier input.
    first = std::min<std::size_t>(
        static_cast<std::size_t>(std::countr_one(masks->blanks)), n);
  }
  if (first == 64 || masks == nullptr) {
    while (first < n && is_blank(line[first])) ++first;
  }
  if (first == n && masks != nullptr && start.state == LexState::kCode &&
      !start.continued_directive && !start.kept) {
    // A blank line in code: its line end alone. It holds nothing the frames,
    // the lexer or the depth would follow.
    put_line<L>(out, 0, line + n, len - n, *file);
    return;
  }
  Lead lead = lead_of(line + first, std::min<std::size_t>(n - first, 3));
  bool in_code = start.state == LexState::kCode && !start.continued_directive;
  bool new_directive = in_code && lead == Lead::kHash;
  std::int64_t lead_closes = 0;
  if (in_code && !new_directive) {
    for (std::size_t k = first; k < n && (line[k] == '}' || is_blank(line[k]));
         ++k) {
      lead_closes += line[k] == '}';
    }
  }
  LineFacts facts;
  if (in_code && !new_directive && masks != nullptr && !any_stop(*masks, n)) {
    // Code alone, with nothing that could open a comment or a literal and
    // no backslash: its braces and semicolons all count, and the lexer's
    // state stays as it is (a line end leaves plain code as it finds it).
    // Every word, also those past the line, which nothing reads there: a
    // store or two in place of a loop.
    std::fill(std::begin(masks->counted), std::end(masks->counted),
              ~std::uint64_t{0});
    count_masks<L>(*masks, n, &facts);
    LineOut place = place_line(start, facts, first, lead, n, false,
                               lead_closes, file, *state);
    write_and_follow<L>(line, len, n, first, start, facts, &place,
                        lead_closes, masks, in_code, out, state, file);
    account_line(facts, ColumnProbe{}, file, state);
    return;
  }
  if (new_directive) {
    lx->directive = true;
    steer_depth(steer_of(line + first + 1, n - first - 1), file, state);
    if (masks != nullptr && line[n - 1] == '\\') {
      begin_macro(file, nested_level(line, n, first, *file,
                                     state->indent_step));
    }
  }
  // A line of a directive read as code: placed by its frames when it
  // starts in code, up to its last backslash.
  const bool macro = lx->macro;
  const bool macro_line = macro && start.continued_directive &&
                          start.state == LexState::kCode &&
                          !file->macro_tight;
  const std::size_t code_n =
      macro && n > 0 && line[n - 1] == '\\' ? n - 1 : n;
  if (macro_line) {
    for (std::size_t k = first; k < n && (line[k] == '}' || is_blank(line[k]));
         ++k) {
      lead_closes += line[k] == '}';
    }
  }
  if (!in_code || new_directive || masks == nullptr ||
      !lex_simple_line(lx, line, n, masks, &facts)) {
    lex_pieces(lx, line, n, true, 0, masks, &facts);
  }
  if (masks != nullptr) count_masks<L>(*masks, n, &facts);
  lex_line_end(lx, n > 0 && line[n - 1] == '\\');

  LineOut place = place_line(start, facts, first, lead, n, new_directive,
                             lead_closes, file, *state);
  std::size_t from = write_and_follow<L>(
      line, len, code_n, first, start, facts, &place, lead_closes, masks,
      (in_code && !new_directive) || macro_line, out, state, file);

  ColumnProbe probe;
  if (facts.comment_at >= 0) {
    probe.at = static_cast<std::uint64_t>(facts.comment_at);
    probe.content = n;
    probe.tab_width = tab_width_of(*file);
    probe.col = std::max<std::int64_t>(place.spaces, 0);
    probe_columns(&probe, line + from, n - from, from);
  }
  if (macro) {
    // A line of a backslash alone joins no token: the line before decides.
    if (n != 1) file->macro_tight = n == 0 || joins(line[n - 2]);
    facts.opens = facts.closes = facts.semis = 0;  // none of the file's
    account_line(facts, probe, file, state);
    after_macro_line(file, new_directive,
                     new_directive ? macro_in(line, n, first, *file,
                                              state->indent_step)
                                   : 0);
    return;
  }
  account_line(facts, probe, file, state);
}

enum class LongLineEnd { kMore, kLast, kReadFailed };

// A line too long for the input buffer (--long-lines): lexed a bufferful at
// a time, then read again to be written.
LongLineEnd rewrite_code_long_line(InStream* in, OutStream* out,
                                   RunState* state, CodeFile* file) {
  CodeLexer* lx = &file->lexer;
  begin_frames(file, *state);
  std::uint64_t start_offset = in->next_offset - (in->end - in->pos);
  LineStart start{lx->state, lx->directive, file->kept_region};
  bool in_code = start.state == LexState::kCode && !start.continued_directive;
  const bool macro = lx->macro;
  const bool macro_line = macro && start.continued_directive &&
                          start.state == LexState::kCode &&
                          !file->macro_tight;
  LineFacts facts;
  std::uint64_t done = 0;   // content bytes lexed
  std::uint64_t first = 0;  // blanks before the first other byte
  unsigned char lead[3];    // the bytes from there
  std::size_t lead_len = 0;
  bool in_blanks = true, in_lead = in_code || macro_line;
  bool new_directive = false;
  std::int64_t lead_closes = 0;
  std::int64_t blank_width = 0;  // the columns of the blanks before `first`
  unsigned char last_byte = 0;
  unsigned char before_last = 0;  // the content's byte before last_byte
  std::uint64_t len;
  bool last;
  for (;;) {
    const unsigned char* p = in->buf + in->pos;
    std::size_t avail = in->end - in->pos;
    const void* feed = std::memchr(p, '\n', avail);
    bool final = feed != nullptr || (in->eof && !in->failed);
    std::size_t n =
        feed != nullptr
            ? content_len(p, static_cast<std::size_t>(
                                 static_cast<const unsigned char*>(feed) - p) +
                                 1)
            : avail;
    // A CR at the end may be the first half of the line end.
    if (!final && n > 0 && p[n - 1] == '\r') --n;
    if (in_blanks && in_code && !new_directive) {
      std::size_t k = 0;
      while (k < n && is_blank(p[k])) ++k;
      if (k < n && p[k] == '#') {
        new_directive = true;
        in_lead = false;
        lx->directive = true;
        steer_depth(steer_of(p + k + 1, n - k - 1), file, state);
      }
    }
    std::size_t taken = lex_bytes(lx, p, n, final, done, &facts);
    // The leading blanks and closers among the bytes taken.
    for (std::size_t j = 0;
         j < taken && (in_blanks || in_lead || lead_len < 3); ++j) {
      if (in_blanks) {
        if (is_blank(p[j])) {
          blank_width = next_column(blank_width, p[j], tab_width_of(*file));
          continue;
        }
        in_blanks = false;
        first = done + j;
      }
      if (lead_len < 3) lead[lead_len++] = p[j];
      if (!in_lead) continue;
      if (p[j] == '}') {
        ++lead_closes;
      } else if (!is_blank(p[j])) {
        in_lead = false;
      }
    }
    if (in_blanks) first = done + taken;
    if (taken > 0) {
      before_last = taken > 1 ? p[taken - 2] : last_byte;
      last_byte = p[taken - 1];
    }
    done += taken;
    in->pos += taken;
    if (final) {
      std::size_t end_len = feed != nullptr
                                ? static_cast<std::size_t>(
                                      static_cast<const unsigned char*>(feed) -
                                      (in->buf + in->pos)) +
                                      1
                                : 0;
      len = done + end_len;
      in->pos += end_len;
      last = feed == nullptr;
      break;
    }
    if (!fill_input(in) && in->failed) return LongLineEnd::kReadFailed;
  }
  lex_line_end(lx, done > 0 && last_byte == '\\');
  LineOut place =
      place_line(start, facts, first, lead_of(lead, lead_len), done,
                 new_directive, lead_closes, file, *state);
  // Only its braces are followed: the bytes are not all in view.
  const std::int64_t step = state->indent_step;
  const std::uint64_t code_n =
      macro && done > 0 && last_byte == '\\' ? done - 1 : done;
  bool placed_line =
      ((in_code && !new_directive) || macro_line) && first < code_n;
  Placed placed;
  if (placed_line) {
    placed = place_code_line(file, nullptr, done, first, true, lead_closes,
                             step);
    if (!start.kept && !facts.off_marker) place = {placed.col, first};
  }
  std::int64_t out_col = std::max<std::int64_t>(place.spaces, 0);
  std::int64_t line_col = placed_line ? placed.col
                          : first < code_n && first >= place.from
                              ? (place.from == first ? out_col : blank_width)
                              : out_col;
  follow_line(file,
              Written{nullptr, done, first, place.from, out_col,
                      tab_width_of(*file)},
              line_col, placed_line, placed, nullptr, facts, lead_closes,
              step);
  ColumnProbe probe;
  probe.at =
      facts.comment_at >= 0 ? static_cast<std::uint64_t>(facts.comment_at) : 0;
  probe.content = done;
  probe.tab_width = tab_width_of(*file);
  if (!write_line_again(in, out, start_offset, place.from, len, place.spaces,
                        file->style.tabs ? tab_width_of(*file) : 0,
                        facts.comment_at >= 0 ? &probe : nullptr)) {
    return LongLineEnd::kReadFailed;
  }
  // None of a macro's braces and semicolons are the file's.
  if (macro) facts.opens = facts.closes = facts.semis = 0;
  account_line(facts, probe, file, state);
  if (macro) {
    if (done != 1) file->macro_tight = done == 0 || joins(before_last);
    after_macro_line(file, false, 0);
  }
  return last ? LongLineEnd::kLast : LongLineEnd::kMore;
}

}  // namespace

std::size_t lex_bytes(CodeLexer* lx, const unsigned char* p, std::size_t n,
                      bool final, std::uint64_t base, LineFacts* facts) {
  return lex_pieces(lx, p, n, final, base, nullptr, facts);
}

void lex_line_end(CodeLexer* lx, bool backslash_last) {
  switch (lx->state) {
    case LexState::kString:
      if (lx->maybe_text_block) {
        lx->state = LexState::kTextBlock;
        break;
      }
      [[fallthrough]];
    case LexState::kLineComment:
    case LexState::kChar:
      if (!backslash_last) lx->state = LexState::kCode;
      break;
    default:
      break;
  }
  bool spans = lx->state == LexState::kBlockComment ||
               lx->state == LexState::kRawString ||
               lx->state == LexState::kTextBlock;
  lx->directive = lx->directive && (backslash_last || spans);
  lx->macro = lx->macro && lx->directive;
  lx->token = Token::kNone;
  lx->maybe_text_block = false;
}

namespace {

// A line of a comment in a switch looks at the input after it, so lines
// are taken short of the buffer's last LABEL_LOOK_AHEAD bytes until a fill
// finds no more (the end of input, or a failed read). Fills the buffer
// until it holds that many past its position, notes the buffer's end for
// the look-ahead in `file`, and returns where lines are taken up to.
std::size_t hold_back(InStream* in, CodeFile* file) {
  bool more = true;
  while (more && in->end - in->pos < LABEL_LOOK_AHEAD) more = fill_input(in);
  file->input_end = in->buf + in->end;
  file->input_end_offset = in->next_offset;
  return more ? in->end - LABEL_LOOK_AHEAD : in->end;
}

// rewrite_code_body at scan level L.
template <ScanLevel L>
inline BodyEnd rewrite_code_lines(InStream* in, OutStream* out, RunState* state,
                                  CodeFile* file) {
  std::size_t usable = hold_back(in, file);  // the buffer's end, or short of it
  for (;;) {
    std::size_t avail = usable - in->pos;
    const unsigned char* line = in->buf + in->pos;
    LineMasks masks;
    std::size_t len =
        scan_code_line<L>(line, std::min<std::size_t>(avail, READ_CAP), &masks);
    if (len == 0 && avail < READ_CAP) {
      if (fill_input(in)) {
        usable = hold_back(in, file);
        continue;
      }
      if (usable != in->end) {  // no more to come: nothing held back
        usable = in->end;
        continue;
      }
      line = in->buf + in->pos;  // the fill may have moved the bytes
    }
    int count;  // positions read_line would take
    if (len != 0) {
      count = static_cast<int>(len);
    } else if (avail >= READ_CAP || in->failed) {
      count = READ_CAP;
    } else {
      if (avail == 0) return BodyEnd::kInputDone;
      len = avail;
      count = static_cast<int>(avail) + 1;
    }
    bool last;
    if (count >= LINE_LIMIT) {
      if (!state->long_lines || in->failed) return BodyEnd::kLineTooLong;
      WholeLine whole = gather_line(in);
      if (whole.fits) {
        line = in->buf + in->pos;
        last = line[whole.len - 1] != '\n';
        rewrite_code_line<L>(line, whole.len, nullptr, out, state, file);
        in->pos += whole.len;
      } else {
        if (in->failed) return BodyEnd::kLineTooLong;
        LongLineEnd end = rewrite_code_long_line(in, out, state, file);
        if (end == LongLineEnd::kReadFailed) return BodyEnd::kLineTooLong;
        last = end == LongLineEnd::kLast;
      }
      usable = hold_back(in, file);
    } else {
      last = line[len - 1] != '\n';
      rewrite_code_line<L>(line, len, &masks, out, state, file);
      in->pos += len;
    }
    if (last) return out->failed ? BodyEnd::kWriteFailed : BodyEnd::kInputDone;
    if (out->written >= out->pause_at) {
      return out->failed ? BodyEnd::kWriteFailed : BodyEnd::kPaused;
    }
  }
}

// Everything a line goes through is built into each of these functions.
// Below AVX2 the stage has one build: SSE2 where the build has it, else
// plain C++.
[[gnu::flatten]] BodyEnd rewrite_code_body_base(InStream* in, OutStream* out,
                                                RunState* state,
                                                CodeFile* file) {
  return rewrite_code_lines<ScanLevel::kSse2>(in, out, state, file);
}

#ifdef ZANDROVE_AVX2
// The same for AVX2, with popcount and bit scans.
[[gnu::flatten]] AVX2_TARGET BodyEnd rewrite_code_body_avx2(InStream* in,
                                                            OutStream* out,
                                                            RunState* state,
                                                            CodeFile* file) {
  return rewrite_code_lines<ScanLevel::kAvx2>(in, out, state, file);
}
#endif

}  // namespace

BodyEnd rewrite_code_body(InStream* in, OutStream* out, RunState* state,
                          CodeFile* file) {
#ifdef ZANDROVE_AVX2
  if (current_scan_level() == ScanLevel::kAvx2) {
    return rewrite_code_body_avx2(in, out, state, file);
  }
#endif
  return rewrite_code_body_base(in, out, state, file);
}
