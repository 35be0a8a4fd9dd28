#include "metering/ProgrammeLoudness.h"

#include "NoiseSignals.h"
#include "ReferenceLoudness.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using lathewise::ProgrammeLoudness;
using lathewise::StreamingMeterProcessor;

namespace
{
std::unique_ptr<StreamingMeterProcessor> measured (const juce::AudioBuffer<float>& track, double rate)
{
    auto meter = std::make_unique<StreamingMeterProcessor>();
    meter->prepare (rate);
    meter->setReadings (StreamingMeterProcessor::kIntegrated);
    meter->process (track.getReadPointer (0), track.getReadPointer (1), track.getNumSamples(), 0);
    return meter;
}
} // namespace

TEST (ProgrammeLoudness, TracksAreGatedTogetherAsTheIndependentMeterGatesThem)
{
    // A loud single, a ballad 12 dB below it and a short quiet interlude 25 dB
    // below: the interlude falls under the programme's relative gate though it
    // would pass its own, and the programme reads the album, not the mean of
    // its tracks.
    const double rate = 48000.0;
    std::vector<juce::AudioBuffer<float>> tracks;
    tracks.push_back (lathewise::test::makeWhiteNoise (2, static_cast<int> (rate * 20), 0.5, 1));
    tracks.push_back (lathewise::test::makeSine (2, static_cast<int> (rate * 30), rate, 440.0, 0.5 * 0.25));
    tracks.push_back (lathewise::test::makeWhiteNoise (2, static_cast<int> (rate * 8), 0.5 * 0.056, 2));

    ProgrammeLoudness programme;
    std::vector<lathewise::test::Programme> streams;
    double meanOfTracks = 0.0;
    for (const auto& track : tracks)
    {
        const auto meter = measured (track, rate);
        programme.add (*meter);
        meanOfTracks += meter->integratedLufs() / static_cast<double> (tracks.size());
        streams.push_back ({&track, rate});
    }
    EXPECT_NEAR (programme.integratedLufs(), lathewise::test::programmeLoudnessWithLibebur128 (streams), 0.01);
    EXPECT_GT (std::abs (programme.integratedLufs() - meanOfTracks), 1.0) << "the album is not the mean of its tracks";

    // One stream alone is its own integrated loudness.
    ProgrammeLoudness single;
    const auto meter = measured (tracks[0], rate);
    single.add (*meter);
    EXPECT_EQ (single.integratedLufs(), meter->integratedLufs());
    EXPECT_EQ (ProgrammeLoudness().integratedLufs(), -100.0f) << "no block, no loudness";
}
