#pragma once

#include <juce_core/juce_core.h>

namespace lathewise
{
/** Writes values as JSON text in the audio library's layout (", " and ": "
    on one line; two-space indents and CR LF line ends over several lines),
    with numbers as the engine promises them: at most 15 decimal places, the
    shortest text that reads back as the same double when that fits in 15, the
    double rounded to 15 places otherwise. A float widened to double keeps its
    value through that rounding (a float has fewer than 9 significant digits).
    Whole doubles keep a ".0" so that they read back as doubles; non-finite
    ones are null. Every character outside printable ASCII is a \u escape, so
    the text is ASCII whatever the strings hold. */
class JsonWriter
{
public:
    JsonWriter() = delete;

    static constexpr int kMaxDecimalPlaces = 15;

    static juce::String toString (const juce::var& value, bool allOnOneLine);

    /** One number as it is written. */
    static juce::String number (double value);
};
} // namespace lathewise
