// The filter: "-" reads standard input in full and writes its rewrite (or
// its check, or its diff) to standard output, only once it has succeeded.
#ifndef ZANDROVE_APP_FILTER_H_
#define ZANDROVE_APP_FILTER_H_
#include "app/command_line.h"

// Runs `line` (whose from_stdin is set) on standard input and returns the
// exit status: 0 when the rewrite went out (or, in a check or a diff,
// nothing would change), 1 otherwise. Nothing reaches standard output
// unless all of it does.
int run_filter(const CommandLine& line);
#endif  // ZANDROVE_APP_FILTER_H_
