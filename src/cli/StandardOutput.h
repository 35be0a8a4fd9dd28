#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace lathewise
{
/** Standard output, written by a thread of its own so that a host that stops
    reading never holds up the job: a full pipe blocks that thread, while the
    job goes on queuing lines. Once a backlog has built up, the last queued
    progress line is replaced by the next progress line (only the newest
    position matters); any other line is kept, and lines leave in the order
    given.

    The one instance lives until the process ends and is never destroyed, so a
    thread still blocked in a write when the program exits neither keeps the
    process alive nor touches freed memory. */
class StandardOutput
{
public:
    static StandardOutput& instance();

    StandardOutput (const StandardOutput&) = delete;
    StandardOutput& operator= (const StandardOutput&) = delete;

    /** Queues text (whole lines) for standard output; never waits for the host. */
    void write (std::string text, bool isProgress);

    /** Waits until everything queued is written, however slowly the host
        reads. Once the run is cancelled it waits at most graceMs more and
        then gives up on the rest: false when lines were left unwritten. */
    bool drain (double graceMs);

private:
    StandardOutput() = default;

    struct Entry
    {
        std::string text;
        bool isProgress;
    };

    bool startThread();
    void writeQueued();
    static void* threadEntry (void* self);
    static void writeAll (const std::string& text);

    std::mutex lock;
    std::condition_variable changed;
    std::deque<Entry> queue;
    bool writing = false; // an entry taken from the queue is being written
    bool started = false;
    bool threadless = false; // no thread could be started: the caller writes
};
} // namespace lathewise
