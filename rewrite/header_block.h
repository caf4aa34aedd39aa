// The three-line block that heads every rewritten file: its name, when it was
// last rewritten, and a notice. A block left by an earlier run is replaced.
#ifndef ZANDROVE_REWRITE_HEADER_BLOCK_H_
#define ZANDROVE_REWRITE_HEADER_BLOCK_H_
#include <ctime>
#include <string>

#include "rewrite/byte_stream.h"
#include "version.h"

constexpr char HEADER_MARK[] = "/*  File:";  // how line 1 of a block starts
constexpr int HEADER_MARK_LEN = sizeof(HEADER_MARK) - 1;
// Line 1 of a block up to the file's name, which comes next: its stem, then
// its extension from the "." on, or "   Updated:" when it has none.
constexpr char HEADER_NAME_LEAD[] = "/*  File: ";
// Line 3 of a block starts with this rule; together with the mark on line 1
// it tells our block from a user's comment that happens to start alike.
constexpr char HEADER_RULE[] =
    "===========================================================*/";
constexpr int HEADER_RULE_LEN = sizeof(HEADER_RULE) - 1;
constexpr char OWNER_NOTICE[] = "    Re-indented by Zandrove " ZANDROVE_VERSION;
constexpr int DATE_STAMP_LEN = 17;

// Reads the first line of `in`; when it and the third line open and close one
// of our blocks, the three are dropped, otherwise `in` goes back to its first
// byte. Then writes a fresh block naming `stem` + `ext` to `out`, with lines
// ended by CR LF whatever the body uses.
void write_header(InStream* in, OutStream* out, const std::string& stem,
                  const std::string& ext);

// "DD-Mon-YYYY hh:mm" for `when`, the day padded with a space. A time that
// cannot be shown in that form (a year outside 0 to 9999, a field out of
// range, or none at all) gives "xx-xxx-xxxx xx:xx".
std::string format_date_stamp(const std::tm* when);
// The stamp for the present local time.
std::string make_date_stamp();
#endif  // ZANDROVE_REWRITE_HEADER_BLOCK_H_
