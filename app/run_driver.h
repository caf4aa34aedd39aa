// The run: the command line, the banner, the masks, and for every file they
// match the header and body stages from the input to its work file, then the
// name switch and one report line. Every line the tool prints, on standard
// output and standard error, is printed here. RunState carries from the
// first file of the run to the last.
#ifndef ZANDROVE_APP_RUN_DRIVER_H_
#define ZANDROVE_APP_RUN_DRIVER_H_
#include <string>
#include <vector>

constexpr char WORK_EXT[] = ".$$$";

struct FileNames {
  std::string dir_prefix;  // the mask up to and including its last "/"
  std::string stem;        // the found name up to its first "."
  std::string ext;         // the rest, from that "."; empty without one
  std::string in_path;     // dir_prefix + the found name
  std::string work_name;   // stem + WORK_EXT, in the mask's folder
  std::string work_path;   // dir_prefix + work_name
};

// Everything up to and including the last "/" of `mask`; empty without one.
std::string make_dir_prefix(const std::string& mask);
// The names of the file `found` in the folder `dir_prefix`. The split is at
// the first ".", so a.b.c and a.h share the work file a.$$$.
FileNames make_file_names(const std::string& dir_prefix,
                          const std::string& found);

// `text` with every byte below 32, and 127, shown as "?" (as ls -q shows
// names), so that a name can neither drive the terminal nor forge a line.
std::string shown_text(const std::string& text);

// Runs the tool on `argv` as main() gets it and returns the exit status:
// 0 when every matched file was rewritten (or none matched), 1 when a file
// or folder could not be, 2 on a usage error. Stopped by SIGINT, SIGTERM or
// SIGHUP, it ends by that signal and does not return.
int run(int argc, char** argv);
#endif  // ZANDROVE_APP_RUN_DRIVER_H_
