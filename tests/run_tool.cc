#include "tests/run_tool.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "rewrite/header_block.h"

// In the child: become the tool. Only async-signal-safe calls before exec;
// the argument and environment vectors are built before the fork.
[[noreturn]] static void exec_tool(const std::string& cwd, int in_fd,
                                   int out_fd, int err_fd,
                                   const ToolOptions& options, char** argv,
                                   char** envp) {
  dup2(in_fd, 0);
  dup2(out_fd, 1);
  if (err_fd >= 0) dup2(err_fd, 2);
  // dup2 clears close-on-exec, so these reach the tool.
  if (options.pause_ready >= 0) dup2(options.pause_ready, 10);
  if (options.pause_go >= 0) dup2(options.pause_go, 11);
  if (options.trace >= 0) dup2(options.trace, 12);
  for (int fd : options.closed) close(fd);
  // Whatever the test process ignores, the tool starts with the defaults.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
    signal(sig, SIG_DFL);
  }
  if (chdir(cwd.c_str()) != 0) _exit(127);
  // Opened while still privileged: the build folder may be closed to others.
  int tool = open(TOOL_PATH, O_RDONLY | O_CLOEXEC);
  const uid_t kNobody = 65534;
  if (options.unprivileged && geteuid() == 0 &&
      (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
       setuid(kNobody) != 0)) {
    _exit(127);
  }
  if (options.user_namespace) {
    if (unshare(CLONE_NEWUSER) != 0) _exit(127);
    for (const char* map : {"/proc/self/setgroups", "/proc/self/uid_map",
                            "/proc/self/gid_map"}) {
      const char* text = map[11] == 's' ? "deny" : "0 0 1";
      int fd = open(map, O_WRONLY | O_CLOEXEC);
      if (fd < 0 || write(fd, text, std::strlen(text)) < 0) _exit(127);
      close(fd);
    }
  }
  if (options.file_size_limit >= 0) {
    rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                 static_cast<rlim_t>(options.file_size_limit)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.open_files_limit >= 0) {
    rlimit limit{static_cast<rlim_t>(options.open_files_limit),
                 static_cast<rlim_t>(options.open_files_limit)};
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  fexecve(tool, argv, envp);
  _exit(127);
}

// A copy of the interposer that the user nobody can load: the build folder
// may be closed to other users. Made once per test process, removed at its
// exit; where it cannot be made, the interposer where it was built.
static std::string readable_preload() {
  static std::string copy;
  if (!copy.empty()) return copy;
  char name[] = "/tmp/zandrove_preload_XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return PRELOAD_PATH;
  std::FILE* from = std::fopen(PRELOAD_PATH, "rb");
  bool copied = from != nullptr;
  char buf[65536];
  for (std::size_t n; copied && (n = std::fread(buf, 1, sizeof buf, from)) > 0;) {
    copied = write(fd, buf, n) == static_cast<ssize_t>(n);
  }
  if (from != nullptr) {
    copied = copied && std::ferror(from) == 0;
    std::fclose(from);
  }
  copied = copied && fchmod(fd, 0644) == 0;
  copied = close(fd) == 0 && copied;
  if (!copied) {
    unlink(name);
    return PRELOAD_PATH;
  }
  copy = name;
  std::atexit([] { unlink(copy.c_str()); });
  return copy;
}

// The tool's argument strings; the char* vector points into them.
struct ToolArgs {
  std::vector<std::string> text;
  std::vector<char*> argv;
};

static void make_args(const std::vector<std::string>& args, ToolArgs* out) {
  out->text = {TOOL_PATH};
  out->text.insert(out->text.end(), args.begin(), args.end());
  for (std::string& a : out->text) out->argv.push_back(a.data());
  out->argv.push_back(nullptr);
}

StartedTool start_tool(const std::vector<std::string>& args,
                       const std::string& cwd, const ToolOptions& options) {
  StartedTool tool;
  // Standard input comes from an unlinked file, so nothing can block on it.
  std::FILE* input = std::tmpfile();
  std::fwrite(options.input.data(), 1, options.input.size(), input);
  std::fflush(input);
  std::rewind(input);
  tool.errors = std::tmpfile();
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return tool;

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  for (const std::string& e : options.env) env_text.push_back(e);
  if (options.preload) {
    env_text.push_back("LD_PRELOAD=" + (options.unprivileged
                                            ? readable_preload()
                                            : std::string(PRELOAD_PATH)));
    // The sanitizer runtime wants to come first; the interposer has none.
    bool found = false;
    for (std::string& e : env_text) {
      if (e.rfind("ASAN_OPTIONS=", 0) == 0) {
        e += ":verify_asan_link_order=0";
        found = true;
      }
    }
    if (!found) env_text.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  }
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  ToolArgs argv;
  make_args(args, &argv);

  tool.pid = fork();
  if (tool.pid == 0) {
    exec_tool(cwd, fileno(input), out[1], fileno(tool.errors), options,
              argv.argv.data(), envp.data());
  }
  close(out[1]);
  std::fclose(input);
  tool.out = out[0];
  return tool;
}

ToolRun finish_tool(StartedTool* tool) {
  ToolRun run;
  char buf[4096];
  ssize_t n;
  while ((n = read(tool->out, buf, sizeof buf)) > 0) run.output.append(buf, n);
  close(tool->out);
  int status = 0;
  waitpid(tool->pid, &status, 0);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  std::rewind(tool->errors);
  while ((n = static_cast<ssize_t>(
              std::fread(buf, 1, sizeof buf, tool->errors))) > 0) {
    run.errors.append(buf, static_cast<std::size_t>(n));
  }
  std::fclose(tool->errors);
  return run;
}

ToolRun run_tool(const std::vector<std::string>& args, const std::string& cwd,
                 const ToolOptions& options) {
  StartedTool tool = start_tool(args, cwd, options);
  return finish_tool(&tool);
}

PausedTool start_paused(const std::vector<std::string>& args,
                        const std::string& cwd, const std::string& call,
                        int skip, int trace, ToolOptions options) {
  PausedTool paused;
  // Letting go a tool that has ended must not end the test.
  signal(SIGPIPE, SIG_IGN);
  int ready[2], go[2];
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) return paused;
  options.preload = true;
  options.env.push_back("ZANDROVE_PAUSE_AT=" + call);
  options.env.push_back("ZANDROVE_PAUSE_SKIP=" + std::to_string(skip));
  if (trace >= 0) options.env.push_back("ZANDROVE_TRACE=1");
  options.pause_ready = ready[1];
  options.pause_go = go[0];
  options.trace = trace;
  paused.tool = start_tool(args, cwd, options);
  close(ready[1]);
  close(go[0]);
  paused.ready = ready[0];
  paused.go = go[1];
  return paused;
}

bool wait_until_paused(PausedTool* paused) {
  pollfd ready{paused->ready, POLLIN, 0};
  char byte;
  // A minute is far more than any test's tool needs to get there.
  return poll(&ready, 1, 60000) == 1 && read(paused->ready, &byte, 1) == 1;
}

ToolRun resume(PausedTool* paused) {
  // Fails when it has ended already; finishing it tells how.
  ssize_t sent = write(paused->go, "g", 1);
  static_cast<void>(sent);
  close(paused->go);
  close(paused->ready);
  return finish_tool(&paused->tool);
}

pid_t spawn_tool(const std::vector<std::string>& args, const std::string& cwd,
                 int out_fd) {
  ToolArgs argv;
  make_args(args, &argv);
  int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t child = fork();
  if (child == 0) {
    exec_tool(cwd, null_in, out_fd, -1, ToolOptions{}, argv.argv.data(),
              environ);
  }
  close(null_in);
  return child;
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
