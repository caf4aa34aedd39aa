#include "app/command_line.h"

const char USAGE[] =
    "Usage: zandrove [OPTION]... MASK...\n"
    "       zandrove [OPTION]...        (asks for the mask)\n"
    "\n"
    "Re-indents every regular file that a MASK matches, in place. A MASK is\n"
    "a folder part taken as written, then a wildcard pattern (*, ?, [...]),\n"
    "for example 'src/*.c'. Quoted, the tool matches it; unquoted, the shell\n"
    "does, and each name it passes on is a mask of its own. The masks are\n"
    "taken in order in one run; a file matched twice is rewritten once.\n"
    "\n"
    "  -n, --dry-run  read every file and print what a run would print, but\n"
    "                 create, change and remove nothing\n"
    "      --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "      --         every later argument is a mask; a mask that starts\n"
    "                 with \"-\" goes after it (or write it as ./-x)\n"
    "\n"
    "Each file gets a fresh three-line header block naming it and stamping\n"
    "the date; a block from an earlier run is replaced. Each line's leading\n"
    "spaces and tabs become 3 spaces per level of open braces; lines that\n"
    "start with # go to the left margin. No other byte changes. The file is\n"
    "written to a work file STEM.$$$ beside it, synced to disk and renamed\n"
    "over the original. Files that are read-only, not yours to write, or\n"
    "changed while being rewritten are left as they are.\n"
    "\n"
    "Exit status: 0 when every matched file was rewritten or none matched,\n"
    "1 on any error, 2 on a usage error. Interrupted, it leaves no work file\n"
    "and ends by the signal (the shell shows 128 + its number).\n"
    "\n"
    "Example: zandrove 'src/*.java'\n";

CommandLine parse_command_line(int argc, char** argv) {
  CommandLine line;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!options_end && !arg.empty() && arg[0] == '-') {
      if (arg == "--") {
        options_end = true;
      } else if (arg == "--help") {
        line.help = true;
      } else if (arg == "--version") {
        line.version = true;
      } else if (arg == "--dry-run" || arg == "-n") {
        line.dry_run = true;
      } else if (line.unknown.empty()) {
        line.unknown = arg;
      }
      continue;
    }
    line.masks.push_back(arg);
  }
  return line;
}
