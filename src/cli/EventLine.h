#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>

namespace lathewise
{
/** Builds a JSON object whose properties keep the order given: key order on
    the wire is part of the protocol with the host. */
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties);

/** Sends value as one line of JSON (at most 15 decimal places) to standard
    output without waiting for the host to take it. With emitPlainText the
    only writers of standard output in the program. */
void emit (const juce::var& value);

/** The "progress" event line; while the host is far behind, one it has not
    taken yet is replaced by the next. */
void emitProgress (const juce::String& message, double fraction);

/** Text that is not an event line (--help, --version), sent the same way. */
void emitPlainText (const juce::String& text);

/** Waits until every line sent has been written, as slowly as the host reads;
    once the run is cancelled, gives up on the rest within a fraction of a
    second so that a host that stopped reading cannot keep the program alive.
    False when lines were left unwritten. */
bool finishOutput();
} // namespace lathewise
