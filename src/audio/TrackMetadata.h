#pragma once

#include <juce_core/juce_core.h>

namespace lathewise
{
/** The track metadata that travels with a song from the loader to the delivered
    file. Six free-text fields; an empty text means the value is absent. */
class TrackMetadata
{
public:
    juce::String title;
    juce::String artist;
    juce::String album;
    juce::String genre;
    juce::String date;
    juce::String comment;

    /** WAV INFO pairs for the audio library's WAV writer: every non-empty field
        in field order under its INFO identifier, then always the software tag.
        The list compares keys without regard to letter case. */
    juce::StringPairArray toWavMetadata() const;

    bool operator== (const TrackMetadata&) const = default;
};
} // namespace lathewise
