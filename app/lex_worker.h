// A second thread for the rule that reads code: while the stage writes the
// first part of a bufferful of a big file, the worker lexes the lines of
// the rest (rewrite/code_rule.h, CodeAhead), so that on a machine with two
// cores most lines are lexed two at a time. The stage takes the lines lexed
// ahead only where its own lexer would have started them the same way, so
// the output is the same with or without the worker.
#ifndef ZANDROVE_APP_LEX_WORKER_H_
#define ZANDROVE_APP_LEX_WORKER_H_
#include <pthread.h>

#include <cstddef>
#include <memory>

#include "rewrite/byte_stream.h"
#include "rewrite/code_rule.h"

// A bufferful with fewer bytes left than this is lexed by the stage alone.
constexpr std::size_t AHEAD_MIN_BYTES = 48 * 1024;

struct LexWorker {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t wake = PTHREAD_COND_INITIALIZER;  // a job, or the end
  pthread_cond_t done = PTHREAD_COND_INITIALIZER;  // the job is lexed
  const unsigned char* bytes = nullptr;  // the job: lex_ahead's arguments
  std::size_t size = 0;
  bool busy = false;  // a job is given and not yet lexed
  bool quit = false;
  bool running = false;  // `thread` was made
  pthread_t thread{};
  CodeAhead lines;  // what the jobs fill
  // Ends the thread, after the job it is lexing.
  ~LexWorker();
};

// A worker with its thread running, or null where it would not pay (the
// process may run on one core only) or the thread cannot be made. The
// thread takes no signals: they reach the main thread, as before.
std::unique_ptr<LexWorker> start_lex_worker();

// Before a call of the stage: when no lines are lexed ahead and `in` holds
// enough bytes past its position, gives the worker the whole lines of the
// latter part of them and points `file` at its lines.
void plan_ahead(LexWorker* worker, const InStream& in, CodeFile* file);

// After a call of the stage: when it stopped where the lines lexed ahead
// start, or is done with the body (`body_done`), waits for the worker.
void finish_ahead(LexWorker* worker, const InStream& in, bool body_done);
#endif  // ZANDROVE_APP_LEX_WORKER_H_
