/*
 * Turns argv into a CommandLine holding the options and masks as given, and defines the help text.
 * parse_command_line walks the words with getopt_long: masks go straight into the result, options
 * through take_option, and unknown or shortened ones are noted by name. Reading goes on after a
 * refused word, so the result still shows the rest of the line beside the first reason for
 * refusal. refuse_combination runs last, once the mask list is complete. getopt keeps its place in
 * globals, so two calls must not run at the same time.
 */
#include "app/command_line.h"

#include <getopt.h>

#include <cstring>

// A const array at namespace scope is local to its file by default; the extern declaration in the
// header included above is what lets other files link to it. The parser does not read this text,
// so a changed option, default or limit must be changed here too.
const char USAGE[] =
    "Usage: zandrove [OPTION]... MASK...\n"
    "       zandrove [OPTION]...        (asks for the mask)\n"
    "       zandrove [OPTION]... [--stdin-name=PATH] -   (standard input)\n"
    "\n"
    "Re-indents every regular file that a MASK matches, in place. A MASK is\n"
    "a folder part taken as written, then a wildcard pattern (*, ?, [...]),\n"
    "for example 'src/*.c'. Quoted, the tool matches it; unquoted, the shell\n"
    "does, and each name it passes on is a mask of its own. Without -r, a\n"
    "name part that names an existing entry exactly means that entry alone;\n"
    "with -r it is always a pattern. The masks are taken in order in one\n"
    "run; a file matched twice is rewritten once.\n"
    "\n"
    "  -n, --dry-run  read every file and print what a run would print, but\n"
    "                 create, change and remove nothing\n"
    "  -c, --code     count braces in code only: not in comments, strings,\n"
    "                 character constants or preprocessor lines (see below)\n"
    "      --per-file    start every file at depth 0\n"
    "      --indent=N    N columns per level, 0 to 16 (default 3)\n"
    "      --tabs        with --code: indent with tabs, then spaces\n"
    "      --case-labels=switch|inside  with --code: case labels at the\n"
    "                    switch's level or one level inside it\n"
    "      --long-lines  take lines of any length (else a line of 199 bytes\n"
    "                    or more before its line feed stops the run)\n"
    "  -r, --recursive  match each mask's pattern in every folder below its\n"
    "                 folder too (quote the mask: -r '*.c'); files first,\n"
    "                 then subfolders, in byte order; symbolic links and\n"
    "                 folders starting with \".\" are not entered\n"
    "      --exclude=GLOB  skip files and folders whose name matches GLOB\n"
    "                 (repeatable)\n"
    "      --check    change nothing; print the path of each file a run\n"
    "                 would change (apart from the header's date); status 1\n"
    "                 when there is one; the tool's own output file is\n"
    "                 skipped\n"
    "      --diff     change nothing; print what a run would change as a\n"
    "                 unified diff (apply it with patch -p0)\n"
    "  -k, --keep-unchanged  leave a file alone (bytes and time) when only\n"
    "                 its header's date would change\n"
    "  -              as the mask: read standard input, write its rewrite to\n"
    "                 standard output (nothing at all on an error)\n"
    "      --stdin-name=PATH  the name the header gives standard input\n"
    "                 (default: stdin)\n"
    "      --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "      --         every later argument is a mask; a mask that starts\n"
    "                 with \"-\" goes after it (or write it as ./-x); none\n"
    "                 after it is nothing to do: no prompt, status 0\n"
    "\n"
    "Options and masks mix in any order; short options group (-rn), and a\n"
    "value follows \"=\" or comes as the next word (--indent 4). Long options\n"
    "count only written in full (--rec is unknown).\n"
    "\n"
    "Each file gets a fresh three-line header block naming it and stamping\n"
    "the date; a block from an earlier run is replaced. Each line's leading\n"
    "spaces and tabs become 3 spaces per level of open braces; lines that\n"
    "start with # go to the left margin. No other byte changes. The file is\n"
    "written to a work file STEM.$$$ beside it, synced to disk and renamed\n"
    "over the original. Files that are read-only, not yours to write, or\n"
    "changed while being rewritten are left as they are.\n"
    "\n"
    "With --code, a line goes out one level for each } it starts with, and\n"
    "{ and } count only in code. A line inside a block comment stands one\n"
    "column right of its /* when it starts with * (under it in the /*, **,\n"
    "*/ style), else under the first text after the /*. Lines inside a (\n"
    "that ends its line go one level in (two in a condition, and at file\n"
    "level under 8 columns a level), and in a .java file a continued\n"
    "statement two. Lines inside raw strings and text blocks stay as read;\n"
    "the lines of a macro continued by backslashes go one level in from its\n"
    "#define, and deeper in its own blocks. Blank lines lose their blanks,\n"
    "and each #else or #elif branch starts at the depth of its #if.\n"
    "Lines between comments /* zandrove off */ and /* zandrove on */ are\n"
    "kept as read. Continuation lines of a statement and bodies without\n"
    "braces get the block's depth; extern \"C\" { indents what it holds.\n"
    "\n"
    "    before:                     with --code:\n"
    "    if (x) {                    if (x) {\n"
    "    puts(\"}\"); /* { */             puts(\"}\"); /* { */\n"
    "      /* a,                        /* a,\n"
    "       * b */                       * b */\n"
    "    }                           }\n"
    "\n"
    "With --code, each file is indented as the .editorconfig files of its\n"
    "folder and those above say (the options above win), for example:\n"
    "\n"
    "    root = true\n"
    "    [*.{c,h}]\n"
    "    indent_style = space\n"
    "    indent_size = 4\n"
    "    zandrove_case_labels = switch\n"
    "    zandrove_continuation_indent = 8\n"
    "    [*.java]\n"
    "    indent_style = tab\n"
    "    tab_width = 4\n"
    "\n"
    "zandrove_continuation_indent is how far continued statements and lines\n"
    "after a ( or a list's { that ends its line go in (else one level for a\n"
    "statement, a list or after a (, and two for a .java statement;\n"
    "4 columns for all three in a C++ file, .cc, .cpp, .hpp and the like,\n"
    "whose level is narrower, and in a .h file from where it shows C++).\n"
    "A malformed .editorconfig stops the run before any file is touched\n"
    "(status 2). Values a key does not take are ignored. Without --code\n"
    "none is read. With --stdin-name=PATH, PATH's settings count.\n"
    "\n"
    "Exit status: 0 when every matched file was rewritten or none matched\n"
    "(--check, --diff: when none would change), 1 on any error (--check,\n"
    "--diff: or when some file would change), 2 on a usage error or a\n"
    "malformed .editorconfig.\n"
    "Interrupted, it leaves no work file and ends by the signal (the shell\n"
    "shows 128 + its number).\n"
    "\n"
    "Examples:\n"
    "  zandrove 'src/*.java'              rewrite the files the mask matches\n"
    "  zandrove -- *                      every file here, even one named -n\n"
    "  zandrove -r -k --exclude=vendor '*.[ch]'   a tree, untouched files kept\n"
    "  zandrove -r --check '*.c'          a CI step: fails when a file would\n"
    "                                     change, and names it\n"
    "  zandrove -r --diff '*.c' > out     review what a run would change,\n"
    "  patch -p0 < out                    then apply it\n"
    "  zandrove --stdin-name=main.c - < main.c   an editor's filter command\n"
    "  git diff --cached --name-only -z --diff-filter=d -- '*.c' |\n"
    "    xargs -0 zandrove --check --     a pre-commit hook (passes when\n"
    "                                     no C file is staged)\n";

namespace {

// take_indent uses this constant, but USAGE and missing_value spell out 16 as text, so a new limit
// has to go into them as well.
constexpr int MAX_INDENT = 16;

// What getopt_long returns for an option: its letter, or for a long option
// without one a number above every byte.
enum OptionValue {
  kPerFile = 256, kIndent, kLongLines, kExclude, kCheck, kDiff, kStdinName,
  kTabs, kCaseLabels, kHelp, kVersion,
};

// With a null flag pointer getopt_long returns the last column, so --dry-run and -n both arrive as
// 'n' and share one case in take_option. Values must stay unique, as option_of stops at the first
// match. A new option needs a row here, a case in take_option, its letter (if any) in
// SHORT_OPTIONS, and its wording in missing_value if it takes a value.
const option OPTIONS[] = {
    {"dry-run", no_argument, nullptr, 'n'},
    {"recursive", no_argument, nullptr, 'r'},
    {"code", no_argument, nullptr, 'c'},
    {"keep-unchanged", no_argument, nullptr, 'k'},
    {"per-file", no_argument, nullptr, kPerFile},
    {"indent", required_argument, nullptr, kIndent},
    {"long-lines", no_argument, nullptr, kLongLines},
    {"exclude", required_argument, nullptr, kExclude},
    {"check", no_argument, nullptr, kCheck},
    {"diff", no_argument, nullptr, kDiff},
    {"stdin-name", required_argument, nullptr, kStdinName},
    {"tabs", no_argument, nullptr, kTabs},
    {"case-labels", required_argument, nullptr, kCaseLabels},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// The leading "-" hands back every other argument in place as option 1:
// masks keep their order among the options, and POSIXLY_CORRECT (which
// would stop at the first mask) is not looked at. The ":" keeps getopt's
// own messages out and tells a missing value (':') from an unknown option.
const char SHORT_OPTIONS[] = "-:nrck";

// The option whose value getopt_long returns as `value`.
const option& option_of(int value) {
  // Without a match the scan stops at the closing row, whose name is null. written_in_full tests
  // for that; missing_value relies on being given a value from the table.
  const option* o = OPTIONS;
  while (o->name != nullptr && o->val != value) ++o;
  return *o;
}

// Whether `word` ("--name" or "--name=value") spells the name of `o` in
// full. getopt_long also takes a unique beginning (--rec); refused here, so
// that an option added later never changes what a script's line means.
bool written_in_full(const char* word, const option& o) {
  if (o.name == nullptr) return false;
  // The byte after the name is read only when the n letters before it matched, so the read stays
  // inside the word. For indent n is 6: --indent and --indent=4 pass, with the end or '=' at
  // word[8], while --ind=4 differs at its fourth letter.
  std::size_t n = std::strlen(o.name);
  return std::strncmp(word + 2, o.name, n) == 0 &&
         (word[2 + n] == '\0' || word[2 + n] == '=');
}

// What a missing value of the option `value` should have been.
std::string missing_value(int value) {
  // No letter in SHORT_OPTIONS takes a value, so the name shown is a long one. A further option
  // with a value would be told it needs a path unless it gets a line here.
  const char* wanted = "a path";  // --stdin-name
  if (value == kIndent) wanted = "a number of columns from 0 to 16";
  if (value == kExclude) wanted = "a name pattern without '/'";
  if (value == kCaseLabels) wanted = "switch or inside";
  return std::string("--") + option_of(value).name + " needs a value (" +
         wanted + ")";
}

// `value` as a message shows it: control bytes as '?', as names are shown.
std::string shown_value(std::string value) {
  for (char& c : value) {
    // The cast matters where char is signed: bytes from 128 up would be negative, count as below
    // 32 and turn UTF-8 letters into question marks.
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  }
  return value;
}

// Keeps the first reason the line is refused.
void refuse(CommandLine* line, const std::string& why) {
  // An empty usage_error means nothing is refused yet. For --indent=x --case-labels=maybe the
  // message about the indentation stays.
  if (line->usage_error.empty()) line->usage_error = why;
}

// Reads plain decimal digits, so 08 is 8 and a sign or blank is refused. A refused value leaves
// indent and indent_given as they were; a later good one replaces an earlier one.
void take_indent(const std::string& value, CommandLine* line) {
  int n = 0;
  // At most three characters keep n at 999 or less, so the sum below cannot overflow. 016 is taken
  // as 16, but 0016 is refused for its length.
  bool ok = !value.empty() && value.size() <= 3;
  for (char c : value) {
    ok = ok && c >= '0' && c <= '9';
    if (ok) n = n * 10 + (c - '0');
  }
  if (ok && n <= MAX_INDENT) {
    line->indent = n;
    line->indent_given = true;
  } else {
    refuse(line, "invalid indentation '" + shown_value(value) +
                     "': --indent=N takes a number of columns from 0 to " +
                     std::to_string(MAX_INDENT));
  }
}

// Sets what the option `value` (with its `arg`, if it takes one) says.
void take_option(int value, const std::string& arg, CommandLine* line) {
  switch (value) {
    case 'n': line->dry_run = true; break;
    case 'r': line->recursive = true; break;
    case 'c': line->code = true; break;
    case 'k': line->keep_unchanged = true; break;
    case kPerFile: line->per_file = true; break;
    case kIndent: take_indent(arg, line); break;
    case kLongLines: line->long_lines = true; break;
    case kExclude:
      // The pattern is held against the name of one file or folder, which has no '/', so a pattern
      // with a slash could not match.
      if (arg.empty() || arg.find('/') != std::string::npos) {
        refuse(line, "--exclude takes a name pattern without '/': '" + arg +
                         "'");
      }
      line->excludes.push_back(arg);
      break;
    case kCheck: line->check = true; break;
    case kDiff: line->diff = true; break;
    case kStdinName:
      line->stdin_name = arg;
      line->stdin_name_given = true;
      break;
    case kTabs: line->tabs = true; break;
    case kCaseLabels:
      if (arg == "switch") {
        line->case_labels = CaseLabels::kSwitch;
      } else if (arg == "inside") {
        line->case_labels = CaseLabels::kInside;
      } else {
        refuse(line, "invalid case labels '" + shown_value(arg) +
                         "': --case-labels takes switch or inside");
      }
      break;
    case kHelp: line->help = true; break;
    case kVersion: line->version = true; break;
  }
}

// Why the options and masks of `line` do not go together; empty if they do.
std::string refuse_combination(const CommandLine& line) {
  // Standard input is settled first and returns early. That is why --check and --diff pass with
  // "-" although masks is empty, and why --stdin-name is refused only further down.
  if (line.from_stdin) {
    if (!line.masks.empty()) return "'-' (standard input) takes no other mask";
    if (line.recursive) return "'-' (standard input) and -r do not combine";
    if (line.dry_run) return "'-' (standard input) and -n do not combine";
    if (!line.excludes.empty()) {
      return "'-' (standard input) and --exclude do not combine";
    }
    return {};
  }
  if (line.stdin_name_given) return "--stdin-name needs '-' as the mask";
  // Without a mask the tool would ask for one, which these two modes rule out. After "--" an empty
  // list is complete, so a script that passes on no names gets no error.
  if ((line.check || line.diff) && line.masks.empty() &&
      !line.end_of_options) {
    return std::string(line.diff ? "--diff" : "--check") +
           " needs a mask: there is no prompt in this mode";
  }
  return {};
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv) {
  CommandLine line;
  // getopt keeps its place in globals; 0 makes glibc start afresh, and
  // opterr 0 keeps its messages out: the driver prints the tool's own.
  optind = 0;
  opterr = 0;
  int word = 1;           // the argument the next option is read from
  bool in_group = false;  // the last letter taken was not its word's last
  for (;;) {
    // Noted before the call, because getopt_long moves optind on: for --indent 4 as the first
    // words, word is 1 but optind is 3 afterwards, and the option's own text is still needed
    // below.
    if (!in_group) word = optind == 0 ? 1 : optind;
    int value = getopt_long(argc, argv, SHORT_OPTIONS, OPTIONS, nullptr);
    if (value == -1) {  // at the end, or just after "--"
      // getopt_long has already stepped over a "--" when it returns -1, but word still points at
      // it. At the plain end word equals argc, so the bound is tested before argv[word] is
      // compared. A "--" taken as the value of --exclude does not count, since word goes from
      // --exclude to the word behind the value.
      line.end_of_options = word < argc && std::strcmp(argv[word], "--") == 0;
      break;
    }
    in_group = optind == word;
    const char* text = argv[word];  // "--name..." or "-letters" for options
    bool long_word = text[0] == '-' && text[1] == '-';
    if (value == 1) {  // a mask, or "-" for standard input
      if (std::strcmp(optarg, "-") == 0) {
        line.from_stdin = true;
      } else {
        line.masks.push_back(optarg);
      }
      continue;
    }
    // getopt_long reports an unshared beginning such as --ind as if it were --indent, so the word
    // as typed is compared with the full name. With ':' the option that lacks its value is in
    // optopt, not in value.
    bool abbreviated = long_word && value != '?' &&
                       !written_in_full(text, option_of(value == ':' ? optopt
                                                                     : value));
    if (value == '?' || abbreviated) {
      // A letter no option has is shown alone (-x of -rx), unless it is
      // no letter or digit; a long option as written.
      char letter = static_cast<char>(optopt);
      // In a short word optopt holds the byte that was not taken, so -rx gives -x. A letter of
      // several UTF-8 bytes gets its whole word shown, as one byte of it would be unreadable.
      bool alone = !long_word && ((letter >= 'a' && letter <= 'z') ||
                                  (letter >= 'A' && letter <= 'Z') ||
                                  (letter >= '0' && letter <= '9'));
      if (line.unknown.empty()) {
        line.unknown = alone ? std::string("-") + letter : std::string(text);
      }
      continue;
    }
    // Comes after the test for shortened names, so --ind as the last word is unknown rather than
    // an --indent without its value.
    if (value == ':') {
      refuse(&line, missing_value(optopt));
      continue;
    }
    // optarg is null for an option without a value, and a std::string must not be built from a
    // null pointer.
    take_option(value, optarg != nullptr ? optarg : "", &line);
  }
  // After "--" optind is at the word behind it, and the rest is taken as it stands, even -x or a
  // second "--". Otherwise optind equals argc and nothing is added.
  for (int i = optind; i < argc; ++i) line.masks.push_back(argv[i]);
  // Has to follow the loop above, as masks behind "--" count too: "- -- a.c" is refused for its
  // mask. --help and --version lift only the combination rules, so --help --check passes while
  // --help --indent=x keeps its message.
  if (line.usage_error.empty() && !line.help && !line.version) {
    line.usage_error = refuse_combination(line);
  }
  return line;
}
