#include "app/run_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/replace.h"
#include "rewrite/byte_stream.h"
#include "rewrite/header_block.h"
#include "rewrite/reindent.h"

static const char kBanner[] =
    "\nZandrove  ver. 1.2\n"
    "Re-indents C-family source files in place. Free software.\n";
static const char kPrompt[] = "file mask (e.g. *.java) : ";
static const char kUsage[] =
    "Usage: zandrove 'MASK'\n"
    "       zandrove            (asks for the mask)\n"
    "       zandrove --help | --version\n"
    "\n"
    "Re-indents every regular file that MASK matches, in place. MASK is a\n"
    "folder part taken as written, then a wildcard pattern (*, ?, [...]),\n"
    "for example 'src/*.c'. Quote it so that the shell leaves it alone.\n"
    "\n"
    "Each file gets a fresh three-line header block naming it and stamping\n"
    "the date; a block from an earlier run is replaced. Each line's leading\n"
    "spaces and tabs become 3 spaces per level of open braces; lines that\n"
    "start with # go to the left margin. No other byte changes. The file is\n"
    "written to a work file STEM.$$$ beside it, synced to disk and renamed\n"
    "over the original; read-only files are left as they are.\n"
    "\n"
    "Exit status: 0 when every matched file was rewritten or none matched,\n"
    "1 on any error.\n"
    "\n"
    "Example: zandrove 'src/*.java'\n";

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
  names.work_path = dir_prefix + names.stem + WORK_EXT;
  return names;
}

int find_file(SearchState* state, const std::string& mask, std::string* name) {
  int failed = state->returned == 0 ? dir_find_first(mask, &state->search, name)
                                    : dir_find_next(&state->search, name);
  if (failed != 0) {
    name->clear();
    dir_find_close(&state->search);
    return 0;
  }
  ++state->returned;
  return 1;
}

// One word as scanf's "%s" reads it: blanks skipped, then up to the next one.
static bool read_word(std::FILE* in, std::string* word) {
  int c;
  while ((c = std::getc(in)) != EOF && std::isspace(c)) {
  }
  for (; c != EOF && !std::isspace(c); c = std::getc(in)) {
    word->push_back(static_cast<char>(c));
  }
  return !word->empty();
}

// A stop in the middle of the run: the files finished before this one are
// replaced and reported first, so the console reads as if each had been
// replaced as soon as it was done.
static int stop_run(Batch* batch, const std::string& shown,
                    const std::string& message) {
  if (commit_batch(batch)) {
    std::printf("%s: %s\n\n", shown.c_str(), message.c_str());
  }
  return 1;
}

static int rewrite_files(const std::string& mask, RunState* state) {
  // Both stream buffers are reused for every file of the run.
  auto in = std::make_unique<InStream>();
  auto out = std::make_unique<OutStream>();
  Batch batch;
  batch.max_files = batch_file_limit();
  SearchState search;
  std::string found;
  std::string dir_prefix = make_dir_prefix(mask);
  while (find_file(&search, mask, &found) == 1) {
    FileNames names = make_file_names(dir_prefix, found);
    std::string shown = names.stem + names.ext;
    // Same-stem files share a work file, which must be renamed before reuse.
    if (batch_holds(batch, names.work_path) && !commit_batch(&batch)) return 1;

    UniqueFd input(open(names.in_path.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat in_stat;
    if (input.fd < 0 || fstat(input.fd, &in_stat) != 0 ||
        !S_ISREG(in_stat.st_mode)) {
      return stop_run(&batch, shown, "File open error : " + names.in_path);
    }
    // A file named like its own work file would be emptied by opening it.
    UniqueFd work(names.work_path == names.in_path
                      ? -1
                      : open_work_file(names.work_path));
    if (work.fd < 0) {
      return stop_run(&batch, shown, "File open error : " + names.work_path);
    }

    open_input_fd(in.get(), input.fd);
    open_output_fd(out.get(), work.fd);
    write_header(in.get(), out.get(), names.stem, names.ext);
    BodyEnd end = rewrite_body(in.get(), out.get(), state);
    if (end == BodyEnd::kLineTooLong) {
      // The lines written so far stay in the work file; the input is intact.
      flush_output(out.get());
      return stop_run(&batch, shown, "Line termination not found ");
    }
    if (end == BodyEnd::kWriteFailed || !flush_output(out.get())) {
      unlink(names.work_path.c_str());
      return stop_run(&batch, shown, "File write error : " + names.work_path);
    }

    batch.bytes += out->written;
    batch.files.push_back(PendingFile{
        std::move(work), shown, names.in_path, names.work_path, in_stat,
        state->statement_count, !is_read_only(in_stat.st_mode)});
    if ((batch.files.size() >= batch.max_files || batch.bytes >= BATCH_BYTES) &&
        !commit_batch(&batch)) {
      return 1;
    }
  }
  if (!commit_batch(&batch)) return 1;
  std::printf("\n");
  return batch.replace_failed ? 1 : 0;
}

int run(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("zandrove 1.2");
    return 0;
  }
  std::fputs(kBanner, stdout);
  RunState state;
  std::string mask;
  if (argc == 2) {
    mask = argv[1];
  } else {
    std::fputs(kPrompt, stdout);
    std::fflush(stdout);
    if (!read_word(stdin, &mask)) {
      std::printf("\nNo file mask given\n\n");
      return 1;
    }
  }
  std::printf("\n");
  int status = rewrite_files(mask, &state);
  // Reports that never reached the console are a failure too.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) status = 1;
  return status;
}
