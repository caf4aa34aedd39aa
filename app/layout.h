// How each file's body is laid out: the columns per level and the code
// style, from the command line and, under --code, the file's .editorconfig;
// an option on the command line wins over the file. The default rule never
// reads .editorconfig: 3 columns per level unless --indent says otherwise.
#ifndef ZANDROVE_APP_LAYOUT_H_
#define ZANDROVE_APP_LAYOUT_H_
#include <cstdint>
#include <string_view>

#include "app/command_line.h"
#include "platform/editorconfig.h"
#include "rewrite/code_rule.h"

struct FileLayout {
  CodeStyle style;
  std::int64_t indent_step = INDENT_STEP;
  bool operator==(const FileLayout&) const = default;
};

// The layout of the file `name` whose .editorconfig files say `found`
// (nothing for the default rule). Without a width from either, a
// tab-indented file takes a tab per level and any other 3 columns; without a
// tab_width, tabs are as wide as a level when the file is indented with
// tabs, else 8 columns. Under --code a Java file (its name ends in .java)
// continues statements two levels in, as Java is written, and a C++ file
// (.cc, .cpp, .hpp and the like) 4 columns when a level is narrower, and
// a .h file so from where its code shows C++; others one.
FileLayout choose_layout(const CommandLine& line, const EditorSettings& found,
                         std::string_view name);

// The depth `indent`, in columns of `from_step` per level, as the same
// number of levels in columns of `to_step`. A width of 0 keeps no levels.
std::int64_t carried_indent(std::int64_t indent, std::int64_t from_step,
                            std::int64_t to_step);
#endif  // ZANDROVE_APP_LAYOUT_H_
