#include "app/run_driver.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include "app/command_line.h"
#include "app/replace.h"
#include "platform/folder.h"
#include "platform/spill.h"
#include "platform/sync_behind.h"
#include "platform/tree_walk.h"
#include "rewrite/byte_stream.h"
#include "rewrite/compare.h"
#include "rewrite/code_rule.h"
#include "rewrite/header_block.h"
#include "rewrite/reindent.h"
#include "rewrite/unified_diff.h"
#include "version.h"

namespace {

const char BANNER[] =
    "\nZandrove  ver. " ZANDROVE_VERSION
    "\n"
    "Re-indents C-family source files in place. Free software.\n";
const char PROMPT[] = "file mask (e.g. *.java) : ";
// A stop asked for by SIGINT, SIGTERM or SIGHUP: the signal's number.
volatile std::sig_atomic_t stop_signal = 0;

// The status flags of standard output, as the tool found them.
int console_flags = -1;

// How long a stop waits for a console that takes nothing (a stalled pipe)
// before it gives up the lines still to print.
constexpr unsigned CONSOLE_GRACE_SECONDS = 1;

extern "C" void note_stop(int sig) {
  stop_signal = sig;
  alarm(CONSOLE_GRACE_SECONDS);
}

// The grace is over: standard output becomes non-blocking, so that a write
// stuck on the console gives up rather than wait (stdio goes on writing
// after a partial write, so cutting one call short is not enough).
// end_by_signal puts the flags back.
extern "C" void give_up_console(int) {
  if (console_flags >= 0) {
    fcntl(STDOUT_FILENO, F_SETFL, console_flags | O_NONBLOCK);
  }
}

// A closed console and a file-size limit are errors to report, not deaths.
void ignore_console_and_size_signals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

// From the first file on, SIGINT, SIGTERM and SIGHUP only ask for a stop,
// which the run notices between lines and files. A call blocked when one
// comes is not restarted: a console that takes nothing (a stalled pipe)
// cannot hold the run up.
void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = note_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  console_flags = fcntl(STDOUT_FILENO, F_GETFL);
  struct sigaction alarm_action {};
  alarm_action.sa_handler = give_up_console;
  sigemptyset(&alarm_action.sa_mask);
  sigaction(SIGALRM, &alarm_action, nullptr);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    // A signal ignored by whoever started the tool (nohup) stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(sig, &action, nullptr);
  }
}

// Whether standard output was closed when the tool started (it is held by
// /dev/null since), so that nothing printed there could be seen.
bool stdout_was_closed = false;
// The files behind standard output and error, which the run must not
// rewrite under itself; st_nlink 0 where there is none.
struct stat console_files[2] = {};

// Gives every closed standard descriptor to /dev/null, so that no file the
// tool opens can become its standard input, output or error.
void hold_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) stdout_was_closed = true;
    int null = open("/dev/null", O_RDWR);
    // Without /dev/null (a bare chroot), the root folder: nothing can be
    // written to it either.
    if (null < 0) null = open("/", O_RDONLY | O_DIRECTORY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  for (int i = 0; i < 2; ++i) {
    struct stat st;
    if (fstat(i + 1, &st) == 0 && S_ISREG(st.st_mode)) console_files[i] = st;
  }
}

// Whether `input` is the file behind the tool's standard output or error.
bool is_console_file(const struct stat& input) {
  for (const struct stat& console : console_files) {
    if (console.st_nlink != 0 && console.st_dev == input.st_dev &&
        console.st_ino == input.st_ino) {
      return true;
    }
  }
  return false;
}

// Ends the process by `sig`, so that the caller sees how it ended.
void end_by_signal(int sig, bool console_lost) {
  // A console that took nothing before is not waited for again.
  if (!console_lost) std::fflush(stdout);
  alarm(0);  // so that the grace cannot end after the flags are back
  if (console_flags >= 0) fcntl(STDOUT_FILENO, F_SETFL, console_flags);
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

// What one mask matched, listed before any file is touched. Its folder is
// held open only while its files are worked on.
struct MaskFiles {
  std::string mask;
  std::string dir_prefix;
  TreeWalk walk;
  bool started = false;  // its walk has been resumed
  bool any = false;      // some file was found
};

struct Run {
  bool dry_run = false;
  bool code_rule = false;  // --code: the body stage that reads code
  bool per_file = false;   // --per-file: depth 0 at every file's start
  RunState state;
  Batch batch;
  // Both stream buffers are reused for every file of the run. Their bytes
  // are left as allocated: a run of small files takes few of their pages.
  std::unique_ptr<InStream> in = std::make_unique_for_overwrite<InStream>();
  std::unique_ptr<OutStream> out = std::make_unique_for_overwrite<OutStream>();
  bool failed = false;        // some file was not rewritten
  bool console_lost = false;  // standard output can no longer be written
  // --check, --diff, -k: each rewrite is first compared with its input.
  bool check = false;
  bool diff = false;
  bool keep_unchanged = false;
  bool any_changed = false;  // --check, --diff: some file would change
  // Reads the input beside `in` for the comparison; made only for those
  // modes.
  std::unique_ptr<InStream> original;
  Comparer compare;
  DiffWriter diff_writer;   // holds a file's diff until the file is done
  std::string chunk;        // rewritten bytes on their way to compare or hold
  // The folders the batch's files are in, open until it is committed.
  std::vector<std::shared_ptr<Folder>> held;
  std::size_t descriptor_room = 0;
  // Names of a file with several that this run replaced (or, dry, would
  // have): a later name of it no longer shares its text with them.
  std::map<std::pair<dev_t, ino_t>, nlink_t> names_replaced;
  // Syncs a large work file's data while it is being written.
  SyncBehind behind;
};

// Hands what was printed to standard output; says why when it cannot.
bool flush_console() {
  int error = EBADF;
  if (!stdout_was_closed) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    error = errno;
  }
  // A stop cut the write short: the signal tells the rest.
  if (stop_signal == 0) {
    std::fprintf(stderr, "zandrove: standard output: %s\n",
                 std::strerror(error));
  }
  return false;
}

// Whether the console still takes what is printed; says why when not.
bool console_works(Run* run) {
  if (run->console_lost) return false;
  if (flush_console()) return true;
  run->console_lost = true;
  run->failed = true;
  return false;
}

// Says on standard error that a work file could not be removed.
void report_left_work_file(Run* run, const std::string& work_path,
                           int error) {
  if (error == 0 || error == ENOENT) return;
  say_why(work_path,
          std::string("work file left: cannot remove it: ") +
              std::strerror(error));
  run->failed = true;
}

// Prints the line of a file that went through the batch (or would have, in
// a dry run). Returns false when the run must stop here.
bool print_outcome(Run* run, const PendingFile& file) {
  std::string shown = shown_text(file.below + file.name);
  std::string in_path = file.dir_prefix + file.below + file.name;
  std::string work_path = file.dir_prefix + file.below + file.work_name;
  report_left_work_file(run, work_path, file.remove_error);
  switch (file.outcome) {
    case Outcome::kKept:
      std::printf("%s: approx. %lld statements found.\n", shown.c_str(),
                  static_cast<long long>(file.statements));
      return true;
    case Outcome::kReplaced: {
      std::printf("%s: approx. %lld statements found.\n", shown.c_str(),
                  static_cast<long long>(file.statements));
      if (file.input.st_nlink <= 1) return true;
      nlink_t& replaced =
          run->names_replaced[{file.input.st_dev, file.input.st_ino}];
      nlink_t others = file.input.st_nlink - 1 -
                       std::min<nlink_t>(replaced, file.input.st_nlink - 1);
      ++replaced;
      if (others > 0) {
        say_why(in_path,
                "replaced; " + std::to_string(others) +
                    (others == 1 ? " other name keeps" : " other names keep") +
                    " the old text");
      }
      return true;
    }
    case Outcome::kNotReplaced:
      std::printf("%s: File replace error : %s\n", shown.c_str(),
                  shown_text(in_path).c_str());
      say_why(in_path, file.why);
      run->failed = true;
      return true;
    case Outcome::kWriteFailed: {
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

// Commits the batch and prints each file's line, then hands the lines to
// the console: a printed report is on disk. Returns false when the run must
// stop.
bool commit_and_report(Run* run) {
  if (run->batch.files.empty()) return console_works(run) && !stop_signal;
  FolderSyncError folder = commit_batch(&run->batch, &stop_signal);
  bool go_on = true;
  for (const PendingFile& file : run->batch.files) {
    if (go_on) {
      go_on = print_outcome(run, file);
    } else {
      report_left_work_file(run, file.dir_prefix + file.below + file.work_name,
                            file.remove_error);
    }
  }
  if (folder.error != 0) {
    say_why(folder.folder->path, std::string("cannot sync the folder: ") +
                                     std::strerror(folder.error));
    run->failed = true;
    go_on = false;
  }
  run->batch.files.clear();
  run->held.clear();
  return console_works(run) && go_on && !stop_signal;
}

// A stop in the middle of the run: the files finished before this one are
// replaced and reported first, so the console reads as if each had been
// replaced as soon as it was done.
int stop_run(Run* run, const std::string& name, const std::string& message,
             const std::string& about, const std::string& why) {
  // Once a stop signal came, a failing step is its doing: the signal ends
  // the run and tells why.
  if (commit_and_report(run) && stop_signal == 0) {
    // A check or a diff prints nothing but its paths or its diff.
    if (!run->check && !run->diff) {
      std::printf("%s: %s\n\n", shown_text(name).c_str(), message.c_str());
    }
    say_why(about, why);
  }
  run->failed = true;
  return 1;
}

// Writeback of a large work file is started every this many bytes, and its
// data synced on the second thread unless the last sync there is still
// under way, so that the sync before its rename finds little left to do.
constexpr std::uint64_t WRITEBACK_STEP = 8u << 20;

// Where one rewrite goes; a real run, a dry run, a check, a diff and a kept
// file differ in this alone. With none set, nowhere.
struct Destination {
  int work_fd = -1;             // a work file (in a dry run, an unnamed one)
  Comparer* compare = nullptr;  // compared with run->original, which reads
                                // the input again from its start
  DiffWriter* diff = nullptr;   // with `compare`: the lines that change
  Spill* hold = nullptr;        // held for standard output
};

// Hands the rewritten bytes gathered so far to the comparer and the held
// output.
void pass_on(Run* run, const Destination& to) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(run->chunk.data());
  if (to.compare != nullptr) compare_feed(to.compare, bytes, run->chunk.size());
  if (to.hold != nullptr) {
    spill_append(to.hold, run->chunk.data(), run->chunk.size());
  }
  run->chunk.clear();
}

// The header and body stages from run->in (opened by the caller at its
// first byte) to `to`. Hands back control between lines every output
// buffer, to start writeback and to notice a stop.
BodyEnd rewrite_file(Run* run, const Destination& to, const FileNames& names) {
  InStream* in = run->in.get();
  OutStream* out = run->out.get();
  bool gathered = to.compare != nullptr || to.hold != nullptr;
  if (to.work_fd >= 0) {
    open_output_fd(out, to.work_fd);
  } else if (gathered) {
    run->chunk.clear();
    open_output_string(out, &run->chunk);
  } else {
    open_output_discard(out);
  }
  write_header(in, out, shown_text(names.stem), shown_text(names.ext));
  if (run->per_file) run->state.indent = 0;
  CodeFile code;  // lexing starts afresh with every file
  if (to.compare != nullptr) {
    compare_begin(to.compare, run->original.get(), input_offset(in), to.diff);
  }
  std::uint64_t kicked = 0;
  for (;;) {
    out->pause_at = out->written + 1;  // the next time the buffer goes out
    BodyEnd end = run->code_rule
                      ? rewrite_code_body(in, out, &run->state, &code)
                      : rewrite_body(in, out, &run->state);
    if (gathered) {
      if (end != BodyEnd::kPaused) flush_output(out);
      pass_on(run, to);
      if (end == BodyEnd::kInputDone && to.compare != nullptr) {
        compare_end(to.compare);
        pass_on(run, to);
      }
    }
    if (end != BodyEnd::kPaused || stop_signal != 0) return end;
    if (!run->dry_run && to.work_fd >= 0 &&
        out->written - kicked >= WRITEBACK_STEP) {
      start_writeback(to.work_fd);
      sync_behind(&run->behind, to.work_fd);
      kicked = out->written;
    }
  }
}

// The name of the next file to rewrite and what its mask matched, or
// nothing when none is left. Files named by several masks come once.
struct NextFile {
  MaskFiles* mask = nullptr;
  std::shared_ptr<Folder> folder;
  std::string below;  // its folder below the mask's folder
  std::string name;
};

// A file's place, to tell whether several masks named it.
using FileKey = std::tuple<dev_t, ino_t, std::string>;

enum class Next { kFile, kEnd, kStop };

// The next file of the masks from `*at` on. A subfolder that cannot be
// walked is named on standard error and fails the run, which goes on; a
// mask's folder that is no longer the one listed stops it (kStop).
Next next_file(Run* run, std::vector<MaskFiles>* masks, std::size_t* at,
               std::set<FileKey>* seen, NextFile* next) {
  for (; *at < masks->size(); ++*at) {
    MaskFiles& mask = (*masks)[*at];
    if (!mask.started) {
      mask.started = true;
      std::string why = tree_walk_resume(&mask.walk);
      if (!why.empty()) {
        std::string shown_folder =
            mask.dir_prefix.empty() ? "." : mask.dir_prefix;
        std::string first = name_count(mask.walk.files) == 0
                                ? shown_folder
                                : name_at(mask.walk.files, 0);
        stop_run(run, first,
                 "File open error : " + shown_text(mask.dir_prefix + first),
                 shown_folder, why);
        return Next::kStop;
      }
    }
    std::string why;
    for (;;) {
      WalkStep step = tree_walk_next(&mask.walk, &next->name, &why);
      if (step == WalkStep::kEnd) break;
      if (step == WalkStep::kSkipped) {
        say_why(mask.dir_prefix + next->name, why);
        run->failed = true;
        continue;
      }
      const Folder& folder = *mask.walk.folder;
      if (masks->size() > 1 &&
          !seen->emplace(folder.dev, folder.ino, next->name).second) {
        continue;
      }
      mask.any = true;
      next->mask = &mask;
      next->folder = mask.walk.folder;
      next->below = mask.walk.below;
      return Next::kFile;
    }
    if (!mask.any && mask.walk.recursive) say_why(mask.mask, "no file matches");
  }
  return Next::kEnd;
}

// Whether a mask of this run may hand over `name` in `folder`, in any
// spelling of its letters: such a file is the user's to have rewritten,
// never a leftover work file to remove. A mask whose walk has not listed
// the folder yet is judged by its pattern.
bool still_to_come(const std::vector<MaskFiles>& masks, const Folder& folder,
                   const std::string& name) {
  for (const MaskFiles& mask : masks) {
    const TreeWalk& walk = mask.walk;
    if (fnmatch(walk.pattern.c_str(), name.c_str(),
                FNM_PERIOD | FNM_CASEFOLD) == 0) {
      return true;
    }
    if (walk.path.empty() || walk.path.back().dev != folder.dev ||
        walk.path.back().ino != folder.ino) {
      continue;
    }
    for (std::size_t i = walk.next_file; i < name_count(walk.files); ++i) {
      if (same_but_case(name_at(walk.files, i), name)) return true;
    }
  }
  return false;
}

// Why what is at a work file's name must stay, whatever the take-over
// rules say: a file this run is to rewrite, or the file the report goes
// to. Empty when nothing is there or nothing keeps it.
std::string keep_leftover(const std::vector<MaskFiles>& masks,
                          const Folder& folder, const std::string& name) {
  struct stat there;
  if (!name_status(folder, name, &there)) return {};
  if (is_console_file(there)) {
    return "in the way: the tool's own standard output or error";
  }
  if (still_to_come(masks, folder, name)) {
    return "in the way: a file this run is to rewrite";
  }
  return {};
}

// The work file of a real run: new, at its name. When a file is at that
// name, the batch is committed first (under another spelling it may be one
// of ours), and only what is left there then is taken over, never a file a
// mask matched. The commit may replace another name of the input, whose
// expected status `input` then follows. Returns an empty string, or why
// not; `*stop` is set when the commit stopped the run.
std::string make_work_file(Run* run, const std::vector<MaskFiles>& masks,
                           const Folder& folder, const FileNames& names,
                           struct stat* input, UniqueFd* work,
                           struct stat* status, bool* stop) {
  bool taken = false;
  std::string why = create_work_file(folder, names.work_name, false, work,
                                     status, &taken);
  if (!why.empty() || !taken) return why;
  if (!run->batch.files.empty()) {
    if (!commit_and_report(run)) {
      *stop = true;
      return {};
    }
    if (input->st_nlink > 1) {
      expect_name_removed(folder, names.in_path.substr(names.dir_prefix.size()),
                          input);
    }
    // The name may have been a committed file's work file under another
    // case of letters its disk folds and the run does not (beyond ASCII):
    // then it is free now, whatever a cached look at it would still show.
    why = create_work_file(folder, names.work_name, false, work, status,
                           &taken);
    if (!why.empty() || !taken) return why;
  }
  why = keep_leftover(masks, folder, names.work_name);
  if (!why.empty()) return why;
  return create_work_file(folder, names.work_name, true, work, status, &taken);
}

// The dry run's stand-in for a work file: an unnamed one in the folder,
// where the file system makes them, after the same look at the work file's
// name a run would take. Returns an empty string with `work` open, or with
// `work` closed where unnamed files cannot be made; otherwise why a run
// could not make its work file.
std::string make_unnamed_work_file(const std::vector<MaskFiles>& masks,
                                   const Folder& folder,
                                   const FileNames& names, UniqueFd* work,
                                   struct stat* status) {
  std::string why = keep_leftover(masks, folder, names.work_name);
  if (!why.empty()) return why;
  why = probe_work_file(folder, names.work_name);
  if (!why.empty()) return why;
  int error = create_unnamed_file(folder, work, status);
  if (error != 0 && error != EOPNOTSUPP) return std::strerror(error);
  return {};
}

// What keeps the input from being replaced, known before anything is
// written: its inode flags or its folder's.
std::string locked_by_flags(const Folder& folder, int input_fd) {
  if (!folder.locked.empty()) return "in an " + folder.locked + " folder";
  return inode_lock(input_fd);
}

// What may keep the input from being replaced by its rewrite, known before
// the batch is committed (where the input is looked at once more). The
// attributes are carried onto the work file, or onto the dry run's unnamed
// file; without either they are predicted.
std::string refusal_for(const Folder& folder, const std::string& name,
                        int input_fd, const struct stat& input, int work_fd,
                        const struct stat& work) {
  std::string why = check_writable(folder, name, input);
  if (!why.empty()) return why;
  return work_fd >= 0
             ? carry_attributes(folder, input_fd, input, work_fd, work)
             : predict_attributes(folder, input);
}

// Writes a file's diff: its labels, then its hunks.
bool print_diff(Run* run, const std::string& path, const timespec& mtime) {
  std::string labels = diff_labels(path, mtime);
  if (int error = diff_error(run->diff_writer)) {
    say_why("temporary file", std::strerror(error));
    return false;
  }
  std::fwrite(labels.data(), 1, labels.size(), stdout);
  const Spill& text = run->diff_writer.text;
  std::fflush(stdout);
  int error = spill_write_to(text, 0, spill_size(text), STDOUT_FILENO);
  spill_clear(&run->diff_writer.text);
  if (error != 0) {
    errno = error;
    return console_works(run) && false;
  }
  return true;
}

// Why a rewrite stopped at an over-long line, as standard error says it.
std::string long_line_why(const InStream& in) {
  return in.failed ? std::strerror(in.error)
                   : "a line holds more than " +
                         std::to_string(LINE_LIMIT - 2) +
                         " bytes before its line feed";
}

int rewrite_files(Run* run, std::vector<MaskFiles>* masks) {
  run->batch.max_files = batch_file_limit();
  // Made whole once: growing would hold the old and the new array at once.
  run->batch.files.reserve(run->batch.max_files);
  run->descriptor_room = descriptor_room();
  InStream* in = run->in.get();
  OutStream* out = run->out.get();
  std::set<FileKey> seen;
  std::size_t at = 0;
  NextFile found;
  bool compare_first = run->check || run->diff || run->keep_unchanged;
  for (;;) {
    Next next = next_file(run, masks, &at, &seen, &found);
    if (next == Next::kStop) return 1;
    if (next == Next::kEnd) break;
    if (stop_signal != 0) break;
    FileNames names =
        make_file_names(found.mask->dir_prefix + found.below, found.name);
    std::string shown_name = found.below + found.name;
    const Folder& folder = *found.folder;
    // Same-stem files share a work file, which must be renamed before reuse.
    if (batch_holds(run->batch, &folder, names.work_name) &&
        !commit_and_report(run)) {
      return 1;
    }

    UniqueFd input;
    struct stat in_stat;
    std::string why = open_input(folder, found.name, &input, &in_stat);
    if (!why.empty()) {
      return stop_run(run, shown_name,
                      "File open error : " + shown_text(names.in_path),
                      names.in_path, why);
    }
    if (is_console_file(in_stat)) {
      // Rewriting it would put the report into the file, or lose it; read
      // for --check or --diff, it would be read while they write it.
      say_why(names.in_path,
              "not rewritten: it is the tool's own standard output or error");
      run->failed = true;
      continue;
    }
    bool kept = false;
    if (compare_first) {
      // The rewrite goes to the comparer first; a file that would change
      // is rewritten again below (-k) from the same state.
      RunState before = run->state;
      open_input_fd(in, input.fd);
      open_input_positional(run->original.get(), input.fd);
      Destination to;
      to.compare = &run->compare;
      if (run->diff) to.diff = &run->diff_writer;
      BodyEnd end = rewrite_file(run, to, names);
      if (stop_signal != 0) break;
      if (end == BodyEnd::kLineTooLong) {
        diff_begin(&run->diff_writer);
        return stop_run(run, shown_name, "Line termination not found ",
                        names.in_path, long_line_why(*in));
      }
      bool changed = run->compare.changed;
      if (run->check || run->diff) {
        if (changed) {
          run->any_changed = true;
          if (run->diff) {
            if (!print_diff(run, names.in_path, in_stat.st_mtim)) return 1;
          } else {
            std::printf("%s\n", shown_text(names.in_path).c_str());
          }
          if (std::ferror(stdout) && !console_works(run)) return 1;
        }
        continue;
      }
      kept = !changed;
      if (changed) {
        run->state = before;
        if (lseek(input.fd, 0, SEEK_SET) != 0) {
          return stop_run(run, shown_name,
                          "File open error : " + shown_text(names.in_path),
                          names.in_path, std::strerror(errno));
        }
      }
    }
    // A refusal that needs no work file spares making one.
    std::string refusal =
        kept ? std::string() : locked_by_flags(folder, input.fd);
    UniqueFd work;
    struct stat work_stat {};
    bool stopped = false;
    if (kept || !refusal.empty()) {
      // Nothing to write, or not to be replaced: no work file.
    } else if (names.work_name == found.name) {
      // Its own work file: creating that would destroy it.
      why = "named like its own work file";
    } else if (run->dry_run) {
      why = make_unnamed_work_file(*masks, folder, names, &work, &work_stat);
    } else {
      why = make_work_file(run, *masks, folder, names, &in_stat, &work,
                           &work_stat, &stopped);
      if (stopped) return 1;
    }
    if (!why.empty()) {
      return stop_run(run, shown_name,
                      "File open error : " + shown_text(names.work_path),
                      names.work_path, why);
    }
    // A named work file of this run, which nothing may leave behind.
    bool named_work = !run->dry_run && work.fd >= 0;

    int synced_behind = 0;  // errno of a sync made while it was written
    if (!kept) {
      open_input_fd(in, input.fd);
      Destination to;
      to.work_fd = work.fd;
      BodyEnd end = rewrite_file(run, to, names);
      // Taken for this file alone, before the next one may start a sync.
      synced_behind = finish_sync_behind(&run->behind, &stop_signal);
      // Read once: a stop that comes later finds the file in the batch,
      // whose commit drops it and removes its work file.
      bool stop_now = stop_signal != 0;
      bool failed = end == BodyEnd::kLineTooLong ||
                    end == BodyEnd::kWriteFailed || !flush_output(out);
      if ((stop_now || failed) && named_work) {
        report_left_work_file(run, names.work_path,
                              remove_work_file(folder, names.work_name,
                                               work.fd));
      }
      if (stop_now) break;
      if (end == BodyEnd::kLineTooLong) {
        return stop_run(run, shown_name, "Line termination not found ",
                        names.in_path, long_line_why(*in));
      }
      if (end == BodyEnd::kWriteFailed || out->failed) {
        return stop_run(run, shown_name,
                        "File write error : " + shown_text(names.work_path),
                        names.work_path, std::strerror(out->error));
      }
    }

    if (!kept && refusal.empty()) {
      refusal = refusal_for(folder, found.name, input.fd, in_stat, work.fd,
                            work_stat);
    }
    PendingFile file{&folder,
                     found.mask->dir_prefix,
                     found.name,
                     kept ? std::string() : names.work_name,
                     std::move(work),
                     in_stat,
                     run->state.statement_count,
                     std::move(refusal)};
    file.kept = kept;
    file.below = found.below;
    file.work_made = work_stat;
    file.sync_error = synced_behind;
    if (run->dry_run) {
      file.work = UniqueFd();  // the unnamed file goes with its descriptor
      file.outcome = kept                   ? Outcome::kKept
                     : file.refusal.empty() ? Outcome::kReplaced
                                            : Outcome::kNotReplaced;
      file.why = file.refusal;
      print_outcome(run, file);
      // Nothing waits on these lines: stdio writes them as its buffer
      // fills, and a write that failed shows in its error flag.
      if (std::ferror(stdout) && !console_works(run)) return 1;
      continue;
    }
    if (run->held.empty() || run->held.back() != found.folder) {
      run->held.push_back(found.folder);
    }
    run->batch.bytes += kept ? 0 : out->written;
    run->batch.files.push_back(std::move(file));
    if ((run->batch.files.size() >= run->batch.max_files ||
         run->batch.files.size() + run->held.size() >= run->descriptor_room ||
         run->batch.bytes >= BATCH_BYTES) &&
        !commit_and_report(run)) {
      return 1;
    }
  }
  // After a stop signal this replaces nothing: every work file is removed.
  if (!commit_and_report(run)) return 1;
  if (run->check || run->diff) return run->failed || run->any_changed ? 1 : 0;
  std::printf("\n");
  return run->failed ? 1 : 0;
}

// Opens the folder of every mask and lists the files each mask matches
// there (with -r, also its subfolders), then lets go of the folder until
// the run gets to it. Touches nothing. Returns false, after saying why,
// when a folder cannot be opened or read.
bool collect_files(const CommandLine& line, std::vector<MaskFiles>* matched) {
  bool ok = true;
  for (const std::string& mask : line.masks) {
    std::string prefix = make_dir_prefix(mask);
    std::string shown_folder = prefix.empty() ? "." : prefix;
    auto folder = std::make_shared<Folder>();
    if (int error = open_folder(prefix, folder.get())) {
      say_why(shown_folder, std::strerror(error));
      ok = false;
      continue;
    }
    MaskFiles files;
    files.mask = mask;
    files.dir_prefix = prefix;
    files.walk.pattern = mask.substr(prefix.size());
    files.walk.excludes = line.excludes;
    files.walk.recursive = line.recursive;
    files.walk.top_path = prefix;
    if (int error = tree_walk_begin(&files.walk, std::move(folder))) {
      say_why(shown_folder, std::strerror(error));
      ok = false;
      continue;
    }
    tree_walk_suspend(&files.walk);
    // Below the folder, only the walk can tell.
    if (name_count(files.walk.files) == 0 && !line.recursive) {
      say_why(mask, "no file matches");
    }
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

namespace {

// The length of the UTF-8 character that starts `text`, 0 when the bytes
// there start none (a lone byte of 0x80 or more, or a sequence cut short,
// overlong or out of range); `printable` says whether a terminal prints it
// (neither a control nor a C1 control, which end at U+009F).
std::size_t utf8_char(const unsigned char* text, std::size_t left,
                      bool* printable) {
  unsigned char lead = text[0];
  *printable = false;
  if (lead < 0x80) {
    *printable = lead >= 32 && lead != 127;
    return 1;
  }
  std::size_t len;
  char32_t code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (left < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (text[i] & 0x3F);
  }
  static const char32_t LEAST[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < LEAST[len] || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  *printable = code >= 0xA0;
  return len;
}

}  // namespace

std::string shown_text(const std::string& text) {
  // What the terminal prints is kept; each byte or character it would not
  // print becomes one "?", as ls -q shows names. A locale with multibyte
  // characters says what is printable; the C locale has none, so there the
  // bytes are read as UTF-8.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t size = text.size();
  bool by_locale = MB_CUR_MAX > 1;
  std::string shown;
  shown.reserve(size);
  for (std::size_t i = 0; i < size;) {
    std::size_t len;
    bool printable;
    if (by_locale && bytes[i] >= 0x80) {
      wchar_t wide;
      std::mbstate_t state{};
      len = std::mbrtowc(&wide, text.data() + i, size - i, &state);
      if (len == static_cast<std::size_t>(-1) ||
          len == static_cast<std::size_t>(-2) || len == 0) {
        len = 0;
      }
      printable = len != 0 && wcwidth(wide) >= 0;
    } else {
      len = utf8_char(bytes + i, size - i, &printable);
    }
    // A byte that starts no character, and a whole character the terminal
    // would not print, show as one "?" each.
    if (printable) {
      shown.append(text, i, len);
    } else {
      shown.push_back('?');
    }
    i += len == 0 ? 1 : len;
  }
  return shown;
}

namespace {
int run_masks(CommandLine* line);
int run_stdin(const CommandLine& line);
}  // namespace

int run(int argc, char** argv) {
  hold_standard_descriptors();
  // Names are shown as the user's terminal can print them.
  std::setlocale(LC_CTYPE, "");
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
    return flush_console() ? 0 : 1;
  }
  ignore_console_and_size_signals();
  if (line.from_stdin) return run_stdin(line);
  int status = run_masks(&line);
  // A file named -n among the names the shell expanded makes a dry run
  // that would otherwise read like a real one.
  if (line.dry_run && !line.check && !line.diff) {
    say_why("dry run", "nothing was changed");
  }
  return status;
}

namespace {

// The body rule, its options and what becomes of a rewrite, the same for
// files and standard input.
void set_run_options(const CommandLine& line, Run* run) {
  run->code_rule = line.code;
  run->per_file = line.per_file;
  run->state.indent_step = line.indent;
  run->state.long_lines = line.long_lines;
  run->check = line.check && !line.diff;
  run->diff = line.diff;
  run->keep_unchanged = line.keep_unchanged;
  if (run->check || run->diff || run->keep_unchanged) {
    run->original = std::make_unique_for_overwrite<InStream>();
  }
}

int run_masks(CommandLine* command_line) {
  CommandLine& line = *command_line;
  // A check and a diff print nothing but what would change.
  bool report = !line.check && !line.diff;
  if (report) std::fputs(BANNER, stdout);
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
      say_why("standard input", "no file mask given");
      return 1;
    }
    line.masks.push_back(mask);
  }
  if (report) std::printf("\n");
  // Until here an interruption has nothing to clean up.
  catch_stop_signals();

  Run run;
  run.dry_run = line.dry_run || !report;
  set_run_options(line, &run);
  std::vector<MaskFiles> matched;
  int status = 1;
  // A console that cannot take the report stops the run before any file
  // is touched.
  if (!console_works(&run)) {
    status = 1;
  } else if (collect_files(line, &matched)) {
#ifdef __GLIBC__
    // The listings grew by copying: give back what they left free before
    // the run's own memory grows.
    malloc_trim(0);
#endif
    status = rewrite_files(&run, &matched);
  } else {
    if (report) std::printf("\n");
  }
  if (stop_signal != 0) end_by_signal(stop_signal, run.console_lost);
  // Reports that never reached the console are a failure too.
  if (!console_works(&run)) status = 1;
  return status;
}

// "-": standard input in full, its rewrite (or its check, or its diff) to
// standard output only once it has succeeded.
int run_stdin(const CommandLine& line) {
  std::string path = line.stdin_name_given ? line.stdin_name : "stdin";
  std::string label = line.stdin_name_given ? line.stdin_name : "-";
  std::string about = line.stdin_name_given ? line.stdin_name
                                            : "standard input";
  FileNames names = make_file_names("", path.substr(path.rfind('/') + 1));
  Run run;
  set_run_options(line, &run);
  // All or nothing: a console that cannot take the rewrite is known first.
  if (!flush_console()) return 1;
  Spill input;
  if (!spill_read_all(&input, STDIN_FILENO) || !spill_settle(&input)) {
    say_why("standard input", std::strerror(input.error));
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
    say_why("temporary file", std::strerror(held_error));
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

}  // namespace
