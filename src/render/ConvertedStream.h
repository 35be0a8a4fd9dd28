#pragma once

#include "core/TimelineGrid.h"
#include "dsp/TruePeakLimiter.h"
#include "render/DeliverySink.h"
#include "render/OfflineResampler.h"
#include "settings/ParameterState.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace lathewise
{
/** The rendered master converted to the delivery rate and written as the
    render makes it: the conversion hands on a chunk at a time, and each goes
    through a fresh limiter at the working ceilings (the requested one, or the
    emergency one when the true-peak target is off: a conversion can raise the
    peaks of a limited master) into the writer. Neither the master nor the
    converted audio is ever held whole. The limiter delays its output by L
    frames: the first L frames it gives are dropped, and L frames of silence
    after the song push its last frames out, so the delivered audio keeps its
    timing and its length and the limiter has seen every frame before it is
    delivered. */
class ConvertedStream
{
public:
    ConvertedStream (DeliverySink& sinkToUse, double rate, const ParameterState& settings);

    ConvertedStream (const ConvertedStream&) = delete;
    ConvertedStream& operator= (const ConvertedStream&) = delete;

    /** Ready for a master of sourceFrames frames; false when it cannot be
        converted. */
    bool prepare (int sourceFrames, double sourceRate, double rate);

    /** The next frames of the rendered master. */
    bool push (const juce::AudioBuffer<float>& block, int start, int count);

    /** Writes what the limiter still holds once the whole master was
        converted; false when it was not. A failed write shows in the sink. */
    bool finish();

    float maxGainReductionDb() const { return limiter.getMaxGainReductionDb(); }
    /** The limiter's largest reduction in each point of the song's timeline, dB. */
    const std::vector<float>& gainReductionDb() const noexcept { return gainReduction; }

private:
    /** The chunk's first count frames, limited in place and written. */
    bool add (juce::AudioBuffer<float>& chunk, int count);
    /** The reductions of the limiter's last call of frames frames, at the
        points their frames are delivered at. */
    void holdReductions (int frames);

    DeliverySink& sink;
    TruePeakLimiter limiter;
    OfflineResampler::Stream conversion;
    int toDrop = 0;
    TimelineGrid grid;
    int64_t gridHop = 1;
    int64_t limited = 0; // frames through the limiter so far
    std::vector<float> gainReduction;
};
} // namespace lathewise
