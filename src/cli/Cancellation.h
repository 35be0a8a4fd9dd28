#pragma once

#include <atomic>

namespace lathewise
{
/** Set by SIGINT/SIGTERM, never reset during a run; every long operation polls it. */
extern std::atomic<bool> cancelled;

/** The signal handler: one sequentially consistent store, nothing else. */
extern "C" void cancelHandler (int signal);

/** Installs cancelHandler for SIGTERM then SIGINT, and ignores SIGPIPE. */
void installCancelHandlers();
}
