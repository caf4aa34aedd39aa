#include "app/run_driver.h"

#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

#include "app/console.h"
#include "app/filter.h"
#include "app/layout.h"
#include "platform/tree_walk.h"
#include "rewrite/code_rule.h"
#include "rewrite/header_block.h"
#include "version.h"

namespace {

const char BANNER[] =
    "\nZandrove  ver. " ZANDROVE_VERSION
    "\n"
    "Re-indents C-family source files in place. Free software.\n";
const char PROMPT[] = "file mask (e.g. *.java) : ";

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

}  // namespace

bool set_file_layout(Run* run, const std::string& dir, const std::string& name,
                     ConfigError* error) {
  EditorSettings found;
  if (run->read_configs) {
    if (run->cwd.empty() && (dir.empty() || dir[0] != '/')) {
      *error = {"working directory", 0, std::strerror(run->cwd_error)};
      return false;
    }
    std::string full = full_path(run->cwd, dir, true);
    // With no name, only the folder's files are checked.
    if (name.empty() ? !editorconfig_check(&run->configs, full, error)
                     : !editorconfig_settings(&run->configs, full, name,
                                              &found, error)) {
      return false;
    }
    if (name.empty()) return true;
  }
  FileLayout layout = choose_layout(*run->options, found, name);
  if (!run->per_file) {
    run->state.indent = carried_indent(run->state.indent,
                                       run->state.indent_step,
                                       layout.indent_step);
  }
  run->state.indent_step = layout.indent_step;
  run->style = layout.style;
  return true;
}

void say_config_error(const ConfigError& error) {
  say_why(error.line > 0 ? error.file + ":" + std::to_string(error.line)
                         : error.file,
          error.why);
}

bool console_works(Run* run) {
  if (run->console_lost) return false;
  if (flush_console()) return true;
  run->console_lost = true;
  run->failed = true;
  return false;
}

BodyEnd rewrite_file(Run* run, const Destination& to, const FileNames& names) {
  InStream* in = run->in.get();
  OutStream* out = run->out.get();
  bool gathered = to.compare != nullptr || to.hold != nullptr;
  if (to.work_fd >= 0) {
    open_output_fd(out, to.work_fd);
  } else if (gathered) {
    // The comparison needs to know where the body starts before it takes
    // the header's lines.
    run->header.clear();
    open_output_string(out, &run->header);
  } else {
    open_output_discard(out);
  }
  // work_file_starts knows a leftover work file by this spelling too.
  write_header(in, out, header_text(names.stem), header_text(names.ext));
  if (run->per_file) run->state.indent = 0;
  CodeFile code;  // lexing starts afresh with every file
  code.style = run->style;
  if (gathered) {
    flush_output(out);
    if (to.compare != nullptr) {
      compare_begin(to.compare, run->original.get(), input_offset(in),
                    to.diff);
    }
    // Every later byte goes out as each buffer fills: no line of any
    // length is gathered whole.
    open_output_compared(out, to.compare, to.hold);
    put_text(out, run->header);
  }
  std::uint64_t kicked = 0;
  for (;;) {
    out->pause_at = out->written + 1;  // the next time the buffer goes out
    BodyEnd end = run->code_rule
                      ? rewrite_code_body(in, out, &run->state, &code)
                      : rewrite_body(in, out, &run->state);
    if (gathered && end != BodyEnd::kPaused) {
      flush_output(out);
      if (end == BodyEnd::kInputDone && to.compare != nullptr) {
        compare_end(to.compare);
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

namespace {

// What every work file this tool writes at `names.work_name` begins with:
// line 1 of its header block up to the byte after the stem, spelled as
// rewrite_file gives it to the header (alike in every locale). Any file of
// that stem shares the work file: one with an extension ("/*  File: main.")
// or without one ("/*  File: README ").
std::vector<std::string> work_file_starts(const FileNames& names) {
  std::string lead = HEADER_NAME_LEAD + header_text(names.stem);
  return {lead + ".", lead + " "};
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
  std::string why =
      create_work_file(folder, names.work_name, nullptr, work, status, &taken);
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
    why = create_work_file(folder, names.work_name, nullptr, work, status,
                           &taken);
    if (!why.empty() || !taken) return why;
  }
  why = keep_leftover(masks, folder, names.work_name);
  if (!why.empty()) return why;
  std::vector<std::string> own = work_file_starts(names);
  return create_work_file(folder, names.work_name, &own, work, status, &taken);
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
  why = probe_work_file(folder, names.work_name, work_file_starts(names));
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

}  // namespace

bool print_diff(Run* run, const std::string& path, const timespec& mtime) {
  std::string labels = diff_labels(path, mtime);
  if (int error = diff_error(run->diff_writer)) {
    // A long line is read again from the input, which may fail too.
    bool input = run->diff_writer.read_error != 0;
    say_why(input ? path : temporary_file_name(), std::strerror(error));
    return false;
  }
  std::fwrite(labels.data(), 1, labels.size(), stdout);
  const Spill& text = run->diff_writer.text;
  std::fflush(stdout);
  int error = spill_write_to(text, 0, spill_size(text), STDOUT_FILENO);
  spill_clear(&run->diff_writer.text);
  if (error != 0) {
    // The lines go out past stdio: a write of theirs that failed leaves
    // stdio's flags clear, so it is told here.
    if (console_works(run) && stop_signal == 0) {
      say_why("standard output", std::strerror(error));
    }
    run->console_lost = true;
    run->failed = true;
    return false;
  }
  return true;
}

std::string long_line_why(const InStream& in) {
  return in.failed ? std::strerror(in.error)
                   : "a line holds more than " +
                         std::to_string(LINE_LIMIT - 2) +
                         " bytes before its line feed";
}

namespace {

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
    Next next = next_file(masks, &at, &seen, &found, &run->failed);
    if (next == Next::kStop) {
      const std::string& prefix = found.mask->dir_prefix;
      return stop_run(run, found.name,
                      "File open error : " + shown_text(prefix + found.name),
                      prefix.empty() ? "." : prefix, found.why);
    }
    if (next == Next::kEnd) break;
    if (stop_signal != 0) break;
    FileNames names =
        make_file_names(found.mask->dir_prefix + found.below, found.name);
    std::string shown_name = found.below + found.name;
    const Folder& folder = *found.folder;
    ConfigError config_error;
    if (!set_file_layout(run, names.dir_prefix, found.name, &config_error)) {
      // Checked before the first file; changed since.
      stop_run(run, shown_name,
               "Settings error : " + shown_text(config_error.file),
               config_error.file + (config_error.line > 0
                                        ? ":" + std::to_string(config_error.line)
                                        : std::string()),
               config_error.why);
      return 2;
    }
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
      // Rewriting it would put the report into the file, or lose it: a run
      // (and so its dry run) fails. --check and --diff would read it while
      // they write it; it is no source of the user's to judge, so they
      // skip it and do not fail.
      if (run->check || run->diff) {
        say_why(names.in_path,
                "skipped: it is the tool's own standard output or error");
      } else {
        say_why(names.in_path,
                "not rewritten: it is the tool's own standard output or "
                "error");
        run->failed = true;
      }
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

// Under --code, checks every .editorconfig that applies to a folder the
// masks' files are in, before any file is touched: the folders of the
// masks, and with -r every folder below whose files a mask matches, walked
// as the run will walk them. Returns false, after saying why, when one
// cannot be read.
bool check_configs(Run* run, const std::vector<MaskFiles>& masks) {
  if (!run->read_configs) return true;
  ConfigError error;
  for (const MaskFiles& mask : masks) {
    if (!mask.walk.recursive) {
      if (name_count(mask.walk.files) == 0) continue;
      if (!set_file_layout(run, mask.dir_prefix, std::string(), &error)) break;
      continue;
    }
    auto folder = std::make_shared<Folder>();
    // A folder that cannot be walked now is named when the run gets to it.
    if (open_folder(mask.dir_prefix, folder.get()) != 0) continue;
    TreeWalk walk;
    walk.pattern = mask.walk.pattern;
    walk.excludes = mask.walk.excludes;
    walk.recursive = true;
    walk.top_path = mask.walk.top_path;
    if (tree_walk_begin(&walk, std::move(folder)) != 0) continue;
    std::string name, why, below;
    bool first = true;
    WalkStep step;
    while ((step = tree_walk_next(&walk, &name, &why)) != WalkStep::kEnd) {
      if (step != WalkStep::kFile || (!first && walk.below == below)) continue;
      first = false;
      below = walk.below;
      if (!set_file_layout(run, mask.dir_prefix + below, std::string(),
                           &error)) {
        break;
      }
    }
    if (!error.file.empty()) break;
  }
  if (error.file.empty()) return true;
  say_config_error(error);
  return false;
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
    if (check_configs(&run, matched)) {
      status = rewrite_files(&run, &matched);
    } else {
      if (report) std::printf("\n");
      status = 2;
    }
  } else {
    if (report) std::printf("\n");
  }
  if (stop_signal != 0) end_by_signal(stop_signal, run.console_lost);
  // Reports that never reached the console are a failure too.
  if (!console_works(&run)) status = 1;
  return status;
}

}  // namespace

void set_run_options(const CommandLine& line, Run* run) {
  run->options = &line;
  run->read_configs = line.code;
  if (run->read_configs) {
    run->cwd = working_directory();
    run->cwd_error = run->cwd.empty() ? errno : 0;
  }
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
  // Nothing after "--" (a hook's list of staged files, empty): nothing to
  // do, in every mode.
  if (line.end_of_options && line.masks.empty() && !line.from_stdin) {
    return 0;
  }
  ignore_console_and_size_signals();
  if (line.from_stdin) return run_filter(line);
  int status = run_masks(&line);
  // A file named -n among the names the shell expanded makes a dry run
  // that would otherwise read like a real one.
  if (line.dry_run && !line.check && !line.diff) {
    say_why("dry run", "nothing was changed");
  }
  return status;
}
