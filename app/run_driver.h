// The run: the command line, the banner, the masks, and for every file they
// match the header and body stages from the input to its work file, then the
// name switch and one report line. The report lines on standard output are
// printed here; the console (app/console.h) says the reasons. Run carries
// from the first file of the run to the last, and the filter
// (app/filter.h) rewrites standard input with the same pieces.
#ifndef ZANDROVE_APP_RUN_DRIVER_H_
#define ZANDROVE_APP_RUN_DRIVER_H_
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/masks.h"
#include "app/replace.h"
#include "platform/editorconfig.h"
#include "platform/folder.h"
#include "platform/spill.h"
#include "platform/sync_behind.h"
#include "rewrite/byte_stream.h"
#include "rewrite/code_rule.h"
#include "rewrite/compare.h"
#include "rewrite/reindent.h"
#include "rewrite/unified_diff.h"

struct Run {
  bool dry_run = false;
  bool code_rule = false;  // --code: the body stage that reads code
  bool per_file = false;   // --per-file: depth 0 at every file's start
  RunState state;
  // Each file's layout (app/layout.h): the options, and under --code the
  // file's .editorconfig, read by its full path from `cwd`.
  const CommandLine* options = nullptr;
  bool read_configs = false;
  std::string cwd;     // empty when it could not be read: then `cwd_error`
  int cwd_error = 0;
  EditorConfigs configs;
  CodeStyle style;     // the current file's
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
  std::string header;       // a rewrite's header block on its way to compare
  // The folders the batch's files are in, open until it is committed.
  std::vector<std::shared_ptr<Folder>> held;
  std::size_t descriptor_room = 0;
  // Names of a file with several that this run replaced (or, dry, would
  // have): a later name of it no longer shares its text with them.
  std::map<std::pair<dev_t, ino_t>, nlink_t> names_replaced;
  // Syncs a large work file's data while it is being written.
  SyncBehind behind;
};

// Where one rewrite goes; a real run, a dry run, a check, a diff and a kept
// file differ in this alone. With none set, nowhere.
struct Destination {
  int work_fd = -1;             // a work file (in a dry run, an unnamed one)
  Comparer* compare = nullptr;  // compared with run->original, which reads
                                // the input again from its start
  DiffWriter* diff = nullptr;   // with `compare`: the lines that change
  Spill* hold = nullptr;        // held for standard output
};

// The body rule, its options and what becomes of a rewrite, the same for
// files and standard input. `line` must outlive `run`.
void set_run_options(const CommandLine& line, Run* run);

// Sets the layout of the file `name` in the folder `dir` (named as the user
// named it, "" or ending in "/") for its rewrite: the columns per level,
// with the depth carried over in levels, and the code style. Returns false
// with `error` set when its settings cannot be read.
bool set_file_layout(Run* run, const std::string& dir, const std::string& name,
                     ConfigError* error);

// Says why settings cannot be read on standard error, a malformed
// .editorconfig with its line.
void say_config_error(const ConfigError& error);

// Whether the console still takes what is printed; says why when not, and
// then marks the console lost and the run failed.
bool console_works(Run* run);

// The header and body stages from run->in (opened by the caller at its
// first byte) to `to`. Hands back control between lines every output
// buffer, to start writeback and to notice a stop.
BodyEnd rewrite_file(Run* run, const Destination& to, const FileNames& names);

// Writes a file's diff held in run->diff_writer: its labels, then its
// hunks. Returns false, after saying why, when it cannot.
bool print_diff(Run* run, const std::string& path, const timespec& mtime);

// Why a rewrite stopped at an over-long line, as standard error says it.
std::string long_line_why(const InStream& in);

// Runs the tool on `argv` as main() gets it and returns the exit status:
// 0 when every matched file was rewritten (or none matched), 1 when a file
// or folder could not be, 2 on a usage error. Stopped by SIGINT, SIGTERM or
// SIGHUP, it ends by that signal and does not return.
int run(int argc, char** argv);
#endif  // ZANDROVE_APP_RUN_DRIVER_H_
