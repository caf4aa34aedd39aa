// How a project says its files are indented, in the .editorconfig files of
// a file's folder and of every folder above it, as libeditorconfig reads
// them (every such file up to the file system's root, a closer one taking
// precedence, `root = true` dropping what the ones above it said). The
// library is given a file's full path and reads by path; the rewrite itself
// never goes through that path.
//
// The library reads and matches every .editorconfig above a file again for
// each file it is asked about, which costs far more than rewriting a small
// file. So the files are read here too, once per folder on the walk, to
// learn whether there are any (none: nothing to ask) and the patterns of
// their sections. Where every pattern is one this module can match itself
// (no "/", no "**", no {n..m}, no escapes), two names that the same
// sections match get the same settings, and the library is asked once for
// each such set of sections.
#ifndef ZANDROVE_PLATFORM_EDITORCONFIG_H_
#define ZANDROVE_PLATFORM_EDITORCONFIG_H_
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

enum class IndentStyle : unsigned char { kUnset, kSpace, kTab };
enum class CaseLabelsSetting : unsigned char { kUnset, kSwitch, kInside };

// What the .editorconfig files say for one file. A value that is missing,
// "unset" or not one the key takes (a width outside 0..16 for indent_size
// and zandrove_continuation_indent, 1..16 for tab_width) is left unset, as
// editors ignore such values.
struct EditorSettings {
  IndentStyle indent_style = IndentStyle::kUnset;
  int indent_size = -1;  // columns per level; -1 unset
  bool indent_size_tab = false;  // indent_size = tab, and no tab_width given
  int tab_width = -1;    // columns of a tab; -1 unset
  CaseLabelsSetting case_labels = CaseLabelsSetting::kUnset;  // the key
                                         // zandrove_case_labels
  int continuation_indent = -1;  // zandrove_continuation_indent, columns
                                 // (0..16); -1 unset
  bool operator==(const EditorSettings&) const = default;
};

// A malformed .editorconfig: its full path, and the line the library
// stopped at (0 when the library failed otherwise, as `why` says).
struct ConfigError {
  std::string file;
  int line = 0;
  std::string why;
};

// The section patterns of one .editorconfig, as far as they are known.
struct ConfigFile {
  std::string folder;  // full path, ending in "/"
  bool exists = false;
  bool regular = true;  // a file or a folder (which reads as empty); the
                        // library would wait for ever on a fifo
  bool root = false;    // it says root = true before its first section
  bool simple = true;   // every pattern is one that match_section knows
  bool checked = false;  // the library read it without an error
  std::vector<std::vector<std::string>> sections;  // each one's alternatives
};

struct EditorHandle;  // the library's handle, made on first use

// What the reading keeps from one file to the next.
struct EditorConfigs {
  std::shared_ptr<EditorHandle> handle;
  // The folders from the root down to the last one asked about, each with
  // its .editorconfig.
  std::vector<ConfigFile> chain;
  // Settings the library gave, by the deepest folder with an .editorconfig
  // and which sections of the chain matched the name.
  std::map<std::pair<std::string, std::vector<bool>>, EditorSettings> known;
  std::int64_t asked = 0;  // calls of the library, for tests
};

// `path` made absolute from `cwd` (itself absolute) with "." and empty
// components dropped, ending in "/" when `folder` is set. A ".." is the
// folder above the one the system finds before it, as opening the path
// takes it (through a link, the link's target's parent); where nothing is
// found there, it takes the component before it.
std::string full_path(const std::string& cwd, const std::string& path,
                      bool folder);

// The working directory, or an empty string with errno set.
std::string working_directory();

// Whether the name `name` (no "/") matches the alternatives of a section
// that match_section knows, byte by byte as the library matches them.
bool match_section(const std::vector<std::string>& alternatives,
                   const std::string& name);

// The alternatives of the section pattern `pattern` when it is simple:
// bytes, "*", "?", classes of letters, digits, "." "_" "+" and ranges
// ("[ch]", "[!a-z]"), and one level of braces with a comma ("{c,h}").
// Empty when it is not.
std::vector<std::string> simple_section(const std::string& pattern);

// Checks the .editorconfig files that apply in the folder `folder` (a full
// path ending in "/"), each once a run. Returns false with `error` set when
// one of them is malformed.
bool editorconfig_check(EditorConfigs* configs, const std::string& folder,
                        ConfigError* error);

// The settings for the file `name` in the folder `folder` (a full path
// ending in "/"). Returns false with `error` set when an .editorconfig that
// applies is malformed.
bool editorconfig_settings(EditorConfigs* configs, const std::string& folder,
                           const std::string& name, EditorSettings* settings,
                           ConfigError* error);
#endif  // ZANDROVE_PLATFORM_EDITORCONFIG_H_
