#include "app/command_line.h"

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
    "Each file gets a fresh three-line header block naming it and stamping\n"
    "the date; a block from an earlier run is replaced. Each line's leading\n"
    "spaces and tabs become 3 spaces per level of open braces; lines that\n"
    "start with # go to the left margin. No other byte changes. The file is\n"
    "written to a work file STEM.$$$ beside it, synced to disk and renamed\n"
    "over the original. Files that are read-only, not yours to write, or\n"
    "changed while being rewritten are left as they are.\n"
    "\n"
    "With --code, a line goes out one level for each } it starts with, and\n"
    "{ and } count only in code. Block comments keep their shape (their\n"
    "lines move as far as the /* did), lines inside raw strings, text\n"
    "blocks and continued macros stay as read, blank lines lose their\n"
    "blanks, and each #else or #elif branch starts at the depth of its #if.\n"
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
    "    [*.java]\n"
    "    indent_style = tab\n"
    "    tab_width = 4\n"
    "\n"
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

// The options for trees, checks, diffs, kept files and standard input.
// Returns false when `arg` is none of them.
bool take_source_option(const std::string& arg, CommandLine* line) {
  static const char EXCLUDE[] = "--exclude=";
  static const char STDIN_NAME[] = "--stdin-name=";
  if (arg == "-r" || arg == "--recursive") {
    line->recursive = true;
  } else if (arg.rfind(EXCLUDE, 0) == 0) {
    std::string glob = arg.substr(sizeof EXCLUDE - 1);
    if (glob.empty() || glob.find('/') != std::string::npos) {
      if (line->usage_error.empty()) {
        line->usage_error = "--exclude takes a name pattern without '/': '" +
                            glob + "'";
      }
    }
    line->excludes.push_back(glob);
  } else if (arg == "--check") {
    line->check = true;
  } else if (arg == "--diff") {
    line->diff = true;
  } else if (arg == "-k" || arg == "--keep-unchanged") {
    line->keep_unchanged = true;
  } else if (arg.rfind(STDIN_NAME, 0) == 0) {
    line->stdin_name = arg.substr(sizeof STDIN_NAME - 1);
    line->stdin_name_given = true;
  } else if (arg == "-") {
    line->from_stdin = true;
  } else {
    return false;
  }
  return true;
}

// Why the options and masks of `line` do not go together; empty if they do.
std::string refuse_combination(const CommandLine& line) {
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
  if ((line.check || line.diff) && line.masks.empty() &&
      !line.end_of_options) {
    return std::string(line.diff ? "--diff" : "--check") +
           " needs a mask: there is no prompt in this mode";
  }
  return {};
}

}  // namespace

namespace {

constexpr int MAX_INDENT = 16;

// The options that choose how bodies are rewritten. Returns false when `arg`
// is none of them.
bool parse_rule_option(const std::string& arg, CommandLine* line) {
  if (arg == "--code" || arg == "-c") {
    line->code = true;
  } else if (arg == "--per-file") {
    line->per_file = true;
  } else if (arg == "--long-lines") {
    line->long_lines = true;
  } else if (arg == "--indent" || arg.rfind("--indent=", 0) == 0) {
    std::string value = arg.size() > 9 ? arg.substr(9) : std::string();
    int n = 0;
    bool ok = !value.empty() && value.size() <= 3;
    for (char c : value) {
      ok = ok && c >= '0' && c <= '9';
      if (ok) n = n * 10 + (c - '0');
    }
    if (ok && n <= MAX_INDENT) {
      line->indent = n;
      line->indent_given = true;
    } else if (line->usage_error.empty()) {
      for (char& c : value) {  // shown as a name is: no control bytes
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
      }
      line->usage_error = "invalid indentation '" + value +
                          "': --indent=N takes a number of columns from 0 "
                          "to " + std::to_string(MAX_INDENT);
    }
  } else if (arg == "--tabs") {
    line->tabs = true;
  } else if (arg.rfind("--case-labels=", 0) == 0) {
    std::string value = arg.substr(14);
    if (value == "switch") {
      line->case_labels = CaseLabels::kSwitch;
    } else if (value == "inside") {
      line->case_labels = CaseLabels::kInside;
    } else if (line->usage_error.empty()) {
      for (char& c : value) {  // shown as a name is: no control bytes
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
      }
      line->usage_error = "invalid case labels '" + value +
                          "': --case-labels takes switch or inside";
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!line.end_of_options && !arg.empty() && arg[0] == '-') {
      if (take_source_option(arg, &line)) continue;
      if (arg == "--") {
        line.end_of_options = true;
      } else if (arg == "--help") {
        line.help = true;
      } else if (arg == "--version") {
        line.version = true;
      } else if (arg == "--dry-run" || arg == "-n") {
        line.dry_run = true;
      } else if (parse_rule_option(arg, &line)) {
        // --code, --per-file, --indent=N, --long-lines
      } else if (line.unknown.empty()) {
        line.unknown = arg;
      }
      continue;
    }
    line.masks.push_back(arg);
  }
  if (line.usage_error.empty() && !line.help && !line.version) {
    line.usage_error = refuse_combination(line);
  }
  return line;
}
