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

    /** Tag values longer than this many characters are cut to it wherever text
        enters a record (file tags, the request's title and artist): titles and
        comments are short, and a huge one must not cost time or memory. */
    static constexpr int kMaxFieldCharacters = 4096;

    /** The text cut to kMaxFieldCharacters. */
    static juce::String bounded (const juce::String& text);

    /** WAV INFO pairs for the audio library's WAV writer: every non-empty field
        in field order under its INFO identifier, then always the software tag.
        The list compares keys without regard to letter case. */
    juce::StringPairArray toWavMetadata() const;

    bool operator== (const TrackMetadata&) const = default;
};
} // namespace lathewise
