#pragma once

#include "core/TruePeakDetector.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace lathewise
{
/** The highest true peak (4x polyphase interpolation, raw samples included) seen
    on any channel since construction or the last reset. Histories carry across
    process calls, so consecutive buffers are metered as one signal. */
class TruePeakMeter
{
public:
    /** A channel count below 1 makes a one-channel meter. */
    explicit TruePeakMeter (int numChannels);

    void reset();

    /** Meters min(buffer channels, meter channels) channels; the buffer is only read. */
    void process (const juce::AudioBuffer<float>& buffer);

    /** 20 log10 of the largest candidate, minus infinity before any non-zero sample. */
    double getMaxTruePeakDb() const;

private:
    int numChannels = 1;
    TruePeakDetector detector;
    double maximum = 0.0; // linear, common to all channels
};
} // namespace lathewise
