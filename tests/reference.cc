#include "tests/reference.h"

#include <algorithm>

#include "rewrite/code_rule.h"

void ref_read_line(RefInput* in, LineBuffer* line) {
  line->count = 0;
  line->at_end = false;
  for (;;) {
    if (in->pos == in->size) {
      line->bytes[line->count] = END_MARK;
      line->at_end = true;
      line->count += 1;
      return;
    }
    unsigned char byte = in->data[in->pos++];
    line->bytes[line->count] = byte;
    line->count += 1;
    if (byte == '\n') return;
    if (line->count == READ_CAP) return;
  }
}

namespace {

// A line of any length: up to and including its line feed, or to the end.
// Returns false when the input is already at its end.
bool ref_read_whole_line(RefInput* in, std::string* line) {
  line->clear();
  if (in->pos == in->size) return false;
  while (in->pos < in->size) {
    char byte = static_cast<char>(in->data[in->pos++]);
    line->push_back(byte);
    if (byte == '\n') break;
  }
  return true;
}

// The next body line as the run takes it: false at the end of input, and
// `too_long` when the line limit stops the run.
bool ref_next_line(RefInput* in, const RunState& state, std::string* line,
                   bool* too_long) {
  *too_long = false;
  if (state.long_lines) return ref_read_whole_line(in, line);
  LineBuffer buffer;
  ref_read_line(in, &buffer);
  if (buffer.count >= LINE_LIMIT) {
    *too_long = true;
    return false;
  }
  if (buffer.at_end && buffer.count == 1) return false;
  int len = buffer.at_end ? buffer.count - 1 : buffer.count;
  line->assign(reinterpret_cast<const char*>(buffer.bytes), len);
  return true;
}

}  // namespace

BodyEnd ref_rewrite_body(RefInput* in, std::string* out, RunState* state) {
  std::string line;
  bool too_long;
  while (ref_next_line(in, *state, &line, &too_long)) {
    for (char c : line) {
      if (c == ';') state->statement_count += 1;
      if (c == '{') {
        state->statement_count += 1;
        state->pending_opens += 1;
      }
      if (c == '}') state->indent -= state->indent_step;
    }
    std::size_t first = 0;
    while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) {
      first += 1;
    }
    if (first == line.size() || line[first] != '#') {
      for (long long i = 0; i < state->indent; ++i) out->push_back(' ');
    }
    if (state->pending_opens != 0) {
      state->indent += state->pending_opens * state->indent_step;
      state->pending_opens = 0;
    }
    out->append(line, first, std::string::npos);
  }
  return too_long ? BodyEnd::kLineTooLong : BodyEnd::kInputDone;
}

namespace {

enum { kCode, kBlock, kLineComment, kString, kChar, kRaw, kText };

bool ref_blank(char c) { return c == ' ' || c == '\t'; }
bool ref_digit(char c) { return c >= '0' && c <= '9'; }
bool ref_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ref_word(char c) { return ref_letter(c) || ref_digit(c) || c == '_'; }

std::int64_t ref_width(const std::string& text, std::int64_t col, int tab) {
  for (char c : text) col = c == '\t' ? (col / tab + 1) * tab : col + 1;
  return col;
}

std::string ref_trim(std::string text) {
  while (!text.empty() && ref_blank(text.front())) text.erase(0, 1);
  while (!text.empty() && ref_blank(text.back())) text.pop_back();
  return text;
}

// What lexing one line found.
struct RefFacts {
  std::int64_t opens = 0, closes = 0, semis = 0;
  std::int64_t open_comment_at = -1;  // "/*" left open at the line's end
  bool off = false;
  int last_marker = 0;  // 1 off, 2 on
  // Which bytes are code (not in a comment, literal or directive), leaving
  // out "/", backslashes and quotes.
  std::vector<bool> code;
};

void ref_marker(const std::string& text, RefFacts* facts) {
  std::string word = ref_trim(text);
  if (word == "zandrove off") facts->off = true, facts->last_marker = 1;
  if (word == "zandrove on") facts->last_marker = 2;
}

// Lexes the content `c` of one line from where `file` left off.
RefFacts ref_lex(const std::string& c, RefCodeFile* file) {
  RefFacts facts;
  const std::size_t n = c.size();
  const bool counts = !file->directive || file->macro;
  facts.code.assign(n, false);
  auto mark = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < n; ++k) {
      facts.code[k] = counts && c[k] != '/' && c[k] != '\\' &&
                      c[k] != '"' && c[k] != '\'';
    }
  };
  std::size_t i = 0;
  std::int64_t comment_start = -1;  // text start of a comment begun here
  while (i < n) {
    char b = c[i];
    switch (file->state) {
      case kCode:
        if (ref_letter(b) || b == '_') {
          std::size_t j = i;
          while (j < n && ref_word(c[j])) ++j;
          std::string word = c.substr(i, j - i);
          mark(i, j);
          i = j;
          if (j < n && c[j] == '"' &&
              (word == "R" || word == "u8R" || word == "uR" || word == "UR" ||
               word == "LR")) {
            std::size_t k = j + 1;
            while (k < n && k - (j + 1) <= 16 && c[k] != '(' &&
                   static_cast<unsigned char>(c[k]) > 32 && c[k] != 127 &&
                   c[k] != ')' && c[k] != '\\') {
              ++k;
            }
            if (k < n && c[k] == '(' && k - (j + 1) <= 16) {
              file->state = kRaw;
              file->delimiter = c.substr(j + 1, k - (j + 1));
              i = k + 1;
            }
          }
        } else if (ref_digit(b) ||
                   (b == '.' && i + 1 < n && ref_digit(c[i + 1]) &&
                    (i == 0 || !ref_word(c[i - 1])))) {
          std::size_t j = i + 1;
          for (;;) {
            if (j < n && (ref_word(c[j]) || c[j] == '.')) {
              ++j;
            } else if (j + 1 < n && c[j] == '\'' &&
                       (ref_letter(c[j + 1]) || ref_digit(c[j + 1]))) {
              j += 2;
            } else if (j < n && (c[j] == '+' || c[j] == '-') &&
                       std::string("eEpP").find(c[j - 1]) !=
                           std::string::npos) {
              ++j;
            } else {
              break;
            }
          }
          mark(i, j);
          i = j;
        } else if (b == '/' && i + 1 < n && c[i + 1] == '*') {
          file->state = kBlock;
          facts.open_comment_at = static_cast<std::int64_t>(i);
          comment_start = static_cast<std::int64_t>(i + 2);
          i += 2;
        } else if (b == '/' && i + 1 < n && c[i + 1] == '/') {
          file->state = kLineComment;
          comment_start = static_cast<std::int64_t>(i + 2);
          i += 2;
        } else if (b == '"') {
          std::size_t j = i + 3;
          while (j < n && (ref_blank(c[j]) || c[j] == '\f')) ++j;
          if (i + 2 < n && c[i + 1] == '"' && c[i + 2] == '"' && j >= n) {
            file->state = kText;
            i = n;
          } else {
            file->state = kString;
            i += 1;
          }
        } else if (b == '\'') {
          file->state = kChar;
          i += 1;
        } else {
          if (counts && b == '{') facts.opens += 1;
          if (counts && b == '}') facts.closes += 1;
          if (counts && b == ';') facts.semis += 1;
          mark(i, i + 1);
          i += 1;
        }
        break;
      case kBlock:
        if (b == '*' && i + 1 < n && c[i + 1] == '/') {
          if (comment_start >= 0) {
            ref_marker(c.substr(comment_start, i - comment_start), &facts);
          }
          file->state = kCode;
          facts.open_comment_at = -1;
          comment_start = -1;
          i += 2;
        } else {
          i += 1;
        }
        break;
      case kLineComment:
        if (comment_start >= 0) ref_marker(c.substr(comment_start), &facts);
        i = n;
        break;
      case kString:
      case kChar:
        if (b == '\\') {
          i += 2;
        } else {
          if (b == (file->state == kString ? '"' : '\'')) file->state = kCode;
          i += 1;
        }
        break;
      case kRaw:
        if (c.compare(i, file->delimiter.size() + 2,
                      ")" + file->delimiter + "\"") == 0) {
          file->state = kCode;
          i += file->delimiter.size() + 2;
        } else {
          i += 1;
        }
        break;
      case kText:
        if (b == '\\') {
          i += 2;
        } else if (c.compare(i, 3, "\"\"\"") == 0) {
          file->state = kCode;
          i += 3;
        } else {
          i += 1;
        }
        break;
    }
  }
  bool backslash = n > 0 && c[n - 1] == '\\';
  if ((file->state == kLineComment || file->state == kString ||
       file->state == kChar) && !backslash) {
    file->state = kCode;
  }
  bool spans = file->state == kBlock || file->state == kRaw ||
               file->state == kText;
  file->directive = file->directive && (backslash || spans);
  file->macro = file->macro && file->directive;
  return facts;
}

void ref_steer(const std::string& name, RefCodeFile* file, RunState* state) {
  bool is_if = name == "if" || name == "ifdef" || name == "ifndef";
  bool is_else = name == "else" || name == "elif" || name == "elifdef" ||
                 name == "elifndef";
  if (is_if) {
    if (file->unsteered > 0 || file->at_if.size() >= MAX_CONDITIONALS) {
      file->unsteered += 1;
    } else {
      file->snapped.push_back(file->at_if.size() < MAX_SNAPSHOTS);
      file->if_frames.push_back(file->snapped.back()
                                    ? file->frames
                                    : std::vector<RefFrame>());
      file->first_end_frames.emplace_back();
      file->if_size.push_back(file->frames.size());
      file->first_end_size.push_back(0);
      file->at_if.push_back(state->indent);
      file->first_end.push_back(0);
      file->in_first.push_back(true);
    }
  } else if ((is_else || name == "endif") && file->unsteered > 0) {
    if (name == "endif") file->unsteered -= 1;
  } else if (is_else && !file->at_if.empty()) {
    if (file->in_first.back()) {
      file->first_end.back() = state->indent;
      if (file->snapped.back()) file->first_end_frames.back() = file->frames;
      file->first_end_size.back() = file->frames.size();
      file->in_first.back() = false;
    }
    state->indent = file->at_if.back();
    if (file->snapped.back()) {
      file->frames = file->if_frames.back();
    } else if (file->frames.size() > file->if_size.back()) {
      file->frames.resize(file->if_size.back());
    }
  } else if (name == "endif" && !file->at_if.empty()) {
    if (!file->in_first.back()) {
      state->indent = file->first_end.back();
      if (file->snapped.back()) {
        file->frames = file->first_end_frames.back();
      } else if (file->frames.size() > file->first_end_size.back()) {
        file->frames.resize(file->first_end_size.back());
      }
    }
    file->if_size.pop_back();
    file->first_end_size.pop_back();
    file->snapped.pop_back();
    file->if_frames.pop_back();
    file->first_end_frames.pop_back();
    file->at_if.pop_back();
    file->first_end.pop_back();
    file->in_first.pop_back();
  }
}


// The context: which brackets are open, which statement is under way, and
// where the lines inside go.
bool ref_block_like(char kind) {
  return kind == 'F' || kind == 'B' || kind == 'S' || kind == 'E' ||
         kind == 'Y';
}

std::string ref_word_at(const std::string& c, std::size_t i) {
  std::size_t j = i;
  while (j < c.size() && ref_word(c[j])) ++j;
  return c.substr(i, j - i);
}

// A function's name after its return type alone on the line before: that
// line's code ended with a name, ">", "*" or "&", and this one starts with
// a name, then "(" or "::".
bool ref_after_return_type(char tail, const std::string& c, std::size_t at) {
  if (!ref_word(tail) && tail != '>' && tail != '*' && tail != '&') {
    return false;
  }
  char first = c[at];
  bool letter = (first >= 'a' && first <= 'z') ||
                (first >= 'A' && first <= 'Z') || first == '_';
  if (!letter) return false;
  std::size_t j = at + ref_word_at(c, at).size();
  return c.compare(j, 1, "(") == 0 || c.compare(j, 2, "::") == 0;
}

// The word just before c[end], blanks between.
std::string ref_word_before(const std::string& c, std::size_t end) {
  std::size_t j = end;
  while (j > 0 && ref_blank(c[j - 1])) --j;
  std::size_t i = j;
  while (i > 0 && ref_word(c[i - 1])) --i;
  return c.substr(i, j - i);
}

// The first byte after c[k] that is not a blank, when it is no comment's
// start; else c.size().
std::size_t ref_text_after(const std::string& c, std::size_t k) {
  std::size_t j = k + 1;
  while (j < c.size() && ref_blank(c[j])) ++j;
  if (j + 1 < c.size() && c[j] == '/' && (c[j + 1] == '/' || c[j + 1] == '*'))
    return c.size();
  return j;
}

bool ref_case_label(const std::string& c, std::size_t at) {
  std::string word = ref_word_at(c, at);
  if (word == "case") return true;
  if (word != "default") return false;
  std::size_t j = at + word.size();
  while (j < c.size() && ref_blank(c[j])) ++j;
  return j < c.size() && (c[j] == ':' || c.compare(j, 2, "->") == 0);
}

// Whether comment text says the case before falls through: "fall", then
// at most one "s", then at most one blank or "-", then "thr", in any case.
bool ref_falls_through(const std::string& text) {
  std::string low = text;
  for (char& ch : low) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  for (std::size_t i = low.find("fall"); i != std::string::npos;
       i = low.find("fall", i + 1)) {
    std::size_t j = i + 4;
    if (low.compare(j, 1, "s") == 0) ++j;
    if (low.compare(j, 1, " ") == 0 || low.compare(j, 1, "-") == 0) ++j;
    if (low.compare(j, 3, "thr") == 0) return true;
  }
  return false;
}

// A comment line in a switch: whether it and the lines after it hold
// comments alone up to a line that starts with a case label, with no blank
// line outside a comment between and no comment that says the case before
// falls through. `line`: the comment line from its comment on; `after`: the
// input after it, of which only the lines whose line feed lies within
// LABEL_LOOK_AHEAD bytes are read.
bool ref_before_label(const std::string& line, const std::string& after) {
  std::vector<std::string> lines{line};
  std::string window = after.substr(0, LABEL_LOOK_AHEAD);
  for (std::size_t at = 0, feed; (feed = window.find('\n', at)) !=
                                 std::string::npos;
       at = feed + 1) {
    std::string next = window.substr(at, feed - at);
    if (!next.empty() && next.back() == '\r') next.pop_back();
    lines.push_back(next);
  }
  bool open = false;  // inside a block comment
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string& l = lines[k];
    std::size_t i = l.find_first_not_of(" \t");
    if (k > 0 && !open) {
      if (i == std::string::npos) return false;  // a blank line
      if (l.compare(i, 2, "//") != 0 && l.compare(i, 2, "/*") != 0) {
        return ref_case_label(l, i);
      }
    }
    if (ref_falls_through(l)) return false;
    // Nothing but comments on the line.
    for (std::size_t j = 0;;) {
      if (open) {
        std::size_t end = l.find("*/", j);
        if (end == std::string::npos) break;
        open = false;
        j = end + 2;
      }
      j = l.find_first_not_of(" \t", j);
      if (j == std::string::npos) break;
      if (l.compare(j, 2, "//") == 0) {
        if (l.back() == '\\') return false;  // it goes on to the next line
        break;
      }
      if (l.compare(j, 2, "/*") != 0) return false;  // code
      open = true;
      j += 2;
    }
  }
  return false;
}

bool ref_goto_label(const std::string& c, std::size_t at) {
  if (at >= c.size() || !(ref_letter(c[at]) || c[at] == '_')) return false;
  std::string word = ref_word_at(c, at);
  if (word == "case" || word == "default") return false;
  std::size_t j = at + word.size();
  while (j < c.size() && ref_blank(c[j])) ++j;
  return j < c.size() && c[j] == ':' && (j + 1 == c.size() || c[j + 1] != ':');
}

char ref_head(const std::string& c, std::size_t at) {
  std::string first = ref_word_at(c, at);
  if (first == "switch") return 'w';
  if (first == "namespace") return 'm';
  if (first == "extern") {
    std::size_t j = at + first.size();
    while (j < c.size() && ref_blank(c[j])) ++j;
    if (c.compare(j, 3, "\"C\"") == 0 || c.compare(j, 5, "\"C++\"") == 0)
      return 'x';
  }
  std::size_t i = at;
  for (int words = 0; words < 3; ++words) {
    std::string word = ref_word_at(c, i);
    if (word.empty()) break;
    if (word == "enum") return 'n';
    i += word.size();
    while (i < c.size() && ref_blank(c[i])) ++i;
  }
  return 0;
}

void ref_push(RefCodeFile* file, const RefFrame& frame) {
  if (file->frames.size() >= MAX_FRAMES) {
    file->overflow += 1;
    return;
  }
  file->frames.push_back(frame);
}

// The statement under way in the innermost frame ends; so does each body
// without braces it ends.
void ref_end_statement(RefCodeFile* file) {
  while (ref_block_like(file->frames.back().kind)) {
    file->frames.back().in_stmt = false;
    if (file->frames.back().kind != 'Y') return;
    file->frames.pop_back();
  }
}

struct RefClosed {
  bool found = false;
  std::int64_t outer = 0;
  bool control = false, from_switch = false;
};

RefClosed ref_close_brace(RefCodeFile* file, std::int64_t step) {
  RefClosed closed;
  if (file->overflow > 0) {
    file->overflow -= 1;
    return closed;
  }
  std::size_t k = file->frames.size() - 1;
  while (k > 0 && std::string("BSEL").find(file->frames[k].kind) ==
                      std::string::npos) {
    --k;
  }
  closed.found = true;
  if (k == 0) {  // a closer the file never opened
    file->frames.resize(1);
    file->frames[0].col -= step;
    closed.outer = file->frames[0].col;
    ref_end_statement(file);
    return closed;
  }
  // An enum body's "}" ends its statement; another list's does not.
  bool ends = file->frames[k].kind != 'L' || file->frames[k].head == 'n';
  closed.outer = file->frames[k].outer;
  file->frames.resize(k);
  if (ends) ref_end_statement(file);
  return closed;
}

RefClosed ref_close_paren(RefCodeFile* file) {
  RefClosed closed;
  if (file->overflow > 0) {
    file->overflow -= 1;
    return closed;
  }
  std::size_t k = file->frames.size() - 1;
  while (k > 0 && file->frames[k].kind != 'P' &&
         std::string("BSEL").find(file->frames[k].kind) == std::string::npos) {
    --k;
  }
  if (file->frames[k].kind != 'P') return closed;
  closed.found = true;
  closed.outer = file->frames[k].outer;
  closed.control = file->frames[k].control;
  closed.from_switch = file->frames[k].from_switch;
  file->frames.resize(k);
  return closed;
}

// A statement starts at c[at] in the innermost frame, unless one is under
// way there.
void ref_start_statement(RefCodeFile* file, const std::string& c,
                         std::size_t at, std::int64_t col) {
  RefFrame& top = file->frames.back();
  if (at >= c.size() || std::string(";{}),]").find(c[at]) != std::string::npos)
    return;
  if (at + 1 < c.size() && c[at] == '/' && (c[at + 1] == '/' || c[at + 1] == '*'))
    return;
  if (!ref_block_like(top.kind) || top.in_stmt) return;
  top.in_stmt = true;
  top.stmt_col = col;
  top.head = ref_head(c, at);
}

// How one line (content `c`, lexed into `facts`) is placed and what it does
// to the context.
struct RefLine {
  const std::string* c;
  const RefFacts* facts;
  std::size_t first;
  bool in_code;    // starts in code, outside a directive
  bool long_line;  // 200 positions or more: only its braces are followed
  std::string after;  // the input after the line
};

// Where the line goes when it starts in code; pops its leading closers.
struct RefPlace {
  std::int64_t col;
  std::size_t lead_end;   // after the leading closers and blanks
  std::size_t events_done;  // leading closers taken
  bool label = false;
  bool brace_from_body = false;  // its "{" replaces a body without braces
  std::int64_t brace_outer = 0;
  bool brace_switch = false;
};

RefPlace ref_place(const RefLine& line, RefCodeFile* file, std::int64_t step) {
  const std::string& c = *line.c;
  RefPlace place{0, line.first, 0};
  bool placed = false;
  std::size_t k = line.first;
  const std::string closers = line.long_line ? "}" : "})]";
  while (k < c.size() &&
         (ref_blank(c[k]) || closers.find(c[k]) != std::string::npos)) {
    if (c[k] != ' ' && c[k] != '\t') {
      RefClosed closed = c[k] == '}' ? ref_close_brace(file, step)
                                     : ref_close_paren(file);
      if (closed.found) {
        place.col = closed.outer;
        placed = true;
      }
      if (!line.long_line) place.events_done += 1;
    }
    ++k;
  }
  place.lead_end = k;
  if (placed) return place;
  RefFrame& top = file->frames.back();
  if (top.kind == 'Y' && c[line.first] == '{' && !line.long_line) {
    place.brace_from_body = true;
    place.brace_outer = top.outer;
    place.brace_switch = top.from_switch;
    place.col = top.outer;
    file->frames.pop_back();
    return place;
  }
  // A block whose first line (right after its "{") starts with ".name" is
  // an initialiser's list: a statement never starts with a designator. A
  // macro's keeps its block.
  if (top.kind == 'B' && !top.in_stmt && !line.long_line && !file->macro &&
      file->prev_tail == '{' &&
      line.first + 1 < c.size() && c[line.first] == '.') {
    char next = c[line.first + 1];
    if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
        next == '_') {
      top.kind = 'L';
    }
  }
  // A line starting with a string literal right after a line that ended
  // with one: under that line's literals.
  const bool string_on =
      !line.long_line && c[line.first] == '"' && file->string_col >= 0;
  if (top.kind == 'P') {
    place.col = top.col;
    return place;
  }
  if (top.kind == 'L') {
    // An item's lines after one that started it as ".a = value" (or
    // "[i] = ", ".a[i].b = ") stand under its value, till a line after
    // one whose code ended in , ; { or }.
    if (std::string(",;{}").find(file->prev_tail) != std::string::npos) {
      top.in_item = false;
    }
    place.col = top.in_item ? top.item_col : top.col;
    std::size_t j = line.first;
    bool designator = false, ok = !line.long_line;
    while (ok && j < c.size() && (c[j] == '.' || c[j] == '[')) {
      if (c[j] == '.') {
        ok = j + 1 < c.size() && (ref_letter(c[j + 1]) || c[j + 1] == '_');
        ++j;
        while (ok && j < c.size() && ref_word(c[j])) ++j;
      } else {
        std::size_t close = j;
        int depth = 0;
        while (close < c.size()) {
          if (c[close] == '[') ++depth;
          if (c[close] == ']' && --depth == 0) break;
          ++close;
        }
        ok = close < c.size();
        j = close + 1;
      }
      designator = true;
      while (j < c.size() && ref_blank(c[j])) ++j;
    }
    if (ok && designator && j < c.size() && c[j] == '=' &&
        c.compare(j, 2, "==") != 0 && ref_text_after(c, j) < c.size()) {
      place.col = top.col;
      top.in_item = true;
      top.item_col = ref_width(
          c.substr(line.first, ref_text_after(c, j) - line.first), top.col,
          file->tab_width);
    }
    if (string_on) place.col = file->string_col;
    return place;
  }
  std::int64_t base = top.kind == 'S' ? top.col + step : top.col;
  bool file_like = top.kind == 'F' || top.kind == 'E';
  if (line.long_line) {
    place.col = base;
  } else if (top.kind == 'S' && ref_case_label(c, line.first)) {
    place.col = top.col;
    place.label = true;
  } else if (top.kind == 'S' && !top.in_stmt && c[line.first] == '{' &&
             file->label_line && file->case_labels == CaseLabels::kInside) {
    // labels inside their switch: a "{" on the line after one stands with it
    place.col = top.col;
  } else if (top.kind == 'S' && !top.in_stmt &&
             ref_before_label(c.substr(line.first), line.after)) {
    place.col = top.col;  // a comment on the case below it
  } else if (!top.in_stmt && !file_like && ref_goto_label(c, line.first)) {
    place.col = base - step;
    place.label = true;
    std::string word = ref_word_at(c, line.first);
    if (file->access_indent >= 0 &&
        (word == "public" || word == "protected" || word == "private")) {
      place.col = base - step + file->access_indent;
    }
  } else if (top.in_stmt && c[line.first] == '{') {
    place.col = top.stmt_col;
  } else if (top.in_stmt && string_on) {
    place.col = file->string_col;
  } else if (top.in_stmt && file->shift_next &&
             c.compare(line.first, 2, "<<") == 0) {
    place.col = file->shift_col;
  } else if (top.in_stmt && file->colon_col >= 0 &&
             // not a later part of a ?: chain
             c.compare(line.first, 1, "?") != 0 &&
             (c.compare(line.first, 1, ":") != 0 ||
              c.compare(line.first, 2, "::") == 0)) {
    place.col = file->colon_col;
  } else if (top.in_stmt && !file_like &&
             // a member function's name after its return type alone on
             // the line before stays at the block's level
             !(top.kind == 'B' && file->file_continuation >= 0 &&
               ref_after_return_type(file->prev_tail, c, line.first))) {
    place.col = top.stmt_col +
                (file->continuation >= 0 ? file->continuation : step);
  } else if (top.in_stmt && file->file_continuation >= 0 &&
             !ref_after_return_type(file->prev_tail, c, line.first)) {
    place.col = top.stmt_col + file->file_continuation;
  } else {
    place.col = base;
  }
  return place;
}

}  // namespace

BodyEnd ref_rewrite_code_body(RefInput* in, std::string* out, RunState* state,
                              RefCodeFile* file) {
  std::string line;
  bool too_long;
  while (ref_next_line(in, *state, &line, &too_long)) {
    if (file->frames.empty()) {
      file->frames.push_back({'F', state->indent, state->indent,
                              state->indent, false, false, false, 0});
    }
    // The content: the line without its LF or CR LF.
    std::string content = line;
    if (!content.empty() && content.back() == '\n') {
      content.pop_back();
      if (!content.empty() && content.back() == '\r') content.pop_back();
    }
    int start = file->state;
    bool continued = file->directive;
    bool kept = file->kept;
    std::size_t first = 0;
    while (first < content.size() && ref_blank(content[first])) ++first;
    bool code_start = start == kCode && !continued;
    bool directive = code_start && first < content.size() &&
                     content[first] == '#';
    const bool long_line =
        (line.back() == '\n' ? line.size() : line.size() + 1) >=
        static_cast<std::size_t>(LINE_LIMIT);
    const bool ends_in_backslash =
        !content.empty() && content.back() == '\\';
    std::string directive_name;
    if (directive) {
      file->directive = true;
      std::size_t k = first + 1;
      while (k < content.size() && ref_blank(content[k])) ++k;
      std::size_t e = k;
      while (e < content.size() && ref_word(content[e])) ++e;
      directive_name = content.substr(k, e - k);
      ref_steer(directive_name, file, state);
      if (ends_in_backslash && !long_line) {
        // Read as code from here on, with frames of its own: a file frame
        // for this line at the level the blanks after "#" show (whole
        // levels of the columns from "#" to the name), one level in after.
        std::int64_t nest =
            ref_width(content.substr(first, k - first), 0, file->tab_width) -
            1;
        std::int64_t at =
            state->indent_step > 0
                ? nest / state->indent_step * state->indent_step
                : 0;
        file->macro = true;
        file->outside_frames = file->frames;
        file->outside_overflow = file->overflow;
        file->outside_prev_tail = file->prev_tail;
        file->outside_string_col = file->string_col;
        file->string_col = -1;
        file->angle_depth = 0;
        file->frames = {{'F', at, at, at, false, false, false, 0}};
        file->overflow = 0;
        file->prev_tail = 0;
      }
    }
    const bool macro = file->macro;
    // After a backslash right behind a byte that may join the line's first
    // token (not a blank, bracket, ";" or ","), the line is written as read.
    const bool macro_line =
        macro && continued && start == kCode && !file->macro_tight;
    RefFacts facts = ref_lex(content, file);

    std::int64_t spaces = 0;
    std::size_t from = 0;
    if (kept || facts.off || (start != kCode && start != kBlock) ||
        (continued && start != kBlock)) {
      // written as read
    } else if (first == content.size()) {
      from = content.size();  // blank
    } else if (start == kBlock) {
      if (content.compare(first, 2, "*/") == 0 && file->star_offset < 0 &&
          file->bare) {
        spaces = file->opener;  // no stars, and nothing after the "/*"
      } else if (content[first] == '*') {
        if (file->star_offset < 0) {
          // "**" then neither "*" nor "/": stars under the "/*".
          bool twice = content.compare(first, 2, "**") == 0 &&
                       (first + 2 == content.size() ||
                        (content[first + 2] != '*' && content[first + 2] != '/'));
          file->star_offset = twice ? 0 : 1;
        }
        spaces = file->opener + file->star_offset;
      } else {
        spaces = file->text_col;
      }
      from = first;
    } else if (directive) {
      from = first;
    }
    const std::int64_t step = state->indent_step;
    // The bytes that place the line: a macro's up to its last backslash.
    const std::string c = macro && ends_in_backslash
                              ? content.substr(0, content.size() - 1)
                              : content;
    RefLine view{&c, &facts, first,
                 (code_start && !directive) || macro_line, long_line,
                 std::string(reinterpret_cast<const char*>(in->data) + in->pos,
                             std::min<std::size_t>(in->size - in->pos,
                                                   LABEL_LOOK_AHEAD))};
    std::vector<std::size_t> events;
    for (std::size_t k = 0; k < c.size() && !view.long_line; ++k) {
      if (facts.code[k] &&
          std::string("(){}[];").find(c[k]) != std::string::npos) {
        events.push_back(k);
      }
    }
    bool placed_line = view.in_code && first < c.size();
    RefPlace place{0, first, 0};
    if (placed_line) {
      place = ref_place(view, file, step);
      if (!(kept || facts.off)) {
        spaces = place.col;
        from = first;
      }
    }
    std::int64_t blanks = spaces;
    if (file->tabs) {
      for (; blanks >= file->tab_width; blanks -= file->tab_width) {
        out->push_back('\t');
      }
    }
    for (std::int64_t k = 0; k < blanks; ++k) out->push_back(' ');
    out->append(line, from, std::string::npos);

    // Columns as written.
    // Columns as written; a line placed by its frames counts as placed
    // there even when it is kept as read.
    const std::size_t from_col = placed_line ? first : from;
    const std::int64_t out_col =
        std::max<std::int64_t>(placed_line ? place.col : spaces, 0);
    auto col_of = [&](std::size_t k) {
      return ref_width(c.substr(from_col, k - from_col), out_col,
                       file->tab_width);
    };
    const std::int64_t line_col = placed_line ? place.col
                                  : first < c.size() && first >= from
                                      ? col_of(first)
                                      : out_col;
    file->shift_next = false;  // it was for this line alone
    std::int64_t tail = -1;
    for (std::size_t k = 0; k < c.size(); ++k) {
      if (facts.code[k] && !ref_blank(c[k])) tail = static_cast<std::int64_t>(k);
    }
    if (view.long_line) tail = -1;
    // A line that ends with string literals after its code (which does not
    // end with a name, as a macro before a literal does): where they start.
    if (placed_line) {
      file->string_col = -1;
      std::size_t last = c.find_last_not_of(" \t");
      bool named = tail >= 0 && ref_word(c[static_cast<std::size_t>(tail)]);
      if (!view.long_line && c[last] == '"' && !named) {
        std::size_t k = c.find_first_not_of(
            " \t", tail >= 0 ? static_cast<std::size_t>(tail) + 1 : first);
        if (c[k] == '"') file->string_col = col_of(k);
      }
    }
    // The "<" and ">" of a template's head in c[begin...], outside brackets
    // (`open` of them already open when it starts): the depth left, and
    // where it came back to 0 (then it stops).
    auto angles = [&](std::size_t begin, std::int64_t depth,
                      std::int64_t open, std::int64_t* closed) {
      for (std::size_t k = begin; k < c.size(); ++k) {
        if (!facts.code[k]) continue;
        if (c[k] == '(' || c[k] == '[') open += 1;
        if (c[k] == ')' || c[k] == ']') open -= 1;
        if (open != 0) continue;
        if (c[k] == '<') depth += 1;
        if (c[k] == '>' && depth > 0) {
          depth -= 1;
          if (depth == 0) {
            *closed = static_cast<std::int64_t>(k);
            return depth;
          }
        }
      }
      return depth;
    };
    bool head_closed = false;  // a template's head closed at the line's end
    bool file_stmt = false;  // the line starts a statement at file level
    bool any_stmt = false;   // ... in any block
    if (placed_line && !view.long_line) {
      RefFrame& top = file->frames.back();
      if (place.label) top.in_stmt = false;
      if (ref_block_like(top.kind) &&
          ref_word_at(c, place.lead_end) == "namespace") {
        top.in_stmt = false;
      }
      // "namespace" then a name or "{", "class" then a name, or
      // "template <", starting the line shows C++: from here on, its
      // continuation.
      if (file->cxx_continuation >= 0) {
        std::string word = ref_word_at(c, place.lead_end);
        std::string rest = c.substr(place.lead_end + word.size());
        std::string next = ref_trim(rest);
        bool spaced = !rest.empty() && ref_blank(rest[0]);
        if (!next.empty() &&
            ((word == "template" && next[0] == '<') ||
             (word == "namespace" && next[0] == '{') ||
             ((word == "namespace" || word == "class") && spaced &&
              (ref_letter(next[0]) || next[0] == '_')))) {
          file->continuation = file->cxx_continuation;
          file->file_continuation = file->cxx_continuation;
          file->access_indent = file->cxx_access_indent;
          file->cxx_continuation = -1;
        }
      }
      file_stmt = !top.in_stmt && (top.kind == 'F' || top.kind == 'E');
      any_stmt = !top.in_stmt && ref_block_like(top.kind);
      // A statement's line starting with ":" (a constructor's initializers)
      // puts its later lines under what follows the ":".
      if (any_stmt) file->colon_col = -1;
      if (!any_stmt && ref_block_like(top.kind) && top.in_stmt &&
          c.compare(place.lead_end, 1, ":") == 0 &&
          c.compare(place.lead_end, 2, "::") != 0) {
        std::size_t after = c.find_first_not_of(" \t", place.lead_end + 1);
        if (after != std::string::npos) file->colon_col = col_of(after);
      }
      // A later line of a template's head over more lines counts its "<"
      // and ">" on; a line starting a statement ends the head.
      if (file->angle_depth > 0 && any_stmt) {
        file->angle_depth = 0;
      } else if (file->angle_depth > 0) {
        std::int64_t open = static_cast<std::int64_t>(file->frames.size()) -
                            static_cast<std::int64_t>(file->angle_frames);
        std::int64_t closed = -1;
        if (open >= 0) {
          file->angle_depth =
              angles(place.lead_end, file->angle_depth, open, &closed);
        }
        if (open < 0 || file->angle_depth == 0) {
          file->angle_depth = 0;
          file->colon_col = -1;
        }
        head_closed = closed >= 0 && closed == tail;
      }
      ref_start_statement(file, c, place.lead_end, line_col);
    }
    const std::size_t frames_before = file->frames.size();
    // "template <" starting a statement, its "<" open past the line: the
    // head's later lines go under the text after the "<".
    if (any_stmt && ref_word_at(c, place.lead_end) == "template") {
      std::size_t lt = c.find_first_not_of(" \t", place.lead_end + 8);
      std::int64_t closed = -1;
      std::int64_t depth =
          lt != std::string::npos && c[lt] == '<' ? angles(lt, 0, 0, &closed)
                                                  : 0;
      if (depth > 0) {
        std::size_t text = ref_text_after(c, lt);
        file->angle_depth = depth;
        file->colon_col =  // the head's later lines go there
            text < c.size()
                ? col_of(text)
                : line_col + (file->continuation >= 0 ? file->continuation
                                                      : step);
        file->angle_frames = frames_before;
      }
    }
    bool body = false, body_switch = false;
    // No ")" or "]" of the code in [begin, end) closes a bracket opened
    // before `begin`.
    auto opened_all = [&](std::size_t begin, std::size_t end) {
      int depth = 0;
      for (std::size_t j = begin; j < end; ++j) {
        if (!facts.code[j]) continue;
        if (c[j] == '(' || c[j] == '[') ++depth;
        if ((c[j] == ')' || c[j] == ']') && --depth < 0) return false;
      }
      return true;
    };
    for (std::size_t e = place.events_done; e < events.size(); ++e) {
      std::size_t k = events[e];
      char b = c[k];
      if (b == '(' || b == '[') {
        std::size_t text = ref_text_after(c, k);
        std::string word = b == '(' ? ref_word_before(c, k) : "";
        bool control = word == "if" || word == "for" || word == "while" ||
                       word == "switch";
        // C++'s "if constexpr (" heads a control statement too.
        if (word == "constexpr") {
          control = ref_word_before(c, c.rfind("constexpr", k)) == "if";
        }
        // After a "(" that ends its line: one level, but two in the
        // condition of an if, for, while or switch, and for a function's
        // parameters at file level while a level is narrow.
        const RefFrame& around = file->frames.back();
        bool in_control = control || (around.kind == 'P' && around.control);
        bool at_file = around.kind == 'F' || around.kind == 'E';
        std::int64_t cont = step;
        if (file->continuation >= 0) {
          cont = file->continuation;
        } else if (in_control || (at_file && step < 8)) {
          cont = 2 * step;
        }
        ref_push(file, {'P', text < c.size() ? col_of(k) + 1 : line_col + cont,
                        line_col, 0, false, control, word == "switch", 0});
      } else if (b == ')' || b == ']') {
        RefClosed closed = ref_close_paren(file);
        if (closed.found && closed.control &&
            static_cast<std::int64_t>(k) == tail) {
          body = true;
          body_switch = closed.from_switch;
        }
      } else if (b == '{') {
        bool from_body = place.brace_from_body && k == first;
        const RefFrame& top = file->frames.back();
        std::size_t p = k;
        while (p > 0 && ref_blank(c[p - 1])) --p;
        char prev = p > 0 ? c[p - 1] : file->prev_tail;
        bool stmt = ref_block_like(top.kind) && top.in_stmt;
        // Whether the "]" at c[at] closes a lambda's captures: the "[" it
        // closes starts the line's code or comes after ( , = { or return.
        auto lambda = [&](std::size_t at) {
          int depth = 0;
          for (std::size_t q = at + 1; q-- > first;) {
            if (!facts.code[q]) continue;
            if (c[q] == ']') ++depth;
            if (c[q] == '[' && --depth == 0) {
              std::size_t before = c.find_last_not_of(" \t", q - 1);
              if (q == first || before == std::string::npos || before < first)
                return true;
              return std::string("(,={").find(c[before]) != std::string::npos ||
                     ref_word_before(c, q) == "return";
            }
          }
          return false;
        };
        char kind = 'B';
        bool enum_body = false;
        if (from_body && place.brace_switch) {
          kind = 'S';
        } else if ((top.kind == 'L' && prev != ')') ||
                   std::string("=,(").find(prev) != std::string::npos ||
                   (prev == ']' && !(p > 0 && lambda(p - 1)))) {
          kind = 'L';
        } else if (stmt && top.head == 'n' && prev != ')') {
          kind = 'L';
          enum_body = true;
        } else if (stmt && top.head == 'w') {
          kind = 'S';
        } else if (stmt && (top.head == 'x' || top.head == 'm')) {
          kind = 'E';
        }
        // `new X() {` starting a line, or `-> {`, on a line after its
        // statement's first: from this line.
        bool from_line =
            stmt && top.stmt_col != line_col &&
            ((p >= 2 && c.compare(p - 2, 2, "->") == 0) ||
             (prev == ')' && ref_word_at(c, first) == "new" &&
              opened_all(first, k)));
        std::int64_t outer =
            from_body   ? place.brace_outer
            : from_line ? line_col
            : stmt      ? top.stmt_col
            : k != first && ref_block_like(top.kind)
                ? (top.kind == 'S' ? top.col + step : top.col)
                : line_col;
        std::int64_t col = outer + step;
        if (kind == 'S') {
          col = file->case_labels == CaseLabels::kInside ? outer + step : outer;
        } else if (kind == 'E') {
          col = outer;
        } else if (kind == 'L') {
          std::size_t text = ref_text_after(c, k);
          if (text < c.size()) {
            col = col_of(text);
          } else if (!enum_body && file->list_indent >= 0) {
            col = outer + file->list_indent;
          } else if (!enum_body && file->continuation >= 0) {
            col = outer + file->continuation;
          }
        }
        ref_push(file, {kind, col, outer, col, false, false, false,
                        enum_body ? 'n' : '\0'});
      } else if (b == '}') {
        ref_close_brace(file, step);
      } else if (ref_block_like(file->frames.back().kind)) {
        ref_end_statement(file);  // ";"
      }
      if (b == '{' || b == '}' || b == ';') {
        std::size_t j = k + 1;
        while (j < c.size() && ref_blank(c[j])) ++j;
        if (ref_text_after(c, k) < c.size()) {
          ref_start_statement(file, c, j, line_col);
        }
      }
    }
    if (view.long_line) {
      // Its braces after the leading ones: closers first, then openers.
      std::int64_t lead = 0;
      for (std::size_t k = first; placed_line && k < place.lead_end; ++k) {
        lead += c[k] == '}';
      }
      for (std::int64_t k = lead; k < facts.closes; ++k) {
        ref_close_brace(file, step);
      }
      std::int64_t outer = line_col;
      for (std::int64_t k = 0; k < facts.opens; ++k) {
        ref_push(file, {'B', outer + step, outer, outer + step, false, false,
                        false, 0});
        outer += step;
      }
    }
    // Whether this line is a label's ending in ":" (when it is not blank).
    bool label_now = false;
    if (tail >= 0) {
      std::size_t t = static_cast<std::size_t>(tail);
      auto ends_with = [&](const std::string& word) {
        std::size_t w = word.size();
        return t + 1 >= w && c.compare(t + 1 - w, w, word) == 0 &&
               (t + 1 == w || !ref_word(c[t - w]));
      };
      if (ends_with("else") || ends_with("do")) body = true;
      RefFrame& top = file->frames.back();
      // A statement going on whose next line starts with "<<" (not "<<="):
      // that line goes under the first "<<" of this one outside brackets,
      // the leftmost after which no bracket is left open and none closes
      // that opened before it.
      const std::string& after = view.after;
      std::size_t next = after.find_first_not_of(" \t");
      const bool shift_tail =
          ref_word(c[t]) || c[t] == ')' || c[t] == ']' || c[t] == '<';
      if (!body && shift_tail && top.in_stmt && ref_block_like(top.kind) &&
          next != std::string::npos && after.compare(next, 2, "<<") == 0 &&
          after.compare(next, 3, "<<=") != 0) {
        for (std::size_t i = 0; i < t; ++i) {
          if (!facts.code[i] || !facts.code[i + 1] ||
              c.compare(i, 2, "<<") != 0 || c.compare(i, 3, "<<=") == 0) {
            continue;
          }
          std::int64_t open = 0;
          bool outside = true;
          for (std::size_t k = t; k > i && outside; --k) {
            if (!facts.code[k]) continue;
            if (c[k] == ')' || c[k] == ']' || c[k] == '}') open += 1;
            if (c[k] == '(' || c[k] == '[' || c[k] == '{') {
              outside = --open >= 0;
            }
          }
          if (outside && open == 0) {
            file->shift_next = true;
            file->shift_col = col_of(i);
            break;
          }
        }
      }
      if (body && ref_block_like(top.kind) &&
          file->frames.size() < MAX_FRAMES) {
        std::int64_t at = top.in_stmt ? top.stmt_col : line_col;
        file->frames.push_back(
            {'Y', at + step, at, at + step, false, false, body_switch, 0});
      }
      if (placed_line && place.label && c[t] == ':' &&
          ref_block_like(file->frames.back().kind)) {
        file->frames.back().in_stmt = false;
      }
      if (placed_line && place.label && c[t] == ':') label_now = true;
      file->prev_tail = c[t];
    }
    if (first < c.size()) file->label_line = label_now;
    if (placed_line && c[first] == '@' && !view.long_line &&
        file->frames.size() == frames_before &&
        ref_block_like(file->frames.back().kind)) {
      file->frames.back().in_stmt = false;
    }
    // A macro alone at file level ends its own statement: capitals, digits
    // and "_", then at most one (...) ending the code.
    // "template <...>" alone on its line ends its own statement.
    if (any_stmt && tail >= 0 && file->frames.size() == frames_before &&
        c[static_cast<std::size_t>(tail)] == '>' &&
        ref_word_at(c, place.lead_end) == "template") {
      file->frames.back().in_stmt = false;
    }
    // So does a head over more lines whose closing ">" ends the line, back
    // on its statement's frame.
    if (head_closed && file->frames.size() == file->angle_frames &&
        ref_block_like(file->frames.back().kind)) {
      file->frames.back().in_stmt = false;
    }
    if (file_stmt && tail >= 0 && file->frames.size() == frames_before) {
      std::size_t t = static_cast<std::size_t>(tail);
      std::size_t j = place.lead_end;
      while (j <= t && ((c[j] >= 'A' && c[j] <= 'Z') || ref_digit(c[j]) ||
                        c[j] == '_')) {
        ++j;
      }
      bool lone = c[place.lead_end] >= 'A' && c[place.lead_end] <= 'Z' &&
                  j - place.lead_end >= 2 && (j > t || !ref_word(c[j]));
      if (lone && j <= t) {
        while (ref_blank(c[j])) ++j;
        lone = c[j] == '(' && c[t] == ')';
        int depth = 0;
        for (std::size_t k = j; lone && k <= t; ++k) {
          if (!facts.code[k]) continue;
          depth += c[k] == '(' ? 1 : c[k] == ')' ? -1 : 0;
          if (depth == 0 && k < t) lone = false;
        }
      }
      if (lone) file->frames.back().in_stmt = false;
    }

    if (facts.last_marker != 0) file->kept = facts.last_marker == 1;
    if (facts.open_comment_at >= 0) {
      // Where the comment's lines go: from the columns of its "/*" and of
      // its text after the "/*" and more stars, as written.
      std::size_t at = static_cast<std::size_t>(facts.open_comment_at);
      std::int64_t written = std::max<std::int64_t>(spaces, 0);
      file->opener =
          ref_width(content.substr(from, at - from), written, file->tab_width);
      file->star_offset = -1;
      std::size_t text = at + 2;
      while (text < content.size() && content[text] == '*') ++text;
      while (text < content.size() && ref_blank(content[text])) ++text;
      file->bare = text == content.size();
      file->text_col = text < content.size()
                           ? ref_width(content.substr(from, text - from),
                                       written, file->tab_width)
                           : file->opener;
    }
    if (macro) {
      // A backslash alone on its line parts no tokens: the line before it
      // decides whether the next line's blanks may change.
      if (content != "\\") {
        file->macro_tight =
            content.size() < 2 ||
            std::string(" \t{}()[];,").find(content[content.size() - 2]) ==
                std::string::npos;
      }
      // Its braces and semicolons are not the file's.
      // After its first line: a level in, or a continuation for the
      // condition of #if and #elif.
      if (directive) {
        bool condition = directive_name == "if" || directive_name == "elif";
        file->frames[0].col +=
            condition && file->continuation >= 0 ? file->continuation : step;
      }
      if (!file->macro) {
        file->frames = file->outside_frames;
        file->overflow = file->outside_overflow;
        file->prev_tail = file->outside_prev_tail;
        file->string_col = file->outside_string_col;
        file->angle_depth = 0;
      }
      continue;
    }
    state->statement_count += facts.semis + facts.opens;
    state->indent += (facts.opens - facts.closes) * state->indent_step;
  }
  return too_long ? BodyEnd::kLineTooLong : BodyEnd::kInputDone;
}

std::string without_leading_blanks(const std::string& text) {
  std::string kept;
  bool at_start = true;
  for (char c : text) {
    if (at_start && (c == ' ' || c == '\t')) continue;
    at_start = c == '\n';
    kept.push_back(c);
  }
  return kept;
}
