#include "Cancellation.h"

#include <csignal>

namespace lathewise
{
std::atomic<bool> cancelled { false };

extern "C" void cancelHandler (int)
{
    cancelled.store (true);
}

void installCancelHandlers()
{
    std::signal (SIGTERM, cancelHandler);
    std::signal (SIGINT, cancelHandler);
    // Writing a line to a host that closed its end must fail quietly rather than
    // kill the process between writing a temporary file and moving it into place.
    std::signal (SIGPIPE, SIG_IGN);
    // A file-size limit must fail the write (and so the export, cleanly)
    // instead of killing the process with temporary files on disk.
    std::signal (SIGXFSZ, SIG_IGN);
}
}
