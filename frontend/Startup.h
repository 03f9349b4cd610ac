// quarvel's start-up: card image, session launch, network and debugger options, trace domains,
// console; then the main loop.
#pragma once

#include <memory>

#include "frontend/FrontendContext.h"
#include "frontend/FrontendOptions.h"

class GdbStub;

// Everything before the window: false when the launch failed (the program then ends with
// status 1). Nothing else in start-up ends the program. `gdbStub` receives the stub, listening
// when --listen was given; the caller keeps it for the whole run.
bool StartSession(const FrontendOptions& options, std::unique_ptr<GdbStub>& gdbStub);

// Registers the console commands, queues the script and starts the console thread; false when
// the thread could not be started (said in one line).
bool StartConsole(const FrontendOptions& options);

// The whole run; returns the program's exit status.
int RunFrontend(const FrontendOptions& options);
