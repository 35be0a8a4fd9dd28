#pragma once

#include "TrackMetadata.h"

#include <juce_core/juce_core.h>

namespace lathewise
{
/** Stateless rules for the machine-made metadata that music generators leave in
    their files: what junk looks like, how a field is cleaned, how the best value
    is picked from a decoder's key/value pairs, what a file name suggests, and how
    user edits are merged. Every operation is pure and never fails. */
class MetadataCleaner
{
public:
    MetadataCleaner() = delete;

    /** True for empty text, UUIDs, hex identifiers, generator keywords, long digit
        runs and "track_"/"song_"/"gen_" names. */
    static bool looksLikeAiJunk (const juce::String& text);

    /** True when the lower-case text contains one of the generator keywords
        (plain substring matching). */
    static bool containsAiKeyword (const juce::String& lowerCaseText);

    /** The value without bracketed parts, generator suffixes and doubled spaces;
        empty when nothing usable is left. */
    static juce::String cleanField (const juce::String& text);

    /** Guesses artist and title from the file name; both empty when it gives nothing. */
    static void guessFromFilename (const juce::File& file, juce::String& artist, juce::String& title);

    /** The first usable value among the pairs whose key matches one of keys
        (tried in order, ignoring letter case); empty when there is none. */
    static juce::String pickMeta (const juce::StringPairArray& pairs, const juce::StringArray& keys);

    /** The cleaned record from a decoder's pairs, completed from the file name. */
    static TrackMetadata fromFileHints (const juce::StringPairArray& pairs, const juce::File& file);

    /** Merges the edits of a metadata form: a non-empty trimmed edit replaces its
        field; a junk title or artist falls back to its trimmed edit. */
    static TrackMetadata applyUserEdits (TrackMetadata metadata, const juce::String& title, const juce::String& artist,
                                         const juce::String& album, const juce::String& genre,
                                         const juce::String& date);

    /** True when title or artist is missing. */
    static bool needsUserInput (const TrackMetadata& metadata);
};
} // namespace lathewise
