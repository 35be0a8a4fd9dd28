#pragma once

#include "core/LoudnessReading.h"
#include "core/ProgressAndCancel.h"
#include "core/Timeline.h"
#include "core/TimelineGrid.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>

namespace lathewise
{
/** Measures a whole song in one read of it: what LoudnessAnalyzer reads
    (integrated loudness, peaks) and, on the points of the song's timeline
    grid, its short-term loudness and its true peak, with its long-term tone.
    The per-point true peak is the precise meter's (read near each hop's
    largest samples, HopTruePeaks), which independent meters
    agree with hop by hop; the analysis' own true peak stays the 4x one the
    rest of the engine reads. Holds no state. */
class TimelineAnalyzer
{
public:
    struct Reading
    {
        /** As LoudnessAnalyzer::analyze reads it. */
        LoudnessReading analysis;
        Timeline::Stream stream;
    };

    /** The song is channel 0 (left) and channel min(channels, 2) - 1 (right).
        withTruePeak: whether the analysis reads the 4x true peak (else it
        reads -100). sideBySide: the meters run on the two cores, the bar
        following the slower; otherwise all on this thread. A cancel (the flag
        set before a block) returns the floors of an empty buffer. */
    static Reading analyze (const juce::AudioBuffer<float>& buffer, double sampleRate, const TimelineGrid& grid,
                            const std::atomic<bool>* cancel, bool withTruePeak, bool sideBySide,
                            const ProgressFunction& progress = {});

    /** A measurement of buffer (which must outlive it) on one thread at a
        time, in blocks, which may stop between blocks and go on later on
        another thread. */
    TimelineAnalyzer (const juce::AudioBuffer<float>& buffer, double sampleRate, const TimelineGrid& grid,
                      bool withTruePeak);
    ~TimelineAnalyzer();

    /** Measures the blocks left, stopping before a block once stop (when
        given) is set; true once every block is measured. */
    bool measure (const std::atomic<bool>* stop);

    /** Measures every block left, the loudness and tone on this thread and
        the peaks on the second core. */
    void measureRestSideBySide();

    /** The reading, once measure returned true. */
    Reading finish();

private:
    struct Meters;

    const juce::AudioBuffer<float>& buffer;
    std::unique_ptr<Meters> meters;
    int measuredFrames = 0;
};
} // namespace lathewise
