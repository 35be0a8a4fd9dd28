/*
 * Starts the binary with fork and exec, reads its standard output through a pipe and turns the
 * wait status into an Outcome. The overloads and runRequest() all end in the run() that takes
 * Options: it prepares the arguments, forks, reads line by line and then reaps the child through
 * waitFor(). One deadline covers both reading and waiting, and a child that outlives it is killed.
 * With a stalledHost the order is reversed: the child is reaped first and the pipe is read
 * afterwards.
 */
#include "ProcessRunner.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace lathewise::test
{
namespace
{
/** Waits for the child until the deadline, then kills it. */
int waitFor (pid_t pid, double deadlineMs)
{
    int status = 0;
    // waitpid() has no timeout of its own, so the child is polled without blocking, with a 2 ms
    // sleep between attempts.
    for (;;)
    {
        const auto done = ::waitpid (pid, &status, WNOHANG);
        if (done == pid || done < 0)
            return status;
        // SIGKILL cannot be caught, so a blocking wait may follow it; that wait also reaps the
        // child and fetches the status that shows the signal.
        if (juce::Time::getMillisecondCounterHiRes() > deadlineMs)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            return status;
        }
        ::usleep (2000);
    }
}
} // namespace

juce::File ProcessRunner::binary()
{
    return juce::File (LATHEWISE_BINARY);
}

ProcessRunner::Outcome ProcessRunner::run (const juce::StringArray& arguments, LineWatcher watcher, double timeoutSec)
{
    Options options;
    options.timeoutSec = timeoutSec;
    return run (arguments, std::move (watcher), options);
}

ProcessRunner::Outcome ProcessRunner::run (const juce::StringArray& arguments, LineWatcher watcher,
                                           const Options& options)
{
    // Close-on-exec keeps children started by other threads from inheriting the writing end, which
    // would hold back end-of-file here. The copy that dup2() makes on standard output does not
    // carry the flag and survives the exec.
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return {};
    if (options.outputPipeBytes > 0)
        ::fcntl (fds[0], F_SETPIPE_SZ, options.outputPipeBytes);

    // The strings are built before the fork because allocating is not async-signal-safe. All of
    // them are in place before argv takes pointers into them: a later push_back could move the
    // strings and leave those pointers dangling.
    std::vector<std::string> storage{binary().getFullPathName().toStdString()};
    for (const auto& a : arguments)
        storage.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    // execv() finds the end of the arguments by this null pointer.
    argv.push_back (nullptr);

    const auto errorPath = options.standardErrorFile.getFullPathName().toStdString();
    const bool redirectErrors = ! errorPath.empty();

    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // Only async-signal-safe calls between fork and exec: the tests start
        // children from several threads at once.
        if (options.startWithStandardStreamsClosed)
        {
            ::close (STDIN_FILENO);
            ::close (STDOUT_FILENO);
        }
        else
        {
            ::dup2 (fds[1], STDOUT_FILENO);
        }
        if (redirectErrors)
        {
            const int errors = ::open (errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (errors >= 0)
                ::dup2 (errors, STDERR_FILENO);
        }
        // Zero is a real limit here, so only a negative value leaves the inherited one. Set in the
        // child, the limit survives the exec and does not touch the test process.
        if (options.fileSizeLimitBytes >= 0)
        {
            const rlimit limit{static_cast<rlim_t> (options.fileSizeLimitBytes),
                               static_cast<rlim_t> (options.fileSizeLimitBytes)};
            ::setrlimit (RLIMIT_FSIZE, &limit);
        }
        if (options.addressSpaceLimitBytes >= 0)
        {
            const rlimit limit{static_cast<rlim_t> (options.addressSpaceLimitBytes),
                               static_cast<rlim_t> (options.addressSpaceLimitBytes)};
            ::setrlimit (RLIMIT_AS, &limit);
        }
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }
    ::close (fds[1]);

    Outcome outcome;
    std::string pending;
    // Time spent reading, in the watcher or in the pauses counts too: after 290 s of reading with
    // a 300 s timeout, the final wait has 10 s left.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + options.timeoutSec * 1000.0;
    // A count of 0 skips the loop, so the reading end is closed before anything is read from it.
    bool reading = options.closeOutputAfterLines != 0;
    int stalledStatus = 0;
    if (options.stalledHost)
    {
        options.stalledHost (pid, fds[0]);
        stalledStatus = waitFor (pid, deadline);
        outcome.endedMs = juce::Time::getMillisecondCounterHiRes();
    }
    while (reading)
    {
        pollfd p{fds[0], POLLIN, 0};
        const auto remaining = deadline - juce::Time::getMillisecondCounterHiRes();
        if (remaining <= 0)
        {
            ::kill (pid, SIGKILL);
            break;
        }
        // Waiting at most a second at a time brings the loop back to the deadline check; a timeout
        // and an interrupted poll both simply go round again.
        if (::poll (&p, 1, static_cast<int> (juce::jmin (remaining, 1000.0))) <= 0)
            continue;
        char chunk[4096];
        const auto n = ::read (fds[0], chunk, sizeof (chunk));
        if (n <= 0)
            break;
        // A chunk may end inside a line or hold several, so the unfinished rest stays in pending
        // until its newline arrives. Splitting at the newline before decoding also keeps UTF-8
        // characters whole across reads.
        pending.append (chunk, static_cast<size_t> (n));
        for (auto eol = pending.find ('\n'); eol != std::string::npos; eol = pending.find ('\n'))
        {
            const auto line = juce::String::fromUTF8 (pending.data(), static_cast<int> (eol));
            pending.erase (0, eol + 1);
            outcome.lines.add (line);
            if (watcher)
                watcher (line, pid);
            if (options.pauseMsPerLine > 0.0)
                juce::Thread::sleep (juce::roundToInt (options.pauseMsPerLine));
            if (options.closeOutputAfterLines > 0 && outcome.lines.size() >= options.closeOutputAfterLines)
            {
                // Ends the outer loop as well; further lines already in pending are dropped.
                reading = false;
                break;
            }
        }
    }
    ::close (fds[0]);

    // A stalled child was reaped before the reading, and its status can be collected only once.
    const int status = options.stalledHost ? stalledStatus : waitFor (pid, deadline);
    if (! options.stalledHost)
        outcome.endedMs = juce::Time::getMillisecondCounterHiRes();
    // Exit code 2 gives exitCode 2 and signal 0; a kill at the deadline gives exitCode -1 and
    // signal 9.
    outcome.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    outcome.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    return outcome;
}

ProcessRunner::Outcome ProcessRunner::runRequest (const juce::File& folder, const juce::var& request,
                                                  LineWatcher watcher)
{
    return runRequest (folder, request, std::move (watcher), Options());
}

ProcessRunner::Outcome ProcessRunner::runRequest (const juce::File& folder, const juce::var& request,
                                                  LineWatcher watcher, const Options& options)
{
    // A fresh name for each call lets several requests share a folder without overwriting one
    // another.
    const auto file = folder.getNonexistentChildFile ("request", ".json");
    file.replaceWithText (juce::JSON::toString (request));
    return run ({file.getFullPathName()}, std::move (watcher), options);
}
} // namespace lathewise::test
