// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QObject>

#include <functional>

// Requests from outside to end the program: SIGTERM, SIGINT and SIGHUP on Unix. Once they are
// caught, a signal no longer ends the process where it stands, with the transmitter still
// claimed: it is a request, which the program answers by closing its window as the close
// button does, and it then ends the usual way, the transmitter given back, with exit code 0.
// A request is no OK: a box open at that moment is closed and tells its caller so.
namespace Termination {

// Catches the signals for the rest of the process; later calls do nothing. Until it has run a
// signal ends the process at once, so the earlier the better: first thing in main().
void CatchSignals();

// A request has come since the signals were caught (or since Forget()). Any thread.
bool Requested();

// Calls answer once, on context's thread, when a request comes while context lives, or soon
// (through the event loop) when one came already. On the application's thread only.
void OnRequest(QObject *context, std::function<void()> answer);

// Forgets the requests so far, once the program has answered them by ending its run: a later
// request is a new one (for a process that runs a window again, as the tests do).
void Forget();

} // namespace Termination
