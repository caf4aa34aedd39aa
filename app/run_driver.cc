#include "app/run_driver.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <utility>

#include "app/command_line.h"
#include "app/replace.h"
#include "platform/dir_search.h"
#include "platform/folder.h"
#include "rewrite/byte_stream.h"
#include "rewrite/header_block.h"
#include "rewrite/reindent.h"
#include "version.h"

namespace {

const char BANNER[] =
    "\nZandrove  ver. " ZANDROVE_VERSION
    "\n"
    "Re-indents C-family source files in place. Free software.\n";
const char PROMPT[] = "file mask (e.g. *.java) : ";
// A stop asked for by SIGINT, SIGTERM or SIGHUP: the signal's number.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void note_stop(int sig) { stop_signal = sig; }

// A closed console and a file-size limit are errors to report, not deaths.
void ignore_console_and_size_signals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

// From the first file on, SIGINT, SIGTERM and SIGHUP only ask for a stop,
// which the run notices between lines and files. Calls go on after the
// handler (SA_RESTART), so a write to the console is never cut short.
void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = note_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    // A signal ignored by whoever started the tool (nohup) stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(sig, &action, nullptr);
  }
}

// Ends the process by `sig`, so that the caller sees how it ended.
void end_by_signal(int sig) {
  std::fflush(stdout);
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

// The reason behind a console line, on standard error.
void say_why(const std::string& name, const std::string& why) {
  std::fflush(stdout);  // keeps both streams in order on one terminal
  std::fprintf(stderr, "zandrove: %s: %s\n", shown_text(name).c_str(),
               why.c_str());
}

// What one mask matched, listed before any file is touched.
struct MaskFiles {
  const Folder* folder;
  std::string dir_prefix;
  DirSearch search;
  std::string first;  // the first name, when `any`
  bool any = false;
};

struct Run {
  bool dry_run = false;
  RunState state;
  Batch batch;
  // Both stream buffers are reused for every file of the run.
  std::unique_ptr<InStream> in = std::make_unique<InStream>();
  std::unique_ptr<OutStream> out = std::make_unique<OutStream>();
  bool failed = false;        // some file was not rewritten
  bool console_lost = false;  // standard output can no longer be written
};

// Prints the line of a file that went through the batch (or would have, in
// a dry run). Returns false when the run must stop here.
bool print_outcome(Run* run, const PendingFile& file) {
  std::string shown = shown_text(file.name);
  std::string in_path = file.dir_prefix + file.name;
  switch (file.outcome) {
    case Outcome::kReplaced:
      std::printf("%s: approx. %lld statements found.\n", shown.c_str(),
                  static_cast<long long>(file.statements));
      if (file.input.st_nlink > 1) {
        nlink_t others = file.input.st_nlink - 1;
        say_why(in_path,
                "replaced; " + std::to_string(others) +
                    (others == 1 ? " other name keeps" : " other names keep") +
                    " the old text");
      }
      return true;
    case Outcome::kNotReplaced:
      std::printf("%s: File replace error : %s\n", shown.c_str(),
                  shown_text(in_path).c_str());
      say_why(in_path, file.why);
      run->failed = true;
      return true;
    case Outcome::kWriteFailed: {
      std::string work_path = file.dir_prefix + file.work_name;
      std::printf("%s: File write error : %s\n\n", shown.c_str(),
                  shown_text(work_path).c_str());
      say_why(work_path, file.why);
      run->failed = true;
      return false;
    }
    case Outcome::kDropped:
      return false;
  }
  return false;
}

// Whether the console still takes what is printed; says why when not.
bool console_works(Run* run) {
  if (run->console_lost) return false;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  int error = errno;
  run->console_lost = true;
  run->failed = true;
  std::fprintf(stderr, "zandrove: standard output: %s\n",
               std::strerror(error));
  return false;
}

// Commits the batch and prints each file's line, then hands the lines to
// the console: a printed report is on disk. Returns false when the run must
// stop.
bool commit_and_report(Run* run) {
  if (run->batch.files.empty()) return console_works(run) && !stop_signal;
  int folder_error = commit_batch(&run->batch, &stop_signal);
  bool go_on = true;
  for (const PendingFile& file : run->batch.files) {
    if (go_on) go_on = print_outcome(run, file);
  }
  if (folder_error != 0) {
    say_why(run->batch.files.front().folder->path,
            std::string("cannot sync the folder: ") +
                std::strerror(folder_error));
    run->failed = true;
    go_on = false;
  }
  run->batch.files.clear();
  return console_works(run) && go_on && !stop_signal;
}

// A stop in the middle of the run: the files finished before this one are
// replaced and reported first, so the console reads as if each had been
// replaced as soon as it was done.
int stop_run(Run* run, const std::string& name, const std::string& message,
             const std::string& about, const std::string& why) {
  if (commit_and_report(run)) {
    std::printf("%s: %s\n\n", shown_text(name).c_str(), message.c_str());
    say_why(about, why);
  }
  run->failed = true;
  return 1;
}

// Writeback of a large work file is started every this many bytes, so that
// the sync before its rename finds little left to do.
constexpr std::uint64_t WRITEBACK_STEP = 8u << 20;

// The header and body stages from `input_fd` to `work_fd` (or nowhere, in a
// dry run). Hands back control between lines every output buffer, to start
// writeback and to notice a stop.
BodyEnd rewrite_file(Run* run, int input_fd, int work_fd,
                     const FileNames& names) {
  InStream* in = run->in.get();
  OutStream* out = run->out.get();
  open_input_fd(in, input_fd);
  if (run->dry_run) {
    open_output_discard(out);
  } else {
    open_output_fd(out, work_fd);
  }
  write_header(in, out, shown_text(names.stem), shown_text(names.ext));
  std::uint64_t kicked = 0;
  for (;;) {
    out->pause_at = out->written + 1;  // the next time the buffer goes out
    BodyEnd end = rewrite_body(in, out, &run->state);
    if (end != BodyEnd::kPaused || stop_signal != 0) return end;
    if (!run->dry_run && out->written - kicked >= WRITEBACK_STEP) {
      start_writeback(work_fd);
      kicked = out->written;
    }
  }
}

// What may keep the input from being replaced by its rewrite, known before
// the batch is committed (where the input is looked at once more).
std::string refusal_for(const Run& run, const Folder& folder,
                        const std::string& name, int input_fd,
                        const struct stat& input, int work_fd,
                        const struct stat& work) {
  std::string why = check_writable(folder, name, input);
  if (!why.empty()) return why;
  return run.dry_run ? check_owner(input)
                     : carry_attributes(input_fd, input, work_fd, work);
}

// The name of the next file to rewrite and what its mask matched, or
// nothing when none is left. Files named by several masks come once.
struct NextFile {
  MaskFiles* mask = nullptr;
  std::string name;
};

bool next_file(std::vector<MaskFiles>* masks, std::size_t* at,
               std::set<std::pair<const Folder*, std::string>>* seen,
               NextFile* next) {
  for (; *at < masks->size(); ++*at) {
    MaskFiles& mask = (*masks)[*at];
    bool found;
    if (mask.any) {
      next->name = std::move(mask.first);
      mask.any = false;
      found = true;
    } else {
      found = dir_find_next(&mask.search, &next->name);
    }
    while (found && masks->size() > 1 &&
           !seen->emplace(mask.folder, next->name).second) {
      found = dir_find_next(&mask.search, &next->name);
    }
    if (found) {
      next->mask = &mask;
      return true;
    }
    dir_find_close(&mask.search);
  }
  return false;
}

int rewrite_files(Run* run, std::vector<MaskFiles>* masks) {
  run->batch.max_files = batch_file_limit();
  InStream* in = run->in.get();
  OutStream* out = run->out.get();
  std::set<std::pair<const Folder*, std::string>> seen;
  std::size_t at = 0;
  NextFile found;
  while (next_file(masks, &at, &seen, &found)) {
    if (stop_signal != 0) break;
    FileNames names = make_file_names(found.mask->dir_prefix, found.name);
    const Folder& folder = *found.mask->folder;
    // Same-stem files share a work file, which must be renamed before reuse.
    if (batch_holds(run->batch, &folder, names.work_name) &&
        !commit_and_report(run)) {
      return 1;
    }

    UniqueFd input;
    struct stat in_stat;
    std::string why = open_input(folder, found.name, &input, &in_stat);
    if (!why.empty()) {
      return stop_run(run, found.name,
                      "File open error : " + shown_text(names.in_path),
                      names.in_path, why);
    }
    UniqueFd work;
    struct stat work_stat {};
    if (names.work_name == found.name) {
      // Its own work file: creating that would destroy it.
      why = "named like its own work file";
    } else if (run->dry_run) {
      why = probe_work_file(folder, names.work_name);
    } else {
      why = create_work_file(folder, names.work_name, &work, &work_stat);
    }
    if (!why.empty()) {
      return stop_run(run, found.name,
                      "File open error : " + shown_text(names.work_path),
                      names.work_path, why);
    }

    BodyEnd end = rewrite_file(run, input.fd, work.fd, names);
    if (stop_signal != 0) {
      if (!run->dry_run) remove_in(folder, names.work_name);
      break;
    }
    if (end == BodyEnd::kLineTooLong) {
      // The lines written so far stay in the work file; the input is intact.
      flush_output(out);
      return stop_run(run, found.name, "Line termination not found ",
                      names.in_path,
                      in->failed ? std::strerror(in->error)
                                 : "a line holds more than " +
                                       std::to_string(LINE_LIMIT - 2) +
                                       " bytes before its line feed");
    }
    if (end == BodyEnd::kWriteFailed || !flush_output(out)) {
      if (!run->dry_run) remove_in(folder, names.work_name);
      return stop_run(run, found.name,
                      "File write error : " + shown_text(names.work_path),
                      names.work_path, std::strerror(out->error));
    }

    std::string refusal = refusal_for(*run, folder, found.name, input.fd,
                                      in_stat, work.fd, work_stat);
    PendingFile file{&folder,
                     found.mask->dir_prefix,
                     found.name,
                     names.work_name,
                     std::move(work),
                     in_stat,
                     run->state.statement_count,
                     std::move(refusal)};
    if (run->dry_run) {
      file.outcome = file.refusal.empty() ? Outcome::kReplaced
                                          : Outcome::kNotReplaced;
      file.why = file.refusal;
      print_outcome(run, file);
      // Nothing waits on these lines: stdio writes them as its buffer
      // fills, and a write that failed shows in its error flag.
      if (std::ferror(stdout) && !console_works(run)) return 1;
      continue;
    }
    run->batch.bytes += out->written;
    run->batch.files.push_back(std::move(file));
    if ((run->batch.files.size() >= run->batch.max_files ||
         run->batch.bytes >= BATCH_BYTES) &&
        !commit_and_report(run)) {
      return 1;
    }
  }
  // After a stop signal this replaces nothing: every work file is removed.
  if (!commit_and_report(run)) return 1;
  std::printf("\n");
  return run->failed ? 1 : 0;
}

// Opens the folder of every mask (each folder once) and lists the files
// each mask matches. Touches nothing. Returns false, after saying why, when
// a folder cannot be opened or read.
bool collect_files(const std::vector<std::string>& masks,
                   std::deque<Folder>* folders,
                   std::vector<MaskFiles>* matched) {
  bool ok = true;
  for (const std::string& mask : masks) {
    std::string prefix = make_dir_prefix(mask);
    std::string shown_folder = prefix.empty() ? "." : prefix;
    Folder opened;
    if (int error = open_folder(prefix, &opened)) {
      say_why(shown_folder, std::strerror(error));
      ok = false;
      continue;
    }
    const Folder* folder = nullptr;
    for (const Folder& known : *folders) {
      if (known.dev == opened.dev && known.ino == opened.ino) folder = &known;
    }
    if (folder == nullptr) {
      folders->push_back(std::move(opened));
      folder = &folders->back();
    }
    MaskFiles files{folder, prefix, DirSearch(), std::string(), false};
    files.any = dir_find_first(folder->fd.fd, mask.substr(prefix.size()),
                               &files.search, &files.first);
    if (files.search.error != 0) {
      say_why(shown_folder, std::strerror(files.search.error));
      ok = false;
      continue;
    }
    if (!files.any) say_why(mask, "no file matches");
    matched->push_back(std::move(files));
  }
  return ok;
}

// One word as scanf's "%s" takes it from `line`: blanks skipped, then up to
// the next one. Empty when the line holds only blanks.
std::string first_word(const char* line, std::size_t len) {
  const char* end = line + len;
  while (line < end && std::isspace(static_cast<unsigned char>(*line))) ++line;
  const char* word = line;
  while (line < end && !std::isspace(static_cast<unsigned char>(*line))) ++line;
  return std::string(word, line);
}

// The mask at the prompt: one word, as scanf's "%s" takes it. From a
// terminal that word is all that is read. From anything else the input may
// hold one line that is not blank: a second one means a file was fed by
// mistake, and then `refusal` says so.
bool read_mask(std::string* mask, std::string* refusal) {
  if (isatty(STDIN_FILENO)) {
    int c;
    while ((c = std::getc(stdin)) != EOF && std::isspace(c)) continue;
    for (; c != EOF && !std::isspace(c); c = std::getc(stdin)) {
      mask->push_back(static_cast<char>(c));
    }
    return !mask->empty();
  }
  char* line = nullptr;
  std::size_t cap = 0;
  int lines = 0;
  for (ssize_t len; (len = getline(&line, &cap, stdin)) >= 0;) {
    std::string word = first_word(line, static_cast<std::size_t>(len));
    if (word.empty()) continue;
    if (++lines == 2) {
      *refusal =
          "holds more than one line, so it is not a mask (a source file?); "
          "give the mask as an argument";
      break;
    }
    *mask = word;
  }
  std::free(line);
  return refusal->empty() && !mask->empty();
}

}  // namespace

std::string make_dir_prefix(const std::string& mask) {
  std::size_t last = mask.rfind('/');
  return last == std::string::npos ? std::string() : mask.substr(0, last + 1);
}

FileNames make_file_names(const std::string& dir_prefix,
                          const std::string& found) {
  FileNames names;
  std::size_t dot = found.find('.');
  names.dir_prefix = dir_prefix;
  names.stem = found.substr(0, dot);
  names.ext = dot == std::string::npos ? std::string() : found.substr(dot);
  names.in_path = dir_prefix + found;
  names.work_name = names.stem + WORK_EXT;
  names.work_path = dir_prefix + names.work_name;
  return names;
}

std::string shown_text(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  return shown;
}

int run(int argc, char** argv) {
  CommandLine line = parse_command_line(argc, argv);
  if (!line.unknown.empty()) {
    std::fprintf(stderr,
                 "zandrove: unknown option '%s'\n"
                 "Try 'zandrove --help'. A mask that starts with \"-\" goes "
                 "after \"--\".\n",
                 shown_text(line.unknown).c_str());
    return 2;
  }
  if (!line.usage_error.empty()) {
    std::fprintf(stderr, "zandrove: %s\nTry 'zandrove --help'.\n",
                 line.usage_error.c_str());
    return 2;
  }
  if (line.help || line.version) {
    std::fputs(line.help ? USAGE : "zandrove " ZANDROVE_VERSION "\n", stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  ignore_console_and_size_signals();
  std::fputs(BANNER, stdout);
  if (line.masks.empty()) {
    std::fputs(PROMPT, stdout);
    std::fflush(stdout);
    std::string mask, refusal;
    bool given = read_mask(&mask, &refusal);
    if (!refusal.empty()) {
      std::printf("\n");
      say_why("standard input", refusal);
      return 1;
    }
    if (!given) {
      std::printf("\nNo file mask given\n\n");
      std::fflush(stdout);
      return 1;
    }
    line.masks.push_back(mask);
  }
  std::printf("\n");
  // Until here an interruption has nothing to clean up.
  catch_stop_signals();

  Run run;
  run.dry_run = line.dry_run;
  std::deque<Folder> folders;
  std::vector<MaskFiles> matched;
  int status;
  if (collect_files(line.masks, &folders, &matched)) {
    status = rewrite_files(&run, &matched);
  } else {
    std::printf("\n");
    status = 1;
  }
  if (stop_signal != 0) end_by_signal(stop_signal);
  // Reports that never reached the console are a failure too.
  if (!console_works(&run)) status = 1;
  return status;
}
