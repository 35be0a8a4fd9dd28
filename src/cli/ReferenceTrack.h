#pragma once

#include "audio/AudioFileManager.h"
#include "chain/ReferenceMatch.h"
#include "core/DensityProfile.h"
#include "core/LoudnessReading.h"
#include "core/ProgressAndCancel.h"
#include "core/Timeline.h"
#include "core/ToneProfile.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <exception>
#include <memory>
#include <thread>

namespace lathewise
{
/** The reference track a request may name ("reference"): a record whose tone,
    width and loudness the song is compared with and moved toward. It is
    opened as a song is, by the same readers under the same limits, but never
    held: it is measured block by block as it is read, on a core of its own
    while the song is measured on the other. */
class ReferenceTrack
{
public:
    /** A reference must be at least this long, s: one window of the loudness
        range, and frames enough for a long-term spectrum. */
    static constexpr double kMinSeconds = 3.0;
    static constexpr const char* kNotEnoughAudioMessage =
        "Not enough measurable audio in the reference track. Choose a reference with at least 3 seconds of music.";
    static constexpr const char* kReadingMessage = "Reading the reference track";
    static constexpr const char* kListeningMessage = "Listening to the full song and the reference track";

    /** What the song and the reference measured. */
    struct Measurement
    {
        LoudnessReading song;
        ToneProfile songTone;
        /** The song on its timeline's points (its tone among them). */
        Timeline::Stream songTimeline;
        LoudnessReading reference;
        float referenceRangeLu = 0.0f;
        ToneProfile referenceTone;
    };

    /** Whether the request names a reference: "reference" is there and not null. */
    static bool isNamed (const juce::var& request);

    /** Opens the reference the request names as the song was opened (a
        compressed file is decoded as it opens); throws RequestFailure with the
        loader's message (the same an input gets) and a detail that names the
        file as the reference, or the not-enough-audio message for a reference
        shorter than kMinSeconds; with cancelledMessage when a cancel stopped it. */
    void load (const juce::var& request, const char* cancelledMessage);

    /** load on a thread of its own, while the song is read on this one (a
        compressed reference is decoded as it opens); finishOpening waits for
        it and throws what load threw. The thread is joined on every path. */
    void startOpening (const juce::var& request, const char* cancelledMessage);
    void finishOpening();

    ReferenceTrack() = default;
    ~ReferenceTrack();
    ReferenceTrack (const ReferenceTrack&) = delete;
    ReferenceTrack& operator= (const ReferenceTrack&) = delete;

    /** Measures the song (loudness, peaks, tone, its timeline) and, side by side, the
        reference (the same and its loudness range), reporting the share of both
        done. Throws RequestFailure with cancelledMessage on a cancel, with the
        loader's damaged-file message when a block of the reference cannot be
        read, and with the not-enough-audio message when the reference has no
        measurable passage. */
    Measurement measure (const AudioFileManager& song, const ProgressFunction& progress,
                         const char* cancelledMessage) const;

    /** The "reference" object of an "analyze" or "smart" result: the
        reference's figures and the song-to-reference differences (null where
        the song had nothing measurable). */
    juce::var toVar (const Measurement& measured) const;

    /** What the settings are matched from: the measurement and the song's
        density (read here, only the match needs it). */
    static ReferenceMatch::Readings readingsFor (const Measurement& measured, const AudioFileManager& song);

    const juce::File& getFile() const noexcept { return file; }
    /** Closes the reference (a compressed file's decoder holds it decoded). */
    void clear() { reader.reset(); }

private:
    /** The reference read and measured to its end: false when a block could
        not be read or held a sample that is not finite, or on a cancel. */
    bool measureReference (Measurement& measured, std::atomic<long long>& framesDone) const;

    juce::File file;
    AudioFileManager formats; // the song's readers and checks; outlives the reader
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::thread opening;
    std::exception_ptr openingFailure;
};
} // namespace lathewise
