// The console: the standard descriptors as the tool found them, the stop
// signals, how names are shown, and the reasons on standard error.
#ifndef ZANDROVE_APP_CONSOLE_H_
#define ZANDROVE_APP_CONSOLE_H_
#include <sys/stat.h>

#include <csignal>
#include <string>

// A stop asked for by SIGINT, SIGTERM or SIGHUP: the signal's number; 0
// until one comes.
extern volatile std::sig_atomic_t stop_signal;

// Gives every closed standard descriptor to /dev/null, so that no file the
// tool opens can become its standard input, output or error, and notes the
// files behind standard output and error. Called first of all.
void hold_standard_descriptors();

// Whether standard input was closed when the tool started (it is held by
// /dev/null since).
bool stdin_was_closed();

// Whether `input` is the file behind the tool's standard output or error.
bool is_console_file(const struct stat& input);

// A closed console and a file-size limit are errors to report, not deaths.
void ignore_console_and_size_signals();

// From the first file on, SIGINT, SIGTERM and SIGHUP only ask for a stop
// (stop_signal), which the run notices between lines and files. A call
// blocked when one comes is not restarted, and a console that takes
// nothing is given up a moment after the stop.
void catch_stop_signals();

// Ends the process by `sig`, so that the caller sees how it ended; the
// console is flushed first unless it was lost.
void end_by_signal(int sig, bool console_lost);

// Hands what was printed to standard output; says why on standard error
// when it cannot (unless a stop cut the write short).
bool flush_console();

// The reason behind a console line, on standard error: "zandrove: NAME:
// WHY", after what is waiting on standard output.
void say_why(const std::string& name, const std::string& why);

// How a reason names the unnamed files that hold bytes for later
// (platform/spill.h): "temporary file in /tmp".
std::string temporary_file_name();

// `text` with every byte below 32, and 127, shown as "?" (as ls -q shows
// names), so that a name can neither drive the terminal nor forge a line.
std::string shown_text(const std::string& text);

// `text` as a header names a file: as shown_text shows it in the C locale
// (printable UTF-8 kept, anything else "?"), whatever the locale, so that a
// file rewritten under one locale is unchanged under another.
std::string header_text(const std::string& text);
#endif  // ZANDROVE_APP_CONSOLE_H_
