#include "rewrite/compare.h"

#include <algorithm>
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

// Takes the next input line, line feed included, into compare->old: its
// bytes while it is no longer than `hold`, else where it stands. False at
// the end.
bool take_old_line(Comparer* compare, std::size_t hold) {
  InStream* in = compare->original;
  DiffLine& old = compare->old;
  old.bytes.clear();
  old.at = compare->taken;
  old.size = 0;
  old.held = true;
  for (;;) {
    const unsigned char* begin = in->buf + in->pos;
    const unsigned char* end = in->buf + in->end;
    const void* feed = std::memchr(begin, '\n', static_cast<std::size_t>(end - begin));
    const unsigned char* stop =
        feed != nullptr ? static_cast<const unsigned char*>(feed) + 1 : end;
    auto n = static_cast<std::size_t>(stop - begin);
    if (old.held && old.size + n > hold) {
      old.held = false;
      old.bytes.clear();
    }
    if (old.held) old.bytes.append(reinterpret_cast<const char*>(begin), n);
    old.size += n;
    in->pos += n;
    compare->taken += n;
    if (feed != nullptr) return true;
    if (!fill_input(in)) return old.size > 0;
  }
}

// Input lines the header stage dropped are held, however low hold_max is
// set: they end within the few reads that stage takes, and the first of them
// may be our own block's, which is told by its bytes. Only a line that goes
// on past the body's start may be too long to hold.
std::size_t header_hold(const Comparer& compare) {
  return std::max<std::size_t>(compare.hold_max, compare.body_start);
}

void pair_same_or_change(Comparer* compare, const DiffLine& old_line,
                         const std::string& new_line) {
  if (old_line.held && old_line.bytes == new_line) {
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
  std::vector<DiffLine>& olds = compare->head_old;
  std::vector<std::string>& news = compare->head_new;
  if (!compare->joined && olds.size() == 3 && news.size() == 3) {
    // A line too long to hold is none of our own block's.
    const std::string none;
    const std::string& old_first = olds[0].held ? olds[0].bytes : none;
    if (same_but_stamp(old_first, news[0])) {
      if (compare->diff != nullptr) diff_same(compare->diff, olds[0]);
    } else {
      compare->changed = true;
      if (compare->diff != nullptr) {
        diff_change(compare->diff, {olds[0]},
                    {with_old_stamp(old_first, news[0])});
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
    if (take_old_line(compare, compare->hold_max)) {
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
    while (compare->taken < compare->body_start &&
           take_old_line(compare, header_hold(*compare))) {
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

// Whether the rewritten line under way is one that may be compared as it
// comes: a body line, or the first one joining the header's row. The header
// block's own lines are held, however long the name in them.
bool may_stream(const Comparer& compare) {
  return compare.in_body ||
         (compare.joined && compare.head_new.size() == 3);
}

// Starts comparing a long rewritten line as it comes, at the input line
// that stands next.
void long_begin(Comparer* compare) {
  compare->streaming = true;
  compare->long_at = compare->taken;
  compare->long_size = 0;
  compare->long_joined = !compare->in_body;
  compare->long_same = compare->in_body;
  if (compare->long_joined) {
    // A joined row is a change whatever its lines hold: it is made now, and
    // the long line's bytes go straight into it.
    compare->changed = true;
    if (compare->diff != nullptr) {
      diff_change(compare->diff, compare->head_old, compare->head_new);
    }
    compare->head_old.clear();
    compare->head_new.clear();
    compare->in_body = true;
  }
}

// Compares `n` rewritten bytes with the input's next ones, taking those that
// match; clears long_same at the first that does not. A part ends at its line
// feed, so a line feed that matches ends both lines: the input line's own
// line feed is never taken once they differ.
void match_input(Comparer* compare, const unsigned char* data, std::size_t n) {
  InStream* in = compare->original;
  while (n > 0) {
    if (in->pos == in->end && !fill_input(in)) {
      compare->long_same = false;  // the input ends first
      return;
    }
    std::size_t k = std::min(n, in->end - in->pos);
    if (std::memcmp(in->buf + in->pos, data, k) != 0) {
      compare->long_same = false;
      return;
    }
    in->pos += k;
    compare->taken += k;
    data += k;
    n -= k;
  }
}

// The next `n` bytes of a long rewritten line, none of them a line feed but
// the last.
void long_part(Comparer* compare, const unsigned char* data, std::size_t n) {
  std::uint64_t before = compare->long_size;
  compare->long_size += n;
  if (compare->long_same) {
    match_input(compare, data, n);
    if (compare->long_same) return;
    compare->changed = true;
    if (compare->diff == nullptr) return;
    // What came before this part matched: the input holds those bytes.
    diff_long_input(compare->diff, compare->long_at, before);
  }
  if (compare->diff != nullptr) diff_long_part(compare->diff, data, n);
}

// The long rewritten line has ended, with its line feed or at the end of the
// rewrite: its row is paired.
void long_end(Comparer* compare, bool with_feed) {
  compare->streaming = false;
  DiffWriter* diff = compare->diff;
  if (compare->long_joined) {
    if (diff != nullptr) diff_long_end(diff);
    return;
  }
  InStream* in = compare->original;
  if (compare->long_same && !with_feed &&
      (in->pos < in->end || fill_input(in))) {
    // The rewrite ends here, the input line goes on.
    compare->long_same = false;
    compare->changed = true;
    if (diff != nullptr) {
      diff_long_input(diff, compare->long_at, compare->long_size);
    }
  }
  if (compare->long_same) {
    if (diff != nullptr) {
      diff_same(diff, {{}, compare->long_at, compare->long_size, false});
    }
    return;
  }
  if (diff == nullptr) return;
  // The rest of the input line, to know where it ends.
  bool ended = false;
  while (!ended && (in->pos < in->end || fill_input(in))) {
    const unsigned char* old = in->buf + in->pos;
    std::size_t k = in->end - in->pos;
    const void* feed = std::memchr(old, '\n', k);
    if (feed != nullptr) {
      k = static_cast<std::size_t>(static_cast<const unsigned char*>(feed) - old) + 1;
      ended = true;
    }
    in->pos += k;
    compare->taken += k;
  }
  std::uint64_t old_size = compare->taken - compare->long_at;
  std::vector<DiffLine> olds;
  if (old_size > 0) olds.push_back({{}, compare->long_at, old_size, false});
  diff_change(diff, olds, {});
  diff_long_end(diff);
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
  compare->streaming = false;
  if (diff != nullptr) {
    diff_begin(diff);
    diff->input = original;
  }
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
    auto size = static_cast<std::size_t>(stop - data);
    if (compare->streaming) {
      long_part(compare, data, size);
      data = stop;
      if (feed != nullptr) long_end(compare, true);
      if (only_whether && compare->changed) return;
      continue;
    }
    if (feed != nullptr && only_whether && compare->in_body &&
        compare->line.empty() && size <= compare->hold_max &&
        same_in_place(compare, data, size)) {
      if (compare->changed) return;
      data = stop;
      continue;
    }
    if (compare->line.size() + size > compare->hold_max &&
        may_stream(*compare)) {
      // Too long to hold: what is held so far is its first part, and the
      // rest comes on the next turn.
      long_begin(compare);
      if (only_whether && compare->changed) return;
      long_part(compare,
                reinterpret_cast<const unsigned char*>(compare->line.data()),
                compare->line.size());
      compare->line.clear();
      if (only_whether && compare->changed) return;
      continue;
    }
    compare->line.append(reinterpret_cast<const char*>(data), size);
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
  if (compare->streaming) {
    long_end(compare, false);
    if (only_whether && compare->changed) return;
  } else if (!compare->line.empty()) {
    take_new_line(compare, compare->line);
    compare->line.clear();
  }
  if (!compare->in_body) {
    // A rewrite cut short: pair what there is.
    while (compare->taken < compare->body_start &&
           take_old_line(compare, header_hold(*compare))) {
      compare->head_old.push_back(compare->old);
    }
    pair_header(compare);
  }
  // Input lines the rewrite has no line for: one change, line by line, so
  // that none of them is held here.
  while (take_old_line(compare, compare->hold_max)) {
    compare->changed = true;
    if (only_whether) return;
    diff_change(compare->diff, {compare->old}, {});
  }
  if (compare->diff != nullptr) diff_finish(compare->diff);
}
