// The process's standard streams made safe whatever it was started with: closed, a pipe nobody reads, a
// terminal stopped by Ctrl-S.
//
// `openStandardStreams` opens each of fds 0-2 that is closed on /dev/null (0 for reading, 1 and 2 for
// writing). Until then the next file the process opens takes the lowest free number, and the first of 0-2
// taken would be read or written as a standard stream: a lock file as stdin, the quit signals' self-pipe as
// stdout and stderr, where a library's first warning reads back as a signal.
//
// `relayStandardOutput` puts fds 1 and 2, where they could block a writer (a pipe, a socket, a terminal),
// on a pipe of this process's own whose write end never blocks, and a thread hands what arrives there on to
// the original output, blocking there in its place. When that output takes nothing (a full pipe nobody
// reads, a stopped terminal), the relay's pipe fills and further writes fail at once with EAGAIN (dropped
// by stdio, Qt's message output and every library writing to fd 2 alike): no thread of the process waits on
// its output. A write up to PIPE_BUF is dropped whole or passed whole, never torn. fds 1 and 2 on one output
// (`2>&1`, one terminal) share one relay, so their order is kept. O_NONBLOCK is set only on the relay's own
// write end: the original output's open file description, shared with the shell that started us, is left
// as it is. Regular files and /dev/null are written directly (they never block).
// A child started with fds 1 and 2 inherited would get the non-blocking write end: `Process` gives every
// child pipes of its own, and nothing else here starts one.
//
// `finishStandardOutput` flushes stdio and waits until the relay has handed on everything written (or its
// output took nothing for 2 s), then leaves fds 1 and 2 on /dev/null. It runs at `exit` by itself; call it
// before ending the process another way (`_Exit`, a signal's default action). `finishStandardOutputWithin`
// waits `seconds` at most, and not at all when another thread is already handing the output on: for an end
// that must come by a time (the quit's bound), whatever the reader does.
//
// Call both first in `main`, before anything opens a file or writes. Thread-safe; the relay is installed once.
#pragma once

namespace tavik::platform {

void openStandardStreams();
void relayStandardOutput();
void finishStandardOutput();
void finishStandardOutputWithin(double seconds);

}  // namespace tavik::platform
