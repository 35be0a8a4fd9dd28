#pragma once

#include "audio/AudioFileManager.h"
#include "chain/ReferenceMatch.h"
#include "core/LoudnessReading.h"
#include "core/ProgressAndCancel.h"
#include "core/ToneProfile.h"

#include <juce_core/juce_core.h>

namespace lathewise
{
/** The reference track a request may name ("reference"): a record whose tone,
    width and loudness the song is compared with and moved toward. It is read
    as a song is, under the same limits, and held while the job measures it. */
class ReferenceTrack
{
public:
    /** A reference must be at least this long, s: one window of the loudness
        range, and frames enough for a long-term spectrum. */
    static constexpr double kMinSeconds = 3.0;
    static constexpr const char* kNotEnoughAudioMessage =
        "Not enough measurable audio in the reference track. Choose a reference with at least 3 seconds of music.";
    static constexpr const char* kReadingMessage = "Reading the reference track";

    /** What the song and the reference measured. */
    struct Measurement
    {
        LoudnessReading song;
        ToneProfile songTone;
        LoudnessReading reference;
        float referenceRangeLu = 0.0f;
        ToneProfile referenceTone;
    };

    /** Whether the request names a reference: "reference" is there and not null. */
    static bool isNamed (const juce::var& request);

    /** Reads the reference the request names as the song was read, reporting
        its share read to progress; throws RequestFailure with the loader's
        message (the same an input gets) and a detail that names the file as
        the reference, or the not-enough-audio message for a reference shorter
        than kMinSeconds; with cancelledMessage when a cancel stopped the read. */
    void load (const juce::var& request, const ProgressFunction& progress, const char* cancelledMessage);

    /** Measures the song (loudness, peaks, tone) and the reference (the same
        and its loudness range), each on both cores, reporting the share done.
        Throws RequestFailure with cancelledMessage on a cancel, and with the
        not-enough-audio message when the reference has no measurable passage. */
    Measurement measure (const AudioFileManager& song, const ProgressFunction& progress,
                         const char* cancelledMessage) const;

    /** The "reference" object of an "analyze" or "smart" result: the
        reference's figures and the song-to-reference differences (null where
        the song had nothing measurable). */
    juce::var toVar (const Measurement& measured) const;

    /** What the settings are matched from. */
    ReferenceMatch::Readings readingsFor (const Measurement& measured, double songRate) const;

    const juce::File& getFile() const noexcept { return file; }
    /** Frees the decoded audio once measured. */
    void clear() { audio.clear(); }

private:
    juce::File file;
    AudioFileManager audio;
};
} // namespace lathewise
