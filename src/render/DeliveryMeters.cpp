#include "DeliveryMeters.h"

#include <array>

namespace lathewise
{
namespace
{
/** The meter generation every verification measures under. */
constexpr unsigned long long kMeterGeneration = 1;
constexpr int kFlushFrames = 64;
} // namespace

bool DeliveryMeters::Readings::sameAs (const Readings& other) const noexcept
{
    const bool samePoints =
        grid.has_value() == other.grid.has_value()
        && (! grid.has_value() || (grid->points == other.grid->points && grid->hopSeconds == other.grid->hopSeconds));
    return tone == other.tone && range == other.range && samePoints;
}

DeliveryMeters::DeliveryMeters (double sampleRate, long long expectedFrames, const Readings& readingsToUse)
    : readings (readingsToUse)
{
    if (readings.tone || readings.grid.has_value())
    {
        tone = std::make_unique<BackgroundTone> (sampleRate, expectedFrames);
    }
    // The ceiling is checked on the ideal band-limited peak, which any
    // independent meter agrees with; the streaming meter's 4x reading is not.
    peakMeter.prepare (2);
    meter->prepare (sampleRate);
    // The true peak is the precise meter's.
    const auto range = readings.range ? StreamingMeterProcessor::kRange : 0u;
    meter->setReadings (StreamingMeterProcessor::kIntegrated | range);
    if (readings.grid.has_value())
    {
        // The timeline of what was delivered: the same meters, read at every point.
        const auto hop = readings.grid->hopFramesAt (sampleRate);
        meter->setReadings (StreamingMeterProcessor::kIntegrated | StreamingMeterProcessor::kTimeline | range);
        meter->setTimeline (hop, readings.grid->points);
        peakMeter.setHops (hop, readings.grid->points);
    }
}

void DeliveryMeters::processPeak (int channel, const float* samples, int frames) noexcept
{
    peakMeter.processChannel (channel, samples, frames);
}

void DeliveryMeters::processTone (const float* left, const float* right, int frames)
{
    if (tone != nullptr)
        tone->process (left, right, frames);
}

void DeliveryMeters::processLoudness (const float* left, const float* right, int frames) noexcept
{
    meter->process (left, right, frames, kMeterGeneration);
}

LoudnessAnalyzer::Result DeliveryMeters::result()
{
    // The last point ends with the decoded audio, before the silence below.
    meter->finishTimeline();
    // Silence pushes the last samples through the true-peak interpolator's history.
    const std::array<float, kFlushFrames> silence{};
    meter->process (silence.data(), silence.data(), kFlushFrames, kMeterGeneration);
    auto measured = LoudnessAnalyzer::resultOf (meter->snapshot (0.0f, false));
    peakMeter.flush();
    measured.truePeak = static_cast<float> (peakMeter.getMaxTruePeakDb());
    return measured;
}

ToneProfile DeliveryMeters::toneResult (float integratedLufs)
{
    return tone != nullptr ? tone->finish (integratedLufs) : ToneProfile{};
}

Timeline::Stream DeliveryMeters::timelineResult (const LoudnessAnalyzer::Result& measured,
                                                 const ToneProfile& toneRead) const
{
    Timeline::Stream stream;
    stream.shortTermLufs = meter->getTimelineShortTermLufs();
    stream.truePeakDb = peakMeter.getHopPeaksDb();
    stream.tone = toneRead;
    stream.integratedLufs = measured.lufs;
    return stream;
}

void DeliveryMeters::readProgramme (DeliveryVerifier::ProgrammeReadings& programme) const
{
    programme.blocks = meter->blocks();
    programme.loudnessRangeLu = meter->loudnessRangeLu (programme.loudnessRangeValid);
}
} // namespace lathewise
