// The command line: options and masks as the user gave them, and the help
// text that explains them. Reading the arguments touches nothing and prints
// nothing; the driver decides what a refused line means.
#ifndef ZANDROVE_APP_COMMAND_LINE_H_
#define ZANDROVE_APP_COMMAND_LINE_H_
#include <optional>
#include <string>
#include <vector>

#include "rewrite/code_rule.h"

// What --help prints.
extern const char USAGE[];

struct CommandLine {
  bool help = false;
  bool version = false;
  bool dry_run = false;
  // How bodies are rewritten (see RunState and rewrite/code_rule.h).
  bool code = false;      // --code, -c: braces count in code only
  bool per_file = false;  // --per-file: depth starts at 0 in every file
  int indent = 3;         // --indent=N: columns per level, 0 to 16
  bool indent_given = false;  // under --code it wins over .editorconfig
  // Under --code only, each winning over the project's .editorconfig.
  bool tabs = false;                      // --tabs: leading tabs, then spaces
  std::optional<CaseLabels> case_labels;  // --case-labels=switch|inside
  bool long_lines = false;  // --long-lines: no limit on a line's length
  std::vector<std::string> masks;  // in order; none: the mask is asked for
  // "--" was given: the masks after it are the whole list, and none is
  // nothing to do (not a prompt).
  bool end_of_options = false;
  // Where formatters are used: trees, CI checks, diffs, editors.
  bool recursive = false;              // -r: the masks match below too
  std::vector<std::string> excludes;   // --exclude=GLOB, each a name pattern
  bool check = false;                  // --check: list what would change
  bool diff = false;                   // --diff: show it as `diff -u` would
  bool keep_unchanged = false;         // -k: leave indented files alone
  bool from_stdin = false;             // "-": standard input to output
  std::string stdin_name;              // --stdin-name=PATH
  bool stdin_name_given = false;
  std::string unknown;             // the first unknown option, if any
  std::string usage_error;  // why the line is refused otherwise; empty: fine
};

// Reads the arguments after the program's name, as GNU tools read theirs
// (getopt_long): options anywhere among the masks, short ones grouped
// (-rn), a value after "=" or as the next word (--indent 4). Long options
// count only written in full. After "--" every argument is a mask (also
// "-"), and nothing after it is an empty list, not a missing mask; before
// it, a lone "-" is standard input and any other argument starting with
// "-" that is no option is unknown. A line whose options do not go
// together, or a missing or bad value, gets `usage_error`; the last
// --indent or --case-labels given counts. POSIXLY_CORRECT changes nothing.
// May be called again: getopt's global place is started afresh.
CommandLine parse_command_line(int argc, char** argv);
#endif  // ZANDROVE_APP_COMMAND_LINE_H_
