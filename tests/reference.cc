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
  const bool counts = !file->directive;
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
      file->at_if.push_back(state->indent);
      file->first_end.push_back(0);
      file->in_first.push_back(true);
    }
  } else if ((is_else || name == "endif") && file->unsteered > 0) {
    if (name == "endif") file->unsteered -= 1;
  } else if (is_else && !file->at_if.empty()) {
    if (file->in_first.back()) {
      file->first_end.back() = state->indent;
      file->in_first.back() = false;
    }
    state->indent = file->at_if.back();
  } else if (name == "endif" && !file->at_if.empty()) {
    if (!file->in_first.back()) state->indent = file->first_end.back();
    file->at_if.pop_back();
    file->first_end.pop_back();
    file->in_first.pop_back();
  }
}

}  // namespace

BodyEnd ref_rewrite_code_body(RefInput* in, std::string* out, RunState* state,
                              RefCodeFile* file) {
  std::string line;
  bool too_long;
  while (ref_next_line(in, *state, &line, &too_long)) {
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
    if (directive) {
      file->directive = true;
      std::size_t k = first + 1;
      while (k < content.size() && ref_blank(content[k])) ++k;
      std::size_t e = k;
      while (e < content.size() && ref_word(content[e])) ++e;
      ref_steer(content.substr(k, e - k), file, state);
    }
    RefFacts facts = ref_lex(content, file);

    std::int64_t spaces = 0;
    std::size_t from = 0;
    if (kept || facts.off || (start != kCode && start != kBlock) ||
        (continued && start != kBlock)) {
      // written as read
    } else if (first == content.size()) {
      from = content.size();  // blank
    } else if (start == kBlock) {
      if (content[first] == '*') {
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
    } else {
      std::int64_t leading = 0;
      for (std::size_t k = first;
           k < content.size() && (content[k] == '}' || ref_blank(content[k]));
           ++k) {
        if (content[k] == '}') leading += 1;
      }
      spaces = state->indent - leading * state->indent_step;
      from = first;
    }
    std::int64_t blanks = spaces;
    if (file->tabs) {
      for (; blanks >= file->tab_width; blanks -= file->tab_width) {
        out->push_back('\t');
      }
    }
    for (std::int64_t k = 0; k < blanks; ++k) out->push_back(' ');
    out->append(line, from, std::string::npos);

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
      file->text_col = text < content.size()
                           ? ref_width(content.substr(from, text - from),
                                       written, file->tab_width)
                           : file->opener + 1;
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
