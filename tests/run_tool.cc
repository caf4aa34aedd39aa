#include "tests/run_tool.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "rewrite/header_block.h"

// In the child: become the tool. Only async-signal-safe calls before exec.
[[noreturn]] static void exec_tool(const std::vector<std::string>& args,
                                   const std::string& cwd, int in_fd,
                                   int out_fd, long file_size_limit,
                                   bool unprivileged) {
  dup2(in_fd, 0);
  dup2(out_fd, 1);
  if (chdir(cwd.c_str()) != 0) _exit(127);
  // Opened while still privileged: the build folder may be closed to others.
  int tool = open(TOOL_PATH, O_RDONLY | O_CLOEXEC);
  const uid_t kNobody = 65534;
  if (unprivileged && geteuid() == 0 &&
      (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
       setuid(kNobody) != 0)) {
    _exit(127);
  }
  if (file_size_limit >= 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{static_cast<rlim_t>(file_size_limit),
                 static_cast<rlim_t>(file_size_limit)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(TOOL_PATH));
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  fexecve(tool, argv.data(), environ);
  _exit(127);
}

pid_t spawn_tool(const std::vector<std::string>& args, const std::string& cwd,
                 int out_fd) {
  int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t child = fork();
  if (child == 0) exec_tool(args, cwd, null_in, out_fd, -1, false);
  close(null_in);
  return child;
}

ToolRun run_tool(const std::vector<std::string>& args, const std::string& cwd,
                 const std::string& input_text, long file_size_limit,
                 bool unprivileged) {
  ToolRun run;
  // Standard input comes from an unlinked file, so nothing can block on it.
  std::FILE* input = std::tmpfile();
  std::fwrite(input_text.data(), 1, input_text.size(), input);
  std::fflush(input);
  std::rewind(input);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  pid_t child = fork();
  if (child == 0)
    exec_tool(args, cwd, fileno(input), out[1], file_size_limit, unprivileged);
  close(out[1]);
  std::fclose(input);
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) run.output.append(buf, n);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string without_stamp(std::string text) {
  const std::string updated = "   Updated: ";
  std::size_t at = text.find(updated);
  if (at != std::string::npos &&
      text.size() >= at + updated.size() + DATE_STAMP_LEN) {
    text.replace(at + updated.size(), DATE_STAMP_LEN, "<stamp>");
  }
  return text;
}

std::string header_for(const std::string& name) {
  return "/*  File: " + name + "   Updated: <stamp>\r\n" + OWNER_NOTICE +
         "\r\n" + HEADER_RULE + "\r\n";
}
