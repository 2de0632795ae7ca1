#pragma once
// An orderly end when the system asks the program to end (SIGTERM, or SIGINT from a terminal).
//
// The first request is only recorded: long work sees it at its next stop check and ends as if the
// user had pressed "Stop", the window closes as if the user had closed it (saving what it keeps),
// and a batch run ends with its notification. A second request ends the program at once, as the
// signal's default action would.
#include <QObject>
#include <functional>

namespace pkq {

// Installs the handlers (once; later calls do nothing).
void installTerminationHandler();

// Whether a termination was requested since the handlers were installed. Safe to call from any
// thread and from stop checks in tight loops.
bool terminationRequested();

// Calls onRequest from the event loop of context's thread when a termination is requested (at
// once when it already was). Installs the handlers when needed.
void whenTerminationRequested(QObject *context, std::function<void()> onRequest);

} // namespace pkq
