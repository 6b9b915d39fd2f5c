// The console of a remote terminal session: whether there is one, raw
// mode with a restore that runs on every way out (signals that end the
// process included), the window's size and its changes.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <utility>

#include "base/context.h"
#include "base/queue.h"
#include "base/result.h"

namespace vesk::os {

// Standard input and standard output are both terminals.
bool ConsoleIsTerminal();

// Columns and rows of standard output's window, when both are known and
// positive.
std::optional<std::pair<int, int>> ConsoleSize();

// Puts standard input's terminal into raw mode: keys arrive one by one,
// unechoed, with Ctrl-C and Ctrl-D as plain bytes. The returned action sets
// the saved mode back; it may be called more than once and from any thread.
// While the mode is raw, SIGTERM and SIGHUP first restore the saved mode
// (inside the handler, with async-signal-safe calls only) and then take
// their earlier course. On failure the mode is unchanged.
Result<std::function<void()>> MakeConsoleRaw();

// A change of the console window's size.
struct Resize {};
using ResizeQueue = std::shared_ptr<Queue<Resize>>;

// The window-size changes (SIGWINCH) from now until ctx ends, when the
// queue closes. At most one event waits: changes that come while one is
// waiting are folded into it.
ResizeQueue ConsoleResizes(const Context& ctx);

// Reads standard input once: what that read delivered (at most buf's
// size), or 0 at the end of the input. A stop request ends the wait with
// errInputStopped, so that a task blocked here can be joined.
Result<size_t> ReadConsoleInput(std::stop_token stop, std::span<char> buf);
inline const Error errInputStopped = Error::New("reading standard input was stopped");

// The system's handle of an open file: a descriptor, or a HANDLE on Windows.
using NativeHandle = std::intptr_t;

// A handle of its own on standard input's console, for an event loop to
// wait on until the console has input (a descriptor that polls readable; a
// console HANDLE, which is signalled): so that a key is read, and sent on,
// by the thread that runs the loop. It is a duplicate, which its holder
// closes; closing it leaves standard input open. For a console only: a
// pipe cannot be waited on like this everywhere.
Result<NativeHandle> DuplicateConsoleInput();

// Reads what standard input's console holds now, at most buf's size,
// without waiting: the bytes, 0 at the end of the input, or
// errInputWouldBlock when there is nothing after all (a wait may end for
// input that yields no bytes, such as a key's release on Windows).
Result<size_t> ReadConsoleInputNow(std::span<char> buf);
inline const Error errInputWouldBlock = Error::New("no console input is waiting");

}  // namespace vesk::os
