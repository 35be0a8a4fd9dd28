#pragma once

#include "audio/TrackMetadata.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace lathewise::test
{
/** A committed fixture under tests/fixtures (made by make-fixtures.sh). */
juce::File fixtureFile (const juce::String& name);

/** The signal the compressed fixtures were encoded from: two seconds of stereo
    sine at sampleRate, 440 Hz left and 660 Hz right, phase 0, peak 1/8. */
juce::AudioBuffer<float> makeFixtureSource (double sampleRate);

/** A record with every field set (the fixtures' tags: "Harbour Lights" by
    "Mara Quill" on "Low Tide", "Ambient", "2023", "Mastered at home"). */
TrackMetadata makeFullMetadata();

/** Writes buffer with one of the audio library's writers (WAV, AIFF, FLAC, Ogg). */
bool writeWithFormat (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& buffer,
                      double sampleRate, int bitsPerSample, const juce::StringPairArray& metadata = {},
                      int qualityOptionIndex = 0);

/** Keeps only the first bytes of a file. */
bool truncateFile (const juce::File& file, juce::int64 bytesToKeep);

/** Overwrites count bytes from offset with seeded pseudo-random junk. */
bool overwriteWithJunk (const juce::File& file, juce::int64 offset, int count, int seed = 7);

/** Inserts count bytes of seeded pseudo-random junk at offset (the rest moves up). */
bool insertJunk (const juce::File& file, juce::int64 offset, int count, int seed = 7);

/** Inverts the bits of one byte selected by mask. */
bool flipBits (const juce::File& file, juce::int64 offset, juce::uint8 mask);

/** Removes the whole Ogg page that starts first at or after offset (found by its
    capture pattern and header), so the stream loses a page and nothing else. */
bool dropOggPage (const juce::File& file, juce::int64 offset);

/** Sum(a b) / sqrt(Sum(a^2) Sum(b^2)) over n samples, in double. */
double normalisedCorrelation (const float* a, const float* b, int n);
} // namespace lathewise::test
