// Runs the built tool as a child process in a given folder and collects what
// it printed and how it ended.
#ifndef ZANDROVE_TESTS_RUN_TOOL_H_
#define ZANDROVE_TESTS_RUN_TOOL_H_
#include <sys/types.h>

#include <string>
#include <vector>

struct ToolRun {
  int status = -1;     // the exit status, or -1 when it did not exit
  std::string output;  // all it wrote to standard output
};

// Runs the tool with `args` in the folder `cwd`, with `input` as standard
// input (empty: at its end at once) and, when `file_size_limit` is not -1,
// that RLIMIT_FSIZE in bytes with SIGXFSZ ignored. With `unprivileged`, a
// tool started by root runs as the user nobody instead.
ToolRun run_tool(const std::vector<std::string>& args, const std::string& cwd,
                 const std::string& input = "", long file_size_limit = -1,
                 bool unprivileged = false);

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
