#pragma once

#include "io/JsonReader.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace lathewise::test
{
/** Runs the real lathewise binary and collects its JSON lines and exit status. */
class ProcessRunner
{
public:
    struct Outcome
    {
        int exitCode = -1;       // -1 if it ended by a signal or timed out
        int signal = 0;          // the signal that ended it, 0 if it exited
        juce::StringArray lines; // standard output, one entry per line
        double endedMs = 0.0;    // the millisecond counter when the child was found ended
        /** A line read with the engine's reader (the library's reader would split
            a surrogate pair escape into two invalid characters). */
        juce::var line (int index) const
        {
            juce::var value;
            JsonReader::parse (lines[index], value);
            return value;
        }
        juce::var last() const { return line (lines.size() - 1); }
    };

    /** Called with each line as it arrives and the child's pid; may send it a signal. */
    using LineWatcher = std::function<void (const juce::String& line, int pid)>;

    /** How the child is started and how its output is taken. */
    struct Options
    {
        double timeoutSec = 300.0;
        /** RLIMIT_FSIZE of the child in bytes (the largest file it may write); negative: inherited. */
        long long fileSizeLimitBytes = -1;
        /** RLIMIT_AS of the child in bytes (its address space, as `ulimit -v`); negative: inherited. */
        long long addressSpaceLimitBytes = -1;
        /** The capacity of the pipe on the child's standard output (F_SETPIPE_SZ); 0: the system's. */
        int outputPipeBytes = 0;
        /** A slow host: the pause after each line read (ms). */
        double pauseMsPerLine = 0.0;
        /** A host that stops reading: called before any line is read, with the
            child's pid and the reading end of its standard output (it may wait
            there for the pipe to fill and signal the child). The child is then
            waited for without reading; its lines are read once it has ended. */
        std::function<void (int pid, int outputFd)> stalledHost;
        /** The host goes away: the reading end of the child's standard output is
            closed after this many lines; negative: everything is read. */
        int closeOutputAfterLines = -1;
        /** Start the child with standard input and output closed, as some hosts do. */
        bool startWithStandardStreamsClosed = false;
        /** Where the child's standard error goes (created or emptied); none: inherited. */
        juce::File standardErrorFile;
    };

    static Outcome run (const juce::StringArray& arguments, LineWatcher watcher = {}, double timeoutSec = 300.0);
    static Outcome run (const juce::StringArray& arguments, LineWatcher watcher, const Options& options);
    /** Runs the binary on a request object written to a file in folder. */
    static Outcome runRequest (const juce::File& folder, const juce::var& request, LineWatcher watcher = {});
    static Outcome runRequest (const juce::File& folder, const juce::var& request, LineWatcher watcher,
                               const Options& options);

    static juce::File binary();
};
} // namespace lathewise::test
