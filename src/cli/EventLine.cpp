#include "EventLine.h"

#include "io/JsonWriter.h"

#include <cstdio>

namespace lathewise
{
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* result = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        result->setProperty (key, value);
    return juce::var (result);
}

void emit (const juce::var& value)
{
    const auto line = JsonWriter::toString (value, true) + "\n";
    // A host that has gone away (closed pipe) must not stop the job halfway:
    // SIGPIPE is ignored at start-up, so a failed write is simply dropped.
    std::fputs (line.toRawUTF8(), stdout);
    std::fflush (stdout);
}

void emitProgress (const juce::String& message, double fraction)
{
    emit (object ({{"event", "progress"}, {"message", message}, {"fraction", fraction}}));
}
} // namespace lathewise
