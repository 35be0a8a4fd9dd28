#pragma once

#include <atomic>

namespace lathewise
{
/** Set by SIGINT, SIGTERM, SIGHUP and the other catchable signals that would
    end the process; never reset during a run; every long operation polls it. */
extern std::atomic<bool> cancelled;

/** The signal handler: one sequentially consistent store, nothing else. */
extern "C" void cancelHandler (int signal);

/** Installs cancelHandler for SIGTERM, SIGINT and the other terminating
    signals, and ignores SIGPIPE and SIGXFSZ. */
void installCancelHandlers();
} // namespace lathewise
