#include "EventLine.h"

#include "StandardOutput.h"
#include "io/JsonWriter.h"

namespace lathewise
{
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* result = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        result->setProperty (key, value);
    return juce::var (result);
}

namespace
{
/** Once cancelled, how long the last lines may take to reach the host (ms)
    before the program ends without them. */
constexpr double kCancelledOutputGraceMs = 150.0;

void send (const juce::var& value, bool isProgress)
{
    StandardOutput::instance().write ((JsonWriter::toString (value, true) + "\n").toStdString(), isProgress);
}
} // namespace

void emit (const juce::var& value)
{
    send (value, false);
}

void emitProgress (const juce::String& message, double fraction)
{
    send (object ({{"event", "progress"}, {"message", message}, {"fraction", fraction}}), true);
}

void emitPlainText (const juce::String& text)
{
    StandardOutput::instance().write (text.toStdString(), false);
}

bool finishOutput()
{
    return StandardOutput::instance().drain (kCancelledOutputGraceMs);
}
} // namespace lathewise
