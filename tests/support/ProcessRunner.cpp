#include "ProcessRunner.h"

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace lathewise::test
{
juce::File ProcessRunner::binary()
{
    return juce::File (LATHEWISE_BINARY);
}

ProcessRunner::Outcome ProcessRunner::run (const juce::StringArray& arguments, LineWatcher watcher, double timeoutSec)
{
    int fds[2];
    if (::pipe (fds) != 0)
        return {};

    std::vector<std::string> storage { binary().getFullPathName().toStdString() };
    for (const auto& a : arguments)
        storage.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::dup2 (fds[1], STDOUT_FILENO);
        ::close (fds[0]);
        ::close (fds[1]);
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }
    ::close (fds[1]);

    Outcome outcome;
    std::string pending;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutSec * 1000.0;
    for (;;)
    {
        pollfd p { fds[0], POLLIN, 0 };
        const auto remaining = deadline - juce::Time::getMillisecondCounterHiRes();
        if (remaining <= 0)
        {
            ::kill (pid, SIGKILL);
            break;
        }
        if (::poll (&p, 1, static_cast<int> (juce::jmin (remaining, 1000.0))) <= 0)
            continue;
        char chunk[4096];
        const auto n = ::read (fds[0], chunk, sizeof (chunk));
        if (n <= 0)
            break;
        pending.append (chunk, static_cast<size_t> (n));
        for (auto eol = pending.find ('\n'); eol != std::string::npos; eol = pending.find ('\n'))
        {
            const auto line = juce::String::fromUTF8 (pending.data(), static_cast<int> (eol));
            pending.erase (0, eol + 1);
            outcome.lines.add (line);
            if (watcher)
                watcher (line, pid);
        }
    }
    ::close (fds[0]);

    int status = 0;
    ::waitpid (pid, &status, 0);
    outcome.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return outcome;
}

ProcessRunner::Outcome ProcessRunner::runRequest (const juce::File& folder, const juce::var& request, LineWatcher watcher)
{
    const auto file = folder.getNonexistentChildFile ("request", ".json");
    file.replaceWithText (juce::JSON::toString (request));
    return run ({ file.getFullPathName() }, std::move (watcher));
}
}
