#include "StandardOutput.h"

#include "Cancellation.h"

#include <cerrno>
#include <chrono>
#include <pthread.h>
#include <unistd.h>

namespace lathewise
{
namespace
{
/** The writer's stack (bytes): it only copies lines into a pipe, and a small
    one still starts under a tight address-space limit. */
constexpr size_t kWriterStackBytes = 256 * 1024;
/** Lines waiting for the host before progress lines start to replace each
    other: a host that reads, however busy the machine, gets every line; one
    that has stopped costs the job no more than this many lines of memory. */
constexpr size_t kBacklogBeforeCoalescing = 64;
/** How often a drain looks at the cancel flag (ms). */
constexpr int kDrainPollMs = 10;
} // namespace

StandardOutput& StandardOutput::instance()
{
    // Deliberately never destroyed (see the class comment).
    static auto* output = new StandardOutput();
    return *output;
}

void StandardOutput::write (std::string text, bool isProgress)
{
    std::unique_lock<std::mutex> hold (lock);
    if (! started)
    {
        started = true;
        threadless = ! startThread();
    }
    if (threadless)
    {
        // Without a thread the job writes as it always could, waiting on the host.
        hold.unlock();
        writeAll (text);
        return;
    }
    if (isProgress && queue.size() >= kBacklogBeforeCoalescing && queue.back().isProgress)
        queue.back().text = std::move (text);
    else
        queue.push_back ({std::move (text), isProgress});
    changed.notify_all();
}

bool StandardOutput::drain (double graceMs)
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> hold (lock);
    Clock::time_point giveUpAt{};
    bool counting = false;
    while (! queue.empty() || writing)
    {
        if (cancelled.load())
        {
            const auto now = Clock::now();
            if (! counting)
                giveUpAt =
                    now
                    + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double, std::milli> (graceMs));
            else if (now >= giveUpAt)
                return false;
            counting = true;
        }
        changed.wait_for (hold, std::chrono::milliseconds (kDrainPollMs));
    }
    return true;
}

bool StandardOutput::startThread()
{
    pthread_attr_t attributes;
    if (::pthread_attr_init (&attributes) != 0)
        return false;
    pthread_t thread;
    const bool ok = ::pthread_attr_setstacksize (&attributes, kWriterStackBytes) == 0
                    && ::pthread_attr_setdetachstate (&attributes, PTHREAD_CREATE_DETACHED) == 0
                    && ::pthread_create (&thread, &attributes, &StandardOutput::threadEntry, this) == 0;
    ::pthread_attr_destroy (&attributes);
    return ok;
}

void* StandardOutput::threadEntry (void* self)
{
    static_cast<StandardOutput*> (self)->writeQueued();
    return nullptr;
}

void StandardOutput::writeQueued()
{
    std::unique_lock<std::mutex> hold (lock);
    for (;;)
    {
        changed.wait (hold, [this] { return ! queue.empty(); });
        auto entry = std::move (queue.front());
        queue.pop_front();
        writing = true;
        hold.unlock();
        writeAll (entry.text);
        hold.lock();
        writing = false;
        changed.notify_all();
    }
}

void StandardOutput::writeAll (const std::string& text)
{
    // A host that has gone away (closed pipe) must not stop the job halfway:
    // SIGPIPE is ignored at start-up, so a failed write simply drops the rest.
    size_t done = 0;
    while (done < text.size())
    {
        const auto n = ::write (STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<size_t> (n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}
} // namespace lathewise
