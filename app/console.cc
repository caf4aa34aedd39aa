#include "app/console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/spill.h"

volatile std::sig_atomic_t stop_signal = 0;

namespace {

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

// Whether standard output was closed when the tool started (it is held by
// /dev/null since), so that nothing printed there could be seen.
bool stdout_was_closed = false;
bool stdin_closed = false;
// The files behind standard output and error, which the run must not
// rewrite under itself; st_nlink 0 where there is none.
struct stat console_files[2] = {};

}  // namespace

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

// Gives every closed standard descriptor to /dev/null, so that no file the
// tool opens can become its standard input, output or error.
void hold_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDIN_FILENO) stdin_closed = true;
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

std::string temporary_file_name() {
  return "temporary file in " + spill_folder();
}

bool stdin_was_closed() { return stdin_closed; }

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

// `text` as shown_text shows it, with what is printable decided by the
// locale (`by_locale`) or by UTF-8 alone.
std::string shown_as(const std::string& text, bool by_locale) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t size = text.size();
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

}  // namespace

std::string shown_text(const std::string& text) {
  // What the terminal prints is kept; each byte or character it would not
  // print becomes one "?", as ls -q shows names. A locale with multibyte
  // characters says what is printable; the C locale has none, so there the
  // bytes are read as UTF-8.
  return shown_as(text, MB_CUR_MAX > 1);
}

std::string header_text(const std::string& text) {
  return shown_as(text, false);
}
