#pragma once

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
        int exitCode = -1;      // -1 if it ended by a signal or timed out
        juce::StringArray lines; // standard output, one entry per line
        juce::var line (int index) const { return juce::JSON::parse (lines[index]); }
        juce::var last() const { return line (lines.size() - 1); }
    };

    /** Called with each line as it arrives and the child's pid; may send it a signal. */
    using LineWatcher = std::function<void (const juce::String& line, int pid)>;

    static Outcome run (const juce::StringArray& arguments, LineWatcher watcher = {}, double timeoutSec = 300.0);
    /** Runs the binary on a request object written to a file in folder. */
    static Outcome runRequest (const juce::File& folder, const juce::var& request, LineWatcher watcher = {});

    static juce::File binary();
};
}
