/*
 * Turns shared lines and changes into unified diff hunks, one row at a time and without looking
 * ahead. Removed lines go straight to the open hunk, while added lines wait in `plus` until a
 * shared line or the hunk's end, so adjacent changes print as one block of removals and then one
 * of additions. Shared lines wait in `before` or `after` until it is known whether they are
 * context. Closing a hunk moves it to `text` behind its header, so diff_finish must run before
 * `text` is complete. Name quoting and time formatting stand apart from the writer's state.
 */
#include "rewrite/unified_diff.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

// Starts with a line feed because it follows a line that has none; without it the marker would run
// on from that line's text.
constexpr char NO_NEWLINE[] = "\n\\ No newline at end of file\n";
constexpr std::size_t READ_AGAIN_CHUNK = 64 * 1024;

void put_line(DiffWriter* diff, Spill* to, char mark, const std::string& line) {
  std::string& out = diff->line;
  out.clear();
  out.push_back(mark);
  out.append(line);
  if (line.empty() || line.back() != '\n') out.append(NO_NEWLINE);
  spill_append(to, out.data(), out.size());
}

// Appends the input's bytes [at, at + n) to `to`, read again in pieces.
// Returns the last byte (0 when there is none). A failed or short read is
// kept in `read_error`, and the diff is not to be shown.
unsigned char copy_input(DiffWriter* diff, Spill* to, std::uint64_t at,
                         std::uint64_t n) {
  std::string& piece = diff->line;
  unsigned char last = 0;
  while (n > 0) {
    // The last piece is cut to what remains: 100000 bytes are read as 65536 and then 34464.
    piece.resize(static_cast<std::size_t>(
        std::min<std::uint64_t>(n, READ_AGAIN_CHUNK)));
    long got = diff->input == nullptr
                   ? -1
                   : read_input_at(diff->input, at,
                                   reinterpret_cast<unsigned char*>(piece.data()),
                                   piece.size());
    if (got <= 0) {
      // Shorter than when it was compared: the file changed meanwhile.
      if (diff->read_error == 0) diff->read_error = got < 0 ? errno : EIO;
      return last;
    }
    // A read may give less than was asked for, so the position moves by what came and the loop
    // asks for the rest.
    auto count = static_cast<std::size_t>(got);
    spill_append(to, piece.data(), count);
    last = static_cast<unsigned char>(piece[count - 1]);
    at += count;
    n -= count;
  }
  return last;
}

void put_line(DiffWriter* diff, Spill* to, char mark, const DiffLine& line) {
  if (line.held) {
    put_line(diff, to, mark, line.bytes);
    return;
  }
  spill_append(to, &mark, 1);
  // The mark went directly to the spill because copy_input uses `diff->line` as its buffer. A line
  // of size 0 returns 0 and so gets the marker too.
  if (copy_input(diff, to, line.at, line.size) != '\n') {
    spill_append(to, NO_NEWLINE, sizeof NO_NEWLINE - 1);
  }
}

// "start,count" as diff prints a range; an empty range names the line
// before it, and a range of one line has no count.
std::string range(std::int64_t start, std::int64_t count) {
  if (count == 0) return std::to_string(start - 1) + ",0";
  if (count == 1) return std::to_string(start);
  return std::to_string(start) + "," + std::to_string(count);
}

void flush_plus(DiffWriter* diff) {
  if (spill_size(diff->plus) == 0) return;
  spill_append_spill(&diff->hunk, diff->plus);
  // A failure stays with the hunk, which goes on to the text.
  spill_clear(&diff->plus);
}

// Ends the open hunk with up to DIFF_CONTEXT of the lines after its last
// change; the rest of them may lead into the next hunk.
void close_hunk(DiffWriter* diff) {
  flush_plus(diff);
  // With seven lines waiting, the first three end this hunk, the fourth is dropped and the last
  // three become the next hunk's leading context. With four waiting, only the last is carried
  // over, so no line is printed twice.
  std::size_t trailing =
      std::min<std::size_t>(diff->after.size(), DIFF_CONTEXT);
  for (std::size_t i = 0; i < trailing; ++i) {
    put_line(diff, &diff->hunk, ' ', diff->after[i]);
  }
  diff->old_count += static_cast<std::int64_t>(trailing);
  diff->new_count += static_cast<std::int64_t>(trailing);
  std::string header = "@@ -" + range(diff->old_start, diff->old_count) +
                       " +" + range(diff->new_start, diff->new_count) +
                       " @@\n";
  spill_append(&diff->text, header.data(), header.size());
  spill_append_spill(&diff->text, diff->hunk);
  spill_clear(&diff->hunk);
  diff->before.clear();
  for (std::size_t i = diff->after.size() - std::min<std::size_t>(
                           diff->after.size() - trailing, DIFF_CONTEXT);
       i < diff->after.size(); ++i) {
    diff->before.push_back(std::move(diff->after[i]));
  }
  diff->after.clear();
  diff->open = false;
}

}  // namespace

// Leaves `input` as the caller set it.
void diff_begin(DiffWriter* diff) {
  spill_clear(&diff->text);
  spill_clear(&diff->hunk);
  spill_clear(&diff->plus);
  diff->before.clear();
  diff->after.clear();
  diff->open = false;
  diff->long_begun = false;
  diff->long_last = 0;
  diff->read_error = 0;
  diff->old_line = diff->new_line = 0;
  diff->old_start = diff->old_count = 0;
  diff->new_start = diff->new_count = 0;
  diff->any = false;
}

void diff_same(DiffWriter* diff, const DiffLine& line) {
  ++diff->old_line;
  ++diff->new_line;
  if (!diff->open) {
    // Outside a hunk this is a sliding window of the latest DIFF_CONTEXT lines, its last one being
    // line `old_line` of the input.
    diff->before.push_back(line);
    if (diff->before.size() > DIFF_CONTEXT) diff->before.pop_front();
    return;
  }
  // The shared line ends the run of changes, so their "+" lines must enter the hunk before it
  // does.
  flush_plus(diff);
  diff->after.push_back(line);
  // Further than twice the context from the last change: no shared hunk.
  if (diff->after.size() > 2 * DIFF_CONTEXT) close_hunk(diff);
}

void diff_change(DiffWriter* diff, const std::vector<DiffLine>& old_lines,
                 const std::vector<std::string>& new_lines) {
  diff->any = true;
  if (!diff->open) {
    diff->open = true;
    auto lead = static_cast<std::int64_t>(diff->before.size());
    // Line numbers count from 1 and `old_line` is the last line passed: after 8 lines with 3 of
    // context, the hunk starts at 8 - 3 + 1 = 6.
    diff->old_start = diff->old_line - lead + 1;
    diff->new_start = diff->new_line - lead + 1;
    diff->old_count = diff->new_count = lead;
    for (const DiffLine& line : diff->before) {
      put_line(diff, &diff->hunk, ' ', line);
    }
    diff->before.clear();
  } else if (!diff->after.empty()) {
    // The hunk is still open, so the gap is short enough to print whole; diff_same has already put
    // the earlier "+" lines ahead of it.
    for (const DiffLine& line : diff->after) {
      put_line(diff, &diff->hunk, ' ', line);
    }
    diff->old_count += static_cast<std::int64_t>(diff->after.size());
    diff->new_count += static_cast<std::int64_t>(diff->after.size());
    diff->after.clear();
  }
  for (const DiffLine& line : old_lines) {
    put_line(diff, &diff->hunk, '-', line);
  }
  for (const std::string& line : new_lines) {
    put_line(diff, &diff->plus, '+', line);
  }
  diff->old_count += static_cast<std::int64_t>(old_lines.size());
  diff->new_count += static_cast<std::int64_t>(new_lines.size());
  diff->old_line += static_cast<std::int64_t>(old_lines.size());
  diff->new_line += static_cast<std::int64_t>(new_lines.size());
}

namespace {

void begin_long(DiffWriter* diff) {
  if (diff->long_begun) return;
  diff->long_begun = true;
  diff->long_last = 0;
  spill_append(&diff->plus, "+", 1);
}

}  // namespace

void diff_long_input(DiffWriter* diff, std::uint64_t at, std::uint64_t n) {
  begin_long(diff);
  // An empty part must not reset `long_last`, or a line feed seen in an earlier part would be
  // forgotten.
  if (n > 0) diff->long_last = copy_input(diff, &diff->plus, at, n);
}

void diff_long_part(DiffWriter* diff, const unsigned char* data,
                    std::size_t n) {
  begin_long(diff);
  if (n == 0) return;
  spill_append(&diff->plus, reinterpret_cast<const char*>(data), n);
  diff->long_last = data[n - 1];
}

void diff_long_end(DiffWriter* diff) {
  begin_long(diff);
  if (diff->long_last != '\n') {
    spill_append(&diff->plus, NO_NEWLINE, sizeof NO_NEWLINE - 1);
  }
  diff->long_begun = false;
  // Counted here and not when the line begins, because a diff_change that opens the hunk sets
  // `new_count` afresh and takes `new_start` from `new_line`.
  ++diff->new_count;
  ++diff->new_line;
}

void diff_finish(DiffWriter* diff) {
  if (diff->open) close_hunk(diff);
}

// A read failure takes precedence over a spill's. Ask after diff_finish, which may still read the
// input and fill spills.
int diff_error(const DiffWriter& diff) {
  if (diff.read_error != 0) return diff.read_error;
  for (const Spill* spill : {&diff.text, &diff.hunk, &diff.plus}) {
    if (spill->error != 0) return spill->error;
  }
  return 0;
}

std::string diff_quote_name(const std::string& name) {
  bool plain = true;
  for (char c : name) {
    unsigned char byte = static_cast<unsigned char>(c);
    // A blank forces the quotes but is itself copied unchanged below. Byte 127 counts as plain.
    if (byte == ' ' || byte == '"' || byte == '\\' || byte < 32 ||
        byte > 127) {
      plain = false;
    }
  }
  if (plain) return name;
  std::string quoted = "\"";
  for (char c : name) {
    unsigned char byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\a': quoted += "\\a"; break;
      case '\b': quoted += "\\b"; break;
      case '\t': quoted += "\\t"; break;
      case '\n': quoted += "\\n"; break;
      case '\v': quoted += "\\v"; break;
      case '\f': quoted += "\\f"; break;
      case '\r': quoted += "\\r"; break;
      default:
        if (byte < 32 || byte > 127) {
          // Room for the backslash, three digits and the terminating zero; byte 0xC3 becomes \303.
          char octal[5];
          std::snprintf(octal, sizeof octal, "\\%03o", byte);
          quoted += octal;
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

std::string diff_time(const timespec& when) {
  std::tm local;
  // A time that cannot be broken down into local fields is shown as raw seconds and nanoseconds.
  if (localtime_r(&when.tv_sec, &local) == nullptr) {
    return std::to_string(when.tv_sec) + "." + std::to_string(when.tv_nsec);
  }
  char date[64], zone[16];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  std::strftime(zone, sizeof zone, "%z", &local);
  char text[96];
  std::snprintf(text, sizeof text, "%s.%09ld %s", date,
                static_cast<long>(when.tv_nsec), zone);
  return text;
}

std::string diff_labels(const std::string& name, const timespec& when) {
  // The tab separates name from time unambiguously, since a tab within the name comes out escaped.
  std::string label = diff_quote_name(name) + "\t" + diff_time(when) + "\n";
  return "--- " + label + "+++ " + label;
}
