#include "metering/ToneAnalyzer.h"

#include "NoiseSignals.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

using lathewise::ToneAnalyzer;
using lathewise::ToneBands;
using lathewise::ToneProfile;
using namespace lathewise::test;

namespace
{
/** Band levels read against 0 LUFS are the bands' absolute powers in dB. */
constexpr float kAbsolute = 0.0f;

/** The least-squares slope of band levels over bands first..last, dB per band. */
double slopeOf (const ToneBands::Curve& levels, int first, int last)
{
    const int n = last - first + 1;
    double meanX = 0.0, meanY = 0.0;
    for (int b = first; b <= last; ++b)
    {
        meanX += b;
        meanY += levels[static_cast<size_t> (b)];
    }
    meanX /= n;
    meanY /= n;
    double sxy = 0.0, sxx = 0.0;
    for (int b = first; b <= last; ++b)
    {
        sxy += (b - meanX) * (levels[static_cast<size_t> (b)] - meanY);
        sxx += (b - meanX) * (b - meanX);
    }
    return sxy / sxx;
}

/** Sines at the centres of bands 5 (100 Hz) to 27 (16 kHz), each band's at
    its own level, the same on both channels. */
juce::AudioBuffer<float> bandSines (double rate, int frames, const std::vector<double>& amplitudes)
{
    juce::AudioBuffer<float> buffer (2, frames);
    buffer.clear();
    for (int b = 5; b < ToneBands::kCount; ++b)
    {
        const auto sine =
            makeSine (2, frames, rate, ToneBands::centreHz (b), amplitudes[static_cast<size_t> (b)], 0.37 * b);
        for (int ch = 0; ch < 2; ++ch)
            buffer.addFrom (ch, 0, sine, ch, 0, frames);
    }
    return buffer;
}
} // namespace

TEST (ToneAnalyzer, SinesAtBandCentresReadTheirOwnPowerInTheirOwnBand)
{
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        std::vector<double> amplitudes (ToneBands::kCount, 0.0);
        for (int b = 5; b < ToneBands::kCount; ++b)
            amplitudes[static_cast<size_t> (b)] = 0.02 * (1.0 + (b % 4)); // four levels, 12 dB apart at most
        const auto profile =
            ToneAnalyzer::analyze (bandSines (rate, static_cast<int> (rate * 6), amplitudes), rate, kAbsolute, nullptr);
        ASSERT_TRUE (profile.measurable) << rate;
        for (int b = 5; b < ToneBands::kCount; ++b)
        {
            // Both channels' mean squares: 2 * a^2 / 2.
            const double a = amplitudes[static_cast<size_t> (b)];
            EXPECT_NEAR (profile.bandsDb[static_cast<size_t> (b)], 10.0 * std::log10 (a * a), 0.15)
                << "band " << ToneBands::nominalHz (b) << " Hz at " << rate;
        }
        EXPECT_LT (profile.bandsDb[0], -50.0f) << "no sine reaches the lowest band, 20 dB and more below the weakest";
    }
}

TEST (ToneAnalyzer, WhiteNoiseRisesOneDecibelPerBandAndReadsItsTotalPower)
{
    const double rate = 48000.0;
    const auto noise = makeWhiteNoise (2, static_cast<int> (rate * 10), 0.5, 7);
    const auto profile = ToneAnalyzer::analyze (noise, rate, kAbsolute, nullptr);
    ASSERT_TRUE (profile.measurable);
    // Equal power per hertz; each base-ten third-octave is 10^0.1 times as wide as the last.
    EXPECT_NEAR (slopeOf (profile.bandsDb, 6, 27), 1.0, 0.03);
    // Uniform noise of peak a has a mean square a^2 / 3 per channel, spread
    // evenly up to half the rate: the 1 kHz band holds its width's share.
    const double perHz = 2.0 * 0.25 / 3.0 / (rate / 2.0);
    const double width = ToneBands::upperEdgeHz (15) - ToneBands::lowerEdgeHz (15);
    EXPECT_NEAR (profile.bandsDb[15], 10.0 * std::log10 (perHz * width), 0.3);
}

TEST (ToneAnalyzer, WidthIsSideOverMidEnergy)
{
    const int frames = 48000 * 6;
    const auto a = makeWhiteNoise (1, frames, 0.5, 1);
    const auto b = makeWhiteNoise (1, frames, 0.5, 2);
    struct Case
    {
        const char* name;
        float left, leftOther, right, rightOther; // each channel = x * a + y * b
        double ratio;
    };
    const Case cases[] = {
        {"mono", 1.0f, 0.0f, 1.0f, 0.0f, 0.0},
        {"unrelated channels of equal level", 1.0f, 0.0f, 0.0f, 1.0f, 1.0},
        {"left only", 1.0f, 0.0f, 0.0f, 0.0f, 1.0},
        {"a quarter of the mid's energy at the sides", 1.0f, 0.5f, 1.0f, -0.5f, 0.25},
        {"anti-phase", 1.0f, 0.0f, -1.0f, 0.0f, ToneProfile::kMaxWidthRatio},
    };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> stereo (2, frames);
        for (int i = 0; i < frames; ++i)
        {
            stereo.setSample (0, i, c.left * a.getSample (0, i) + c.leftOther * b.getSample (0, i));
            stereo.setSample (1, i, c.right * a.getSample (0, i) + c.rightOther * b.getSample (0, i));
        }
        const auto profile = ToneAnalyzer::analyze (stereo, 48000.0, kAbsolute, nullptr);
        EXPECT_NEAR (profile.widthRatio, c.ratio, 0.02 * c.ratio + 1e-4) << c.name;
    }
}

TEST (ToneAnalyzer, ReadsTheLoudPartOnly)
{
    // Ten seconds of noise, then ten of a 200 Hz tone 30 dB lower: the quiet
    // part falls below the relative gate and leaves the reading as it was.
    const double rate = 44100.0;
    const int half = static_cast<int> (rate * 10);
    const auto noise = makeWhiteNoise (2, half, 0.5, 3);
    const auto quiet = makeSine (2, half, rate, 200.0, 0.5 * std::pow (10.0, -30.0 / 20.0));
    juce::AudioBuffer<float> song (2, 2 * half);
    for (int ch = 0; ch < 2; ++ch)
    {
        song.copyFrom (ch, 0, noise, ch, 0, half);
        song.copyFrom (ch, half, quiet, ch, 0, half);
    }
    const auto loudOnly = ToneAnalyzer::analyze (noise, rate, kAbsolute, nullptr);
    const auto whole = ToneAnalyzer::analyze (song, rate, kAbsolute, nullptr);
    for (int b = 0; b < ToneBands::kCount; ++b)
        EXPECT_NEAR (whole.bandsDb[static_cast<size_t> (b)], loudOnly.bandsDb[static_cast<size_t> (b)], 0.2)
            << "band " << ToneBands::nominalHz (b);
}

TEST (ToneAnalyzer, LevelsAreReadAgainstTheLoudness)
{
    const auto noise = makeWhiteNoise (2, 48000 * 5, 0.3, 5);
    const auto absolute = ToneAnalyzer::analyze (noise, 48000.0, kAbsolute, nullptr);
    const auto relative = ToneAnalyzer::analyze (noise, 48000.0, -18.0f, nullptr);
    for (size_t b = 0; b < absolute.bandsDb.size(); ++b)
        EXPECT_NEAR (relative.bandsDb[b] - absolute.bandsDb[b], 18.0f, 1e-3f);

    // Two levels of one noise compare as the same tone once each is read
    // against its own loudness.
    auto louder = noise;
    louder.applyGain (2.0f);
    const auto a = ToneAnalyzer::analyze (noise, 48000.0, -20.0f, nullptr);
    const auto b = ToneAnalyzer::analyze (louder, 48000.0, -20.0f + 6.0206f, nullptr);
    EXPECT_LT (ToneProfile::distanceDb (ToneProfile::curveBetween (a, b)), 0.01f);
}

TEST (ToneAnalyzer, BlocksOfAnySizeReadTheSame)
{
    const auto noise = makeWhiteNoise (2, 100000, 0.4, 9);
    const auto whole = ToneAnalyzer::analyze (noise, 44100.0, kAbsolute, nullptr);
    for (const int block : {1, 37, 4096, 100000})
    {
        ToneAnalyzer analyzer;
        analyzer.prepare (44100.0, 100);
        for (int start = 0; start < noise.getNumSamples(); start += block)
        {
            const int n = std::min (block, noise.getNumSamples() - start);
            analyzer.process (noise.getReadPointer (0) + start, noise.getReadPointer (1) + start, n);
        }
        const auto streamed = analyzer.finish (kAbsolute);
        EXPECT_EQ (streamed.bandsDb, whole.bandsDb) << "blocks of " << block;
        EXPECT_EQ (streamed.widthRatio, whole.widthRatio) << "blocks of " << block;
    }
}

TEST (ToneAnalyzer, NothingToReadIsNotMeasurable)
{
    juce::AudioBuffer<float> silence (2, 48000 * 4);
    silence.clear();
    const auto noise = makeWhiteNoise (2, 48000 * 4, 0.5, 1);
    std::atomic<bool> cancelled{true};
    struct Case
    {
        const char* name;
        ToneProfile profile;
    };
    const Case cases[] = {
        {"digital silence", ToneAnalyzer::analyze (silence, 48000.0, -70.0f, nullptr)},
        {"a loudness at the floor", ToneAnalyzer::analyze (noise, 48000.0, -70.0f, nullptr)},
        {"no samples", ToneAnalyzer::analyze (juce::AudioBuffer<float> (2, 0), 48000.0, -20.0f, nullptr)},
        {"no rate", ToneAnalyzer::analyze (noise, 0.0, -20.0f, nullptr)},
        {"cancelled", ToneAnalyzer::analyze (noise, 48000.0, -20.0f, &cancelled)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE (c.profile.measurable) << c.name;

    // A song shorter than one frame is still read, padded with silence.
    const auto blip = makeWhiteNoise (2, 4000, 0.5, 2);
    EXPECT_TRUE (ToneAnalyzer::analyze (blip, 48000.0, -10.0f, nullptr).measurable);
}

TEST (ToneAnalyzer, FramesAreLongEnoughForTheLowestBand)
{
    const struct
    {
        double rate;
        int length;
    } cases[] = {{8000.0, 4096}, {44100.0, 16384}, {48000.0, 16384}, {96000.0, 32768}, {192000.0, 65536}};
    for (const auto& c : cases)
    {
        EXPECT_EQ (ToneAnalyzer::frameLengthFor (c.rate), c.length) << c.rate;
        EXPECT_LE (c.rate / c.length, ToneAnalyzer::kMaxBinSpacingHz) << c.rate;
    }
}

TEST (ToneAnalyzer, SideShareTellsWhereTheWidthLies)
{
    // A mono low tone and a wide high tone: the side lives in the high band only.
    const double rate = 48000.0;
    const int frames = static_cast<int> (rate * 5);
    const auto low = makeSine (1, frames, rate, ToneBands::centreHz (8), 0.3);
    const auto high = makeSine (1, frames, rate, ToneBands::centreHz (20), 0.3);
    juce::AudioBuffer<float> stereo (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        stereo.setSample (0, i, low.getSample (0, i) + high.getSample (0, i));
        stereo.setSample (1, i, low.getSample (0, i)); // the high tone on the left alone: half its power is side
    }
    const auto profile = ToneAnalyzer::analyze (stereo, rate, kAbsolute, nullptr);
    EXPECT_NEAR (profile.sideShare[8], 0.0f, 1e-3f);
    EXPECT_NEAR (profile.sideShare[20], 0.5f, 0.01f);
}
