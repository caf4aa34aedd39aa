#include "app/filter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/console.h"
#include "app/masks.h"
#include "app/run_driver.h"
#include "platform/spill.h"

int run_filter(const CommandLine& line) {
  std::string path = line.stdin_name_given ? line.stdin_name : "stdin";
  std::string label = line.stdin_name_given ? line.stdin_name : "-";
  std::string about = line.stdin_name_given ? line.stdin_name
                                            : "standard input";
  FileNames names = make_file_names("", path.substr(path.rfind('/') + 1));
  Run run;
  set_run_options(line, &run);
  // An editor passes the path of the buffer it filters: its .editorconfig
  // counts, as for that file. Without a path there is none.
  // A path that ends in "/" names no file, so no section can match it: the
  // options alone decide, as without a path.
  if (line.stdin_name_given && !(names.stem + names.ext).empty()) {
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    ConfigError error;
    if (!set_file_layout(&run, dir, names.stem + names.ext, &error)) {
      say_config_error(error);
      return 2;
    }
  } else {
    run.read_configs = false;
    ConfigError unused;
    set_file_layout(&run, "", "stdin", &unused);
  }
  // All or nothing: a console that cannot take the rewrite is known first.
  if (!flush_console()) return 1;
  // A closed standard input is no text at all, not an empty one: an
  // editor would replace its buffer with a bare header.
  if (stdin_was_closed()) {
    say_why("standard input", std::strerror(EBADF));
    return 1;
  }
  Spill input;
  if (!spill_read_all(&input, STDIN_FILENO) || !spill_settle(&input)) {
    say_why(input.read_failed ? "standard input" : temporary_file_name(),
            std::strerror(input.error));
    return 1;
  }
  auto open_text = [&input](InStream* in) {
    if (input.file.fd >= 0) {
      open_input_positional(in, input.file.fd);
    } else {
      open_input_memory(in,
                        reinterpret_cast<const unsigned char*>(input.mem.data()),
                        input.mem.size());
    }
  };
  open_text(run.in.get());
  Destination to;
  Spill rewrite;
  if (run.check || run.diff || run.keep_unchanged) {
    open_text(run.original.get());
    to.compare = &run.compare;
    if (run.diff) to.diff = &run.diff_writer;
  }
  if (!run.check && !run.diff) to.hold = &rewrite;
  BodyEnd end = rewrite_file(&run, to, names);
  if (end == BodyEnd::kLineTooLong) {
    say_why(about, long_line_why(*run.in));
    return 1;
  }
  int held_error =
      rewrite.error != 0 ? rewrite.error : diff_error(run.diff_writer);
  if (held_error != 0) {
    say_why(temporary_file_name(), std::strerror(held_error));
    return 1;
  }
  bool changed = run.compare.changed;
  if (run.check) {
    if (changed) std::printf("%s\n", shown_text(label).c_str());
  } else if (run.diff) {
    struct stat st {};
    fstat(STDIN_FILENO, &st);
    if (changed && !print_diff(&run, label, st.st_mtim)) return 1;
  } else {
    // Unchanged but for the date (-k): the input goes back as it came.
    const Spill& out = run.keep_unchanged && !changed ? input : rewrite;
    std::fflush(stdout);
    if (int error = spill_write_to(out, 0, spill_size(out), STDOUT_FILENO)) {
      std::fprintf(stderr, "zandrove: standard output: %s\n",
                   std::strerror(error));
      return 1;
    }
    return 0;
  }
  if (!console_works(&run)) return 1;
  return (run.check || run.diff) && changed ? 1 : 0;
}
