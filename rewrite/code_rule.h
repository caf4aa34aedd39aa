// The body stage that reads code (--code): braces and semicolons count only
// in code, not in comments, string literals, character constants, raw
// strings, text blocks or preprocessor directives. A line goes out one level
// for each "}" it starts with; lines inside a raw string or a text block
// stay as read; the lines after a directive's first line that ends with a
// backslash are placed as code of their own, one level in from the
// directive; a line inside a block comment stands one
// column right of the comment's "/*" when it starts with "*", else under the
// comment's first text on the line of the "/*" (under the "/*" when none
// follows it, and so does a closing "*/" before any "*" line in such a
// comment); blank lines lose their blanks; each #else or #elif branch
// starts at the depth of its #if; comments "zandrove off" and "zandrove on" keep the lines between as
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
  // The directive is read as code: its first line ended with a backslash.
  bool macro = false;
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

// What a line's placement follows: an open bracket, or a body without
// braces (the statement after `if (x)`, `else`, `for (...)`, `while (...)`,
// `do`), or the file itself (the first frame).
enum class FrameKind : unsigned char {
  kFile,
  kBlock,   // { of a function, a statement, a class
  kSwitch,  // { of a switch: its case labels
  kExtern,  // { of extern "C" or a namespace: opens no level
  kBody,    // a body without braces
  kList,    // { of an initialiser, a nested list or an enum
  kParen,   // ( or [
};

// The kind of statement under way, from its first words.
enum class Head : unsigned char { kOther, kSwitch, kEnum, kExtern };

struct Frame {
  FrameKind kind;
  bool in_stmt;      // a statement is under way inside it; on a kList, a
                     // designated item, whose later lines go at stmt_col
  bool control;      // kParen: the parenthesis after if, for, while, switch
  bool from_switch;  // kParen after switch; kBody of a switch
  Head head;         // of the statement under way; on a kList, kEnum for
                     // an enum body
  std::int64_t col;       // where lines inside it start
  std::int64_t outer;     // where a line starting with its closer starts
  std::int64_t stmt_col;  // where the statement under way started; on a
                          // kList, where its item's value started
};

// One conditional (#if ... #endif) of the file being read.
struct Conditional {
  std::int64_t at_if;      // `indent` at its #if
  std::int64_t first_end;  // `indent` at the end of its first branch
  bool in_first;           // still in the first branch
  // The open frames at its #if and at the end of its first branch: kept
  // whole (`snapped`) when it is not nested too deep, else only how many.
  bool snapped;
  std::vector<Frame> at_if_frames;
  std::vector<Frame> first_end_frames;
  std::size_t at_if_size;
  std::size_t first_end_size;
};

// Where a switch's case labels stand: at the switch's own level, or one
// level inside it.
enum class CaseLabels : unsigned char { kSwitch, kInside };

// How a project lays out its code, as its settings say; the columns per
// level are RunState's indent_step. Set for each file before its body.
struct CodeStyle {
  bool tabs = false;  // indentation as tabs of tab_width columns, then spaces
  int tab_width = 8;  // a tab reaches the next multiple of it (at least 1)
  CaseLabels case_labels = CaseLabels::kSwitch;
  // Columns a continued statement, a line after a "(" or "[" that ends its
  // line, and the items of a list after a "{" that ends its line go in;
  // -1: one level.
  int continuation = -1;
  // Columns the items after a list's "{" that ends its line go in; -1: as
  // a continuation. (Java writes them a level in, its statements two.)
  int list_indent = -1;
  // Columns a statement continued at file level (or in a namespace or
  // extern "C") goes in; -1: none, it stays at the margin, as C writes a
  // function's type alone on the line before its name.
  int file_continuation = -1;
  // Columns right of its class's own column that "public:", "protected:"
  // and "private:" stand; -1: at the class's column, a level out.
  int access_indent = -1;
  // For a header C and C++ share: the continuation the file takes, also at
  // file level, from the line on where its code shows C++ (a line starting
  // with "namespace" and a name or "{", "class" and a name, or with
  // "template <"); -1: none. And the access_indent it takes then.
  int cxx_continuation = -1;
  int cxx_access_indent = -1;
  bool operator==(const CodeStyle&) const = default;
};

// What the stage remembers from line to line of one file; a fresh one for
// every file's body.
struct CodeFile {
  CodeStyle style;
  CodeLexer lexer;
  bool kept_region = false;  // between "zandrove off" and "on"
  // Where the open block comment's lines go (columns, as written): those
  // that start with "*" this far right of its "/*" (-1 until the first
  // such line decides), the others at comment_text_col.
  std::int64_t comment_col = 0;  // its "/*"
  std::int64_t comment_star_offset = -1;
  std::int64_t comment_text_col = 0;
  std::vector<Conditional> conditionals;  // open ones, innermost last
  std::int64_t unsteered = 0;  // open conditionals past the deepest kept
  std::vector<Frame> frames;   // the file's first, once its first line is in
  std::int64_t overflow = 0;   // brackets open past MAX_FRAMES
  // The last line of a directive read as code ended with a backslash right
  // after a byte that may join a token on the next line (not a blank, a
  // bracket, ";" or ","): that line's leading blanks may be all that parts
  // two tokens, so it is kept as read.
  bool macro_tight = false;
  unsigned char prev_tail = 0;  // the last code byte of the last code line
  // The last line with anything but blanks was a case label's, its code
  // ending with the label's ":" (a "{" starting the next stands with it).
  bool after_label = false;
  // A code line whose statement went on, and whose next line starts with
  // "<<" (not "<<="): that line goes under the first "<<" outside brackets
  // of the code line, at `shift_col` (C++'s output to a stream over more
  // lines). `shift_at`: where in the input its "<<" is, as an offset from
  // the input's start (none: UINT64_MAX).
  std::uint64_t shift_at = UINT64_MAX;
  std::int64_t shift_col = 0;
  // Where the statement's later lines go once one of its lines started
  // with ":" (a constructor's initializers, a class's bases): under the
  // code after that ":"; -1 none.
  std::int64_t after_colon_col = -1;
  // Where the string literals that end the last line starting in code
  // begin (a literal, or literals with blanks alone between them, after
  // the line's last code byte), as written; -1 when that line ended
  // otherwise. A line that starts with a literal after it goes on with
  // the same string.
  std::int64_t string_col = -1;
  // A template's head over more lines ("template <typename T," then
  // "typename U>"): its "<" still open (`angle_depth`, counted outside
  // brackets) and how many frames were open when it began, its statement's
  // the innermost (`angle_frames`). Its later lines go under the text after
  // its "<", kept in after_colon_col.
  std::int64_t angle_depth = 0;
  std::size_t angle_frames = 0;
  // While a directive continued by backslashes is read as code, its lines
  // follow frames of their own; those of the code around it wait here.
  std::vector<Frame> outside_frames;
  std::int64_t outside_overflow = 0;
  unsigned char outside_prev_tail = 0;
  std::int64_t outside_string_col = -1;
  // While the body is read: where the bytes in the input's buffer end (a
  // comment line in a switch looks at the lines after it).
  const unsigned char* input_end = nullptr;
  std::uint64_t input_end_offset = 0;  // its offset from the input's start
};

// Deepest nesting of conditionals that steers the depth; deeper ones are
// counted, so memory stays bounded.
constexpr std::size_t MAX_CONDITIONALS = 4096;
// Deepest nesting of brackets and bodies the placement follows; deeper ones
// are counted, so memory stays bounded.
constexpr std::size_t MAX_FRAMES = 256;
// Conditionals nested deeper than this restore the open frames at #else
// and #endif only as far as closing those opened since.
constexpr std::size_t MAX_SNAPSHOTS = 32;
// A comment line in a switch, where no statement is under way, looks for
// the case label it may stand before among the lines after it whose line
// feed lies within this many bytes.
constexpr std::size_t LABEL_LOOK_AHEAD = 512;

// Reads `in` from its position to its end and writes each line to `out` by
// the rule above, as rewrite_body does by its own (the same line limit,
// results, pauses and --long-lines, and its AVX2 build at the scan level
// rewrite_body takes). `file` carries from call to call of one file's body.
BodyEnd rewrite_code_body(InStream* in, OutStream* out, RunState* state,
                          CodeFile* file);
#endif  // ZANDROVE_REWRITE_CODE_RULE_H_
