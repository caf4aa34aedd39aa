// Runs the built tool as a child process in a given folder and collects what
// it printed and how it ended.
#ifndef ZANDROVE_TESTS_RUN_TOOL_H_
#define ZANDROVE_TESTS_RUN_TOOL_H_
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include "version.h"

// What every run prints first.
inline const std::string kBanner =
    "\nZandrove  ver. " ZANDROVE_VERSION "\n"
    "Re-indents C-family source files in place. Free software.\n";

struct ToolOptions {
  std::string input = "";  // standard input; empty: at its end at once
  long file_size_limit = -1;  // RLIMIT_FSIZE in bytes; -1: none
  long open_files_limit = -1;  // RLIMIT_NOFILE; -1: as the test has it
  bool unprivileged = false;  // started by root, run as the user nobody
  // In a user namespace of its own where root is root and no other user is
  // mapped (as `unshare -U -r` starts it).
  bool user_namespace = false;
  std::vector<std::string> env = {};  // NAME=value added to the environment
  // Descriptors of the test's that the tool gets as 10, 11 and 12 (see
  // tests/pause_preload.cc); -1: none.
  int pause_ready = -1;
  int pause_go = -1;
  int trace = -1;
  bool preload = false;  // load tests/pause_preload.cc into the tool
  std::vector<int> closed = {};  // standard descriptors it starts without
};

struct ToolRun {
  int status = -1;     // the exit status, or -1 when it did not exit
  int signal = 0;      // the signal that ended it, or 0
  std::string output;  // all it wrote to standard output
  std::string errors;  // all it wrote to standard error
};

// A started tool: standard output comes through the pipe `out`.
struct StartedTool {
  pid_t pid = -1;
  int out = -1;
  std::FILE* errors = nullptr;
};

// Starts the tool with `args` in the folder `cwd` and returns at once.
StartedTool start_tool(const std::vector<std::string>& args,
                       const std::string& cwd, const ToolOptions& options = {});
// Reads everything the tool prints until it ends, and how it ended.
ToolRun finish_tool(StartedTool* tool);
// start_tool, then finish_tool.
ToolRun run_tool(const std::vector<std::string>& args, const std::string& cwd,
                 const ToolOptions& options = {});

// A tool that stops at one call (tests/pause_preload.cc) until let go.
struct PausedTool {
  StartedTool tool;
  int ready = -1;  // a byte arrives here when it has stopped
  int go = -1;     // a byte written here lets it go on
};

// Starts the tool so that it stops at its (skip + 1)-th call of `call`
// (renameat, fdatasync, fsync, ...); `trace`, when not -1, gets one line
// per such call it makes.
PausedTool start_paused(const std::vector<std::string>& args,
                        const std::string& cwd, const std::string& call,
                        int skip = 0, int trace = -1,
                        ToolOptions options = {});
// Waits until the tool has stopped there; false when it ended first.
bool wait_until_paused(PausedTool* paused);
// Lets it go on and finishes it.
ToolRun resume(PausedTool* paused);

// Starts the tool with `args` in `cwd`, standard input at its end and
// standard output to `out_fd`, and returns its process id without waiting.
pid_t spawn_tool(const std::vector<std::string>& args, const std::string& cwd,
                 int out_fd);

// The header's 17-character stamp replaced by "<stamp>", so that whole files
// can be compared; the stamp's own form is tested elsewhere.
std::string without_stamp(std::string text);
// The block the tool writes for a file named `name`, stamp replaced.
std::string header_for(const std::string& name);
#endif  // ZANDROVE_TESTS_RUN_TOOL_H_
