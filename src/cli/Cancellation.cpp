#include "Cancellation.h"

#include <csignal>

namespace lathewise
{
std::atomic<bool> cancelled{false};

extern "C" void cancelHandler (int)
{
    cancelled.store (true);
}

void installCancelHandlers()
{
    std::signal (SIGTERM, cancelHandler);
    std::signal (SIGINT, cancelHandler);
    // A closed terminal is a request to stop like any other. The remaining
    // signals whose default would end the process outright would leave a
    // partial master in a hidden temporary file that no later run removes;
    // caught, they stop the job at its next check, which removes its files.
    for (int signal : {SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU})
        std::signal (signal, cancelHandler);
    // Writing a line to a host that closed its end must fail quietly rather than
    // kill the process between writing a temporary file and moving it into place.
    std::signal (SIGPIPE, SIG_IGN);
    // A file-size limit must fail the write (and so the export, cleanly)
    // instead of killing the process with temporary files on disk.
    std::signal (SIGXFSZ, SIG_IGN);
}
} // namespace lathewise
