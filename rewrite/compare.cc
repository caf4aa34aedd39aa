#include "rewrite/compare.h"

#include <cstring>

#include "rewrite/header_block.h"

namespace {

constexpr char FILE_LABEL[] = "/*  File: ";
constexpr char UPDATED_LABEL[] = "   Updated: ";
constexpr std::size_t LABEL_LEN = sizeof FILE_LABEL - 1;
constexpr std::size_t UPDATED_LEN = sizeof UPDATED_LABEL - 1;

// Where the stamp of a first header line in our own form starts; npos when
// `line` is not one.
std::size_t stamp_at(const std::string& line) {
  std::size_t tail = UPDATED_LEN + DATE_STAMP_LEN + 2;
  if (line.size() < LABEL_LEN + tail || line.compare(0, LABEL_LEN, FILE_LABEL) != 0 ||
      line.compare(line.size() - 2, 2, "\r\n") != 0 ||
      line.compare(line.size() - tail, UPDATED_LEN, UPDATED_LABEL) != 0) {
    return std::string::npos;
  }
  return line.size() - 2 - DATE_STAMP_LEN;
}

// Takes the next input line, line feed included; false at the end.
bool take_old_line(Comparer* compare) {
  InStream* in = compare->original;
  compare->old.clear();
  for (;;) {
    const unsigned char* begin = in->buf + in->pos;
    const unsigned char* end = in->buf + in->end;
    const void* feed = std::memchr(begin, '\n', static_cast<std::size_t>(end - begin));
    const unsigned char* stop =
        feed != nullptr ? static_cast<const unsigned char*>(feed) + 1 : end;
    compare->old.append(reinterpret_cast<const char*>(begin),
                        static_cast<std::size_t>(stop - begin));
    in->pos += static_cast<std::size_t>(stop - begin);
    compare->taken += static_cast<std::uint64_t>(stop - begin);
    if (feed != nullptr) return true;
    if (!fill_input(in)) return !compare->old.empty();
  }
}

void pair_same_or_change(Comparer* compare, const std::string& old_line,
                         const std::string& new_line) {
  if (old_line == new_line) {
    if (compare->diff != nullptr) diff_same(compare->diff, old_line);
    return;
  }
  compare->changed = true;
  if (compare->diff != nullptr) {
    diff_change(compare->diff, {old_line}, {new_line});
  }
}

// The header's lines are all in, and the input lines up to the body's
// start: our own block pairs line by line, anything else is one change.
void pair_header(Comparer* compare) {
  std::vector<std::string>& olds = compare->head_old;
  std::vector<std::string>& news = compare->head_new;
  if (!compare->joined && olds.size() == 3 && news.size() == 3) {
    if (same_but_stamp(olds[0], news[0])) {
      if (compare->diff != nullptr) diff_same(compare->diff, olds[0]);
    } else {
      compare->changed = true;
      if (compare->diff != nullptr) {
        diff_change(compare->diff, {olds[0]}, {with_old_stamp(olds[0], news[0])});
      }
    }
    pair_same_or_change(compare, olds[1], news[1]);
    pair_same_or_change(compare, olds[2], news[2]);
  } else {
    compare->changed = true;
    if (compare->diff != nullptr) diff_change(compare->diff, olds, news);
  }
  olds.clear();
  news.clear();
  compare->in_body = true;
}

// One whole line of the rewrite.
void take_new_line(Comparer* compare, const std::string& line) {
  if (compare->in_body) {
    if (take_old_line(compare)) {
      pair_same_or_change(compare, compare->old, line);
    } else {
      compare->changed = true;
      if (compare->diff != nullptr) diff_change(compare->diff, {}, {line});
    }
    return;
  }
  compare->head_new.push_back(line);
  if (compare->head_new.size() < 3 || (compare->joined && compare->head_new.size() < 4)) {
    return;
  }
  if (!compare->joined) {
    while (compare->taken < compare->body_start && take_old_line(compare)) {
      compare->head_old.push_back(compare->old);
    }
    // The header stage stopped inside a line: the rest of that line is the
    // first body line, so it belongs to this row too.
    if (compare->taken > compare->body_start) {
      compare->joined = true;
      return;
    }
  }
  pair_header(compare);
}

}  // namespace

bool same_but_stamp(const std::string& old_line, const std::string& new_line) {
  std::size_t at = stamp_at(old_line);
  return at != std::string::npos && new_line.size() == old_line.size() &&
         new_line.compare(0, at, old_line, 0, at) == 0 &&
         new_line.compare(at + DATE_STAMP_LEN, std::string::npos, old_line,
                          at + DATE_STAMP_LEN, std::string::npos) == 0;
}

std::string with_old_stamp(const std::string& old_line,
                           const std::string& new_line) {
  std::size_t old_at = stamp_at(old_line);
  std::size_t new_at = stamp_at(new_line);
  if (old_at == std::string::npos || new_at == std::string::npos) {
    return new_line;
  }
  std::string kept = new_line;
  kept.replace(new_at, DATE_STAMP_LEN, old_line, old_at, DATE_STAMP_LEN);
  return kept;
}

void compare_begin(Comparer* compare, InStream* original,
                   std::uint64_t body_start, DiffWriter* diff) {
  compare->original = original;
  compare->body_start = body_start;
  compare->diff = diff;
  compare->changed = false;
  compare->line.clear();
  compare->in_body = false;
  compare->joined = false;
  compare->head_new.clear();
  compare->head_old.clear();
  compare->taken = 0;
  if (diff != nullptr) diff_begin(diff);
}

namespace {

// Compares the whole rewritten line [line, line + n) with the input where
// it stands in the input's buffer, copying nothing. Returns false when the
// buffer cannot hold that many input bytes, leaving the line to the slow
// path; otherwise takes the input line if it is the same, or marks the
// rewrite changed.
bool same_in_place(Comparer* compare, const unsigned char* line,
                   std::size_t n) {
  InStream* in = compare->original;
  while (in->end - in->pos < n && fill_input(in)) {
  }
  if (in->end - in->pos < n) return false;
  // The rewritten line ends in its line feed, so the same bytes end the
  // input line at the same place.
  if (std::memcmp(in->buf + in->pos, line, n) != 0) {
    compare->changed = true;
    return true;
  }
  in->pos += n;
  compare->taken += n;
  return true;
}

}  // namespace

void compare_feed(Comparer* compare, const unsigned char* data,
                  std::size_t n) {
  // Only whether anything changes: the first change settles it.
  bool only_whether = compare->diff == nullptr;
  if (only_whether && compare->changed) return;
  const unsigned char* end = data + n;
  while (data < end) {
    const void* feed = std::memchr(data, '\n', static_cast<std::size_t>(end - data));
    const unsigned char* stop =
        feed != nullptr ? static_cast<const unsigned char*>(feed) + 1 : end;
    if (feed != nullptr && only_whether && compare->in_body &&
        compare->line.empty() &&
        same_in_place(compare, data, static_cast<std::size_t>(stop - data))) {
      if (compare->changed) return;
      data = stop;
      continue;
    }
    compare->line.append(reinterpret_cast<const char*>(data),
                         static_cast<std::size_t>(stop - data));
    data = stop;
    if (feed != nullptr) {
      take_new_line(compare, compare->line);
      compare->line.clear();
      if (only_whether && compare->changed) return;
    }
  }
}

void compare_end(Comparer* compare) {
  bool only_whether = compare->diff == nullptr;
  if (only_whether && compare->changed) return;
  if (!compare->line.empty()) {
    take_new_line(compare, compare->line);
    compare->line.clear();
  }
  if (!compare->in_body) {
    // A rewrite cut short: pair what there is.
    while (compare->taken < compare->body_start && take_old_line(compare)) {
      compare->head_old.push_back(compare->old);
    }
    pair_header(compare);
  }
  // Input lines the rewrite has no line for: one change, line by line, so
  // that none of them is held here.
  while (take_old_line(compare)) {
    compare->changed = true;
    if (only_whether) return;
    diff_change(compare->diff, {compare->old}, {});
  }
  if (compare->diff != nullptr) diff_finish(compare->diff);
}
