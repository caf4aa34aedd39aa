#include "rewrite/header_block.h"

#include <cstdio>
#include <cstring>

#include "rewrite/line_reader.h"

// Reads enough for a first line naming a file of the longest name a folder
// holds (255 bytes) with room to spare.
constexpr int HEADER_LINE_READS = 4;

static bool starts_with(const LineBuffer& line, const char* text, int len) {
  // The end marker matches no byte of either text, so a short last line
  // simply fails the comparison.
  return line.count >= len && std::memcmp(line.bytes, text, len) == 0;
}

void write_header(InStream* in, OutStream* out, const std::string& stem,
                  const std::string& ext) {
  LineBuffer line;
  read_line(in, &line);
  bool found = false;
  if (starts_with(line, HEADER_MARK, HEADER_MARK_LEN)) {
    // A long name makes our own first line longer than one read: take the
    // rest of it, as far as any name could reach.
    for (int more = 0; more < HEADER_LINE_READS && !line.at_end &&
                       line.bytes[line.count - 1] != '\n';
         ++more) {
      read_line(in, &line);
    }
    read_line(in, &line);  // the notice, whatever it says
    read_line(in, &line);
    found = starts_with(line, HEADER_RULE, HEADER_RULE_LEN);
  }
  if (!found) rewind_input(in);

  put_text(out, HEADER_NAME_LEAD + stem + ext +
                    "   Updated: " + make_date_stamp() + "\r\n");
  put_text(out, std::string(OWNER_NOTICE) + "\r\n");
  put_text(out, std::string(HEADER_RULE) + "\r\n");
}

std::string format_date_stamp(const std::tm* when) {
  static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string unknown = "xx-xxx-xxxx xx:xx";
  if (when == nullptr || when->tm_mon < 0 || when->tm_mon > 11 ||
      when->tm_mday < 1 || when->tm_mday > 31 || when->tm_hour < 0 ||
      when->tm_hour > 23 || when->tm_min < 0 || when->tm_min > 59 ||
      when->tm_year < -1900 || when->tm_year > 9999 - 1900) {
    return unknown;
  }
  char stamp[DATE_STAMP_LEN + 1];
  std::snprintf(stamp, sizeof stamp, "%2d-%s-%04d %02d:%02d", when->tm_mday,
                kMonths[when->tm_mon], when->tm_year + 1900, when->tm_hour,
                when->tm_min);
  return stamp;
}

std::string make_date_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local;
  if (now == static_cast<std::time_t>(-1) ||
      localtime_r(&now, &local) == nullptr)
    return format_date_stamp(nullptr);
  return format_date_stamp(&local);
}
