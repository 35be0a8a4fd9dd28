#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>

namespace lathewise
{
/** Builds a JSON object whose properties keep the order given: key order on
    the wire is part of the protocol with the host. */
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties);

/** Writes value as one line of JSON (at most 15 decimal places) to standard
    output and flushes. The only writer of standard output in the program. */
void emit (const juce::var& value);

/** The "progress" event line. */
void emitProgress (const juce::String& message, double fraction);
} // namespace lathewise
