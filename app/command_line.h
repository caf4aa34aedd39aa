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
  bool indent_given = false;
  // Under --code these win over a file's .editorconfig.
  bool tabs = false;                       // --tabs: indent with tabs
  std::optional<CaseLabels> case_labels;   // --case-labels=switch|inside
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

// Reads the arguments after the program's name. --help, --version,
// --dry-run (-n), --code (-c), --per-file, --indent=N, --tabs,
// --case-labels=switch|inside, --long-lines, the
// options of the block above and "--" are options; after "--" every
// argument is a mask (also "-"), before it any other argument starting with
// "-" is unknown; nothing after it is an empty list, not a missing mask. A
// line whose options do not go together, or a bad --indent or --case-labels
// value, gets `usage_error`; the last one given counts.
CommandLine parse_command_line(int argc, char** argv);
#endif  // ZANDROVE_APP_COMMAND_LINE_H_
