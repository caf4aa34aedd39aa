// The body stage that reads code (--code): braces and semicolons count only
// in code, not in comments, string literals, character constants, raw
// strings, text blocks or preprocessor directives. A line goes out one level
// for each "}" it starts with; lines inside a raw string, a text block or a
// continued macro stay as read; block comments keep their shape; blank lines
// lose their blanks; each #else or #elif branch starts at the depth of its
// #if; comments "zandrove off" and "zandrove on" keep the lines between as
// read. Only leading blanks change. Depth and count live in RunState, as
// for the default stage (rewrite/reindent.h).
#ifndef ZANDROVE_REWRITE_CODE_RULE_H_
#define ZANDROVE_REWRITE_CODE_RULE_H_
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rewrite/byte_stream.h"
#include "rewrite/reindent.h"

// Where a line starts: in code, or inside something that spans lines.
enum class LexState : unsigned char {
  kCode,
  kBlockComment,
  kLineComment,  // continued by a backslash
  kString,       // continued by a backslash
  kChar,         // continued by a backslash
  kRawString,
  kTextBlock,
};

// What the code bytes just before the current one are.
enum class Token : unsigned char { kNone, kIdent, kNumber };

struct CodeLexer {
  LexState state = LexState::kCode;
  bool directive = false;  // the current line belongs to a directive
  std::string raw_delimiter;  // while state == kRawString
  // Within a line (a long line is lexed a piece at a time):
  Token token = Token::kNone;
  std::uint32_t ident = 0;  // the identifier's first bytes, 8 bits each
  int ident_len = 0;        // its length, counted up to 4
  bool exponent = false;    // the number's last byte is e, E, p or P
  bool maybe_text_block = false;  // kString opened by """ + blanks only
};

// What one line holds, as the lexer saw it.
struct LineFacts {
  std::int64_t opens = 0;   // "{" in code
  std::int64_t closes = 0;  // "}" in code
  std::int64_t semis = 0;   // ";" in code
  // Offset in the line of the "/*" whose comment is still open at the
  // line's end, when it was opened on this line; -1 otherwise.
  std::int64_t comment_at = -1;
  // Offset where the current comment's text starts, when the comment began
  // on this line (a marker must begin and end on one line); -1 otherwise.
  std::int64_t comment_text = -1;
  bool off_marker = false;  // a "zandrove off" comment
  int last_marker = 0;      // the last marker on the line: 0 none, 1 off,
                            // 2 on
};

// Lexes `n` bytes of a line's content (its bytes before the line end) that
// stand at offset `base` of the line, and adds what it finds to `facts`.
// With `final` the bytes reach the content's end; otherwise the scan may
// stop up to 64 bytes early, where it would need to look further, and
// returns how many bytes it took. Call lex_line_end after the last piece,
// with whether the content's last byte is a backslash. `p` must stay
// readable for SIMD_BLOCK - 1 bytes past `n`, as an InStream's buffer does.
std::size_t lex_bytes(CodeLexer* lexer, const unsigned char* p, std::size_t n,
                      bool final, std::uint64_t base, LineFacts* facts);
void lex_line_end(CodeLexer* lexer, bool backslash_last);

// One conditional (#if ... #endif) of the file being read.
struct Conditional {
  std::int64_t at_if;      // `indent` at its #if
  std::int64_t first_end;  // `indent` at the end of its first branch
  bool in_first;           // still in the first branch
};

// One line lexed ahead (see CodeAhead), packed: such a line is shorter
// than LINE_LIMIT bytes.
struct LexedLine {
  std::uint8_t len;  // with its line feed
  std::uint8_t content;
  std::uint8_t first;  // the first byte that is not a blank
  std::uint8_t lead_closes;
  std::uint8_t opens, closes, semis;  // counted in code
  std::uint8_t comment_at;    // NO_COMMENT, or as in LineFacts
  std::uint16_t blank_width;  // columns before `first` in a block comment
  LexState start;             // the lexer's state at the line's start
  std::uint8_t flags;         // LEXED_* bits
};
constexpr std::uint8_t NO_COMMENT = 0xFF;

// Lines lexed ahead of the stage, maybe by another thread while the stage
// writes the lines before them: the whole lines of a stretch of the input
// buffer that starts at a line start, lexed as if that line started in
// plain code (not inside a comment, a literal or a directive). When the
// stage reaches `at` in plain code, it writes these lines without lexing
// them again; elsewhere it drops them and lexes on its own.
struct CodeAhead {
  std::vector<LexedLine> lines;  // capacity AHEAD_LINES, set by its owner
  std::size_t next = 0;  // the next line to write
  std::size_t at = 0;    // where lines[next] starts in the input buffer
  CodeLexer lexer;       // the lexer after the last line
  bool pending = false;  // being lexed: the stage stops at `at`
  bool ready = false;    // lexed: `lines` and `lexer` may be read
};
constexpr std::size_t AHEAD_LINES = 2048;

// Lexes into `ahead` (its lines, from the first, and its lexer) the whole
// lines among the `n` bytes at `p`, as the stage would from a line start in
// plain code; stops before a line it cannot take whole, one of LINE_LIMIT
// bytes or more, or after AHEAD_LINES lines. Reads `p` up to IN_SLACK bytes
// past `n` and writes nothing but `ahead`'s lines and lexer.
void lex_ahead(const unsigned char* p, std::size_t n, CodeAhead* ahead);

// What the stage remembers from line to line of one file; a fresh one for
// every file's body.
struct CodeFile {
  CodeLexer lexer;
  bool kept_region = false;        // between "zandrove off" and "on"
  std::int64_t comment_shift = 0;  // columns the open comment's "/*" moved
  std::vector<Conditional> conditionals;  // open ones, innermost last
  std::int64_t unsteered = 0;  // open conditionals past the deepest kept
  CodeAhead* ahead = nullptr;  // lines lexed ahead of the stage, if any
};

// Deepest nesting of conditionals that steers the depth; deeper ones are
// counted, so memory stays bounded.
constexpr std::size_t MAX_CONDITIONALS = 4096;

// Reads `in` from its position to its end and writes each line to `out` by
// the rule above, as rewrite_body does by its own (the same line limit,
// results, pauses and --long-lines, and its AVX2 build at the scan level
// rewrite_body takes). `file` carries from call to call of one file's body.
// With file->ahead set, the stage also pauses at a line start where the
// caller may lex ahead: after each fill of `in`, when no lines are lexed
// ahead, and at `at` while they are being lexed.
BodyEnd rewrite_code_body(InStream* in, OutStream* out, RunState* state,
                          CodeFile* file);
#endif  // ZANDROVE_REWRITE_CODE_RULE_H_
