#include "dsp/PhaseCoherentMultiband.h"

#include "AllocationCounter.h"
#include "BlockProcessing.h"
#include "NoiseSignals.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

using lathewise::PhaseCoherentMultiband;
using lathewise::test::processInBlocks;

namespace
{
constexpr int kDelay = 256;

double maxAbsDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    double worst = 0.0;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, (double)std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return worst;
}

// The crossover frequencies the design asks for at a sample rate.
std::array<double, 3> expectedCrossovers (double fs)
{
    return {std::min (0.06 * fs, 300.0), std::min (0.16 * fs, 1400.0), std::min (0.36 * fs, 6500.0)};
}

double magnitudeAt (const PhaseCoherentMultiband::Kernel& h, double f, double fs)
{
    std::complex<double> sum;
    for (size_t n = 0; n < h.size(); ++n)
        sum += (double)h[n] * std::exp (std::complex<double> (0.0, -2.0 * M_PI * f * (double)n / fs));
    return std::abs (sum);
}

// The whole stage written out directly in double precision: the bands by
// time-domain convolution with the kernels, envelopes and gains from the
// design's numbers. Its output from sample 0 on is what the stage must give if
// its frequency-domain engines run the kernels from the first sample, aligned
// with the dry path.
juce::AudioBuffer<float> referenceMultiband (const juce::AudioBuffer<float>& in, double fs, double amount)
{
    const auto fc = expectedCrossovers (fs);
    std::array<PhaseCoherentMultiband::Kernel, 3> kernels;
    for (size_t i = 0; i < 3; ++i)
        PhaseCoherentMultiband::buildLowPass (kernels[i], fc[i], fs);

    const double attackSec[4] = {0.038, 0.028, 0.016, 0.008};
    const double releaseSec[4] = {0.24, 0.19, 0.135, 0.095};
    const double ratio = 1.0 + 1.25 * amount;
    const double slope = 1.0 - 1.0 / ratio;

    const int channels = in.getNumChannels();
    const int frames = in.getNumSamples();
    auto x = [&] (int ch, int i) { return i < 0 ? 0.0 : (double)in.getSample (ch, i); };

    juce::AudioBuffer<float> out (channels, frames);
    double env[4] = {};
    for (int n = 0; n < frames; ++n)
    {
        double d[2] = {x (0, n - kDelay), channels > 1 ? x (1, n - kDelay) : 0.0};
        const double p = std::max (d[0] * d[0], d[1] * d[1]);
        double g[4];
        for (int b = 0; b < 4; ++b)
        {
            const double k = std::exp (-1.0 / ((p > env[b] ? attackSec[b] : releaseSec[b]) * fs));
            env[b] = p + k * (env[b] - p);
            const double over = 10.0 * std::log10 (std::max (env[b], 1e-12)) + 18.0;
            const double gDb = over <= -4.0  ? 0.0
                               : over >= 4.0 ? -slope * over
                                             : -slope * (over + 4.0) * (over + 4.0) / 16.0;
            g[b] = std::pow (10.0, gDb / 20.0);
        }
        for (int ch = 0; ch < channels; ++ch)
        {
            double low[3] = {};
            for (size_t i = 0; i < 3; ++i)
                for (int k = 0; k < PhaseCoherentMultiband::kKernelTaps; ++k)
                    low[i] += (double)kernels[i][(size_t)k] * x (ch, n - k);
            const double y =
                g[0] * low[0] + g[1] * (low[1] - low[0]) + g[2] * (low[2] - low[1]) + g[3] * (d[ch] - low[2]);
            out.setSample (ch, n, (float)y);
        }
    }
    return out;
}

// Noise bursts of changing level, the first starting at sample 0: the band
// envelopes rise and fall at their own speeds, so the four gains differ.
juce::AudioBuffer<float> burstyNoise (int channels, int frames, std::uint32_t seed)
{
    auto audio = lathewise::test::makeWhiteNoise (channels, frames, 1.0, seed);
    for (int i = 0; i < frames; ++i)
    {
        const int segment = (i / 1500) % 4;
        const float level = segment == 0 ? 0.9f : segment == 1 ? 0.02f : segment == 2 ? 0.4f : 0.0f;
        for (int ch = 0; ch < channels; ++ch)
            audio.setSample (ch, i, audio.getSample (ch, i) * level);
    }
    return audio;
}
} // namespace

TEST (PhaseCoherentMultiband, AmountZeroIsTheInputDelayedBy256Samples)
{
    struct Case
    {
        const char* name;
        double fs;
        int blockSize;
        int channels;
        bool glideFromFullAmount; // amount 1 first, then 0: the output is the pure delay once the glide ends
    };
    const Case cases[] = {
        {"44.1 kHz stereo, blocks of 2048", 44100.0, 2048, 2, false},
        {"48 kHz mono, blocks of 64", 48000.0, 64, 1, false},
        {"8 kHz stereo", 8000.0, 512, 2, false},
        {"192 kHz stereo", 192000.0, 2048, 2, false},
        {"44.1 kHz after a glide down from amount 1", 44100.0, 2048, 2, true},
    };

    // Skipping the crossovers while resting (fixed settings) changes no sample.
    for (const bool skipResting : {false, true})
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name + std::string (skipResting ? ", crossovers skipped at rest" : ""));
            PhaseCoherentMultiband stage;
            stage.setSkipResting (skipResting);
            stage.setAmount (c.glideFromFullAmount ? 1.0f : 0.0f);
            stage.prepare (c.fs, c.blockSize);
            const int glide = c.glideFromFullAmount ? (int)std::floor (0.04 * c.fs) : 0;
            if (c.glideFromFullAmount)
                stage.setAmount (0.0f);

            const int frames = (int)(0.25 * c.fs) + glide;
            const auto input = lathewise::test::makeWhiteNoise (c.channels, frames, 1.0, 7);
            auto output = input;
            processInBlocks (stage, output, {c.blockSize});

            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = std::max (glide, kDelay); i < frames; ++i)
                    ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i - kDelay))
                        << "channel " << ch << " sample " << i;
            if (! c.glideFromFullAmount)
            {
                for (int ch = 0; ch < c.channels; ++ch)
                    for (int i = 0; i < kDelay; ++i)
                        ASSERT_EQ (output.getSample (ch, i), 0.0f) << "channel " << ch << " sample " << i;
            }
        }
}

TEST (PhaseCoherentMultiband, ThirdChannelPassesUntouched)
{
    PhaseCoherentMultiband stage;
    stage.setAmount (1.0f);
    stage.prepare (44100.0, 1024);
    const auto input = lathewise::test::makeWhiteNoise (3, 4096, 0.9, 3);
    auto output = input;
    processInBlocks (stage, output, {1024});
    for (int i = 0; i < input.getNumSamples(); ++i)
        ASSERT_EQ (output.getSample (2, i), input.getSample (2, i)) << "sample " << i;
}

// The kernels are queued before each engine is prepared, so they are running
// from the first sample (JUCE would otherwise start with a one-sample identity
// response and crossfade to the kernel later on its loader thread). The direct
// model shows both that and the alignment of the bands with the dry path.
TEST (PhaseCoherentMultiband, MatchesDirectConvolutionFromTheFirstSample)
{
    struct Case
    {
        const char* name;
        double fs;
        int blockSize;
        int channels;
        float amount;
    };
    const Case cases[] = {
        {"44.1 kHz stereo, amount 1", 44100.0, 2048, 2, 1.0f},
        {"48 kHz mono, amount 0.6, blocks of 100", 48000.0, 100, 1, 0.6f},
        {"8 kHz stereo, amount 1", 8000.0, 512, 2, 1.0f},
        {"192 kHz stereo, amount 1", 192000.0, 2048, 2, 1.0f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PhaseCoherentMultiband stage;
        stage.setAmount (c.amount);
        stage.prepare (c.fs, c.blockSize);
        for (int i = 0; i < PhaseCoherentMultiband::kNumCrossovers; ++i)
            EXPECT_EQ (stage.getLoadedKernelLength (i), PhaseCoherentMultiband::kKernelTaps) << "engine " << i;

        const auto input = burstyNoise (c.channels, 9000, 11);
        auto output = input;
        processInBlocks (stage, output, {c.blockSize});
        const auto expected = referenceMultiband (input, c.fs, c.amount);

        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_NEAR (output.getSample (ch, i), expected.getSample (ch, i), 2.0e-5)
                    << "channel " << ch << " sample " << i;
    }
}

// With every band gain at 1 (amount 1 but the signal below the knee) the four
// bands must add up to the delayed input: the split itself colours nothing.
TEST (PhaseCoherentMultiband, BandsSumBackToTheDelayedInput)
{
    struct Case
    {
        const char* name;
        double fs;
        bool impulses;
    };
    const Case cases[] = {
        {"noise at 44.1 kHz", 44100.0, false},
        {"impulses at 44.1 kHz", 44100.0, true},
        {"noise at 96 kHz", 96000.0, false},
        {"impulses at 8 kHz", 8000.0, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PhaseCoherentMultiband stage;
        stage.setAmount (1.0f);
        stage.prepare (c.fs, 2048);

        juce::AudioBuffer<float> input;
        if (c.impulses)
        {
            input.setSize (2, 12000);
            input.clear();
            for (int i = 0; i < input.getNumSamples(); i += 997)
                for (int ch = 0; ch < 2; ++ch)
                    input.setSample (ch, i, ch == 0 ? 0.05f : -0.03f);
        }
        else
        {
            input = lathewise::test::makeWhiteNoise (2, 12000, 0.01, 5);
        }

        auto output = input;
        processInBlocks (stage, output, {2048});
        for (int ch = 0; ch < 2; ++ch)
            for (int i = kDelay; i < input.getNumSamples(); ++i)
                ASSERT_NEAR (output.getSample (ch, i), input.getSample (ch, i - kDelay), 1.0e-8)
                    << "channel " << ch << " sample " << i;
        EXPECT_LT (stage.getBandReconstructionResidualDb (1000.0), -120.0f);
    }
}

TEST (PhaseCoherentMultiband, CrossoversSitAtTheirFrequencies)
{
    for (const double fs : {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE ("sample rate " + std::to_string (fs));
        PhaseCoherentMultiband stage;
        stage.prepare (fs, 2048);
        const auto fc = expectedCrossovers (fs);

        for (int i = 0; i < 3; ++i)
        {
            ASSERT_DOUBLE_EQ (stage.getCrossoverFrequencyHz (i), fc[(size_t)i]) << "crossover " << i;
            PhaseCoherentMultiband::Kernel h;
            PhaseCoherentMultiband::buildLowPass (h, fc[(size_t)i], fs);

            // Linear phase (symmetric taps, 256 samples of delay) and unity gain at DC.
            for (size_t n = 0; n < h.size(); ++n)
                ASSERT_EQ (h[n], h[h.size() - 1 - n]) << "crossover " << i << " tap " << n;
            EXPECT_NEAR (magnitudeAt (h, 0.0, fs), 1.0, 1.0e-6) << "crossover " << i;

            // The half-power frequency, found by bisection on the kernel's own
            // DFT, lies at the crossover frequency. One exception: at 192 kHz a
            // 513-tap kernel (2.7 ms) cannot be narrow enough for 300 Hz, and the
            // lowest split lands a little higher.
            const bool tooNarrowForKernel = fs > 100000.0 && i == 0;
            double lo = 1.0, hi = 0.45 * fs;
            for (int step = 0; step < 60; ++step)
            {
                const double mid = 0.5 * (lo + hi);
                (magnitudeAt (h, mid, fs) > std::sqrt (0.5) ? lo : hi) = mid;
            }
            EXPECT_NEAR (lo, fc[(size_t)i], (tooNarrowForKernel ? 0.04 : 0.002) * fc[(size_t)i]) << "crossover " << i;
            EXPECT_NEAR (stage.getCrossoverMagnitudeDb (i, fc[(size_t)i]), -3.0103, tooNarrowForKernel ? 0.2 : 0.01)
                << "crossover " << i;

            // Six kernel bins above the crossover the low-pass has let go of the band.
            const double stopHz = fc[(size_t)i] + 6.0 * fs / PhaseCoherentMultiband::kKernelTaps;
            if (stopHz < 0.5 * fs)
            {
                EXPECT_LT (stage.getCrossoverMagnitudeDb (i, stopHz), -50.0f) << "crossover " << i;
            }
        }
        EXPECT_EQ (stage.getCrossoverMagnitudeDb (3, 1000.0), -160.0f);
    }
}

// A bipolar square wave has constant power, so every band envelope settles on
// the same level and the gain is the compressor law's value for it: threshold
// -18 dBFS, knee 8 dB, ratio 1 + 1.25 x amount.
TEST (PhaseCoherentMultiband, SteadyGainFollowsTheCompressionLaw)
{
    struct Case
    {
        const char* name;
        double levelDb;
        float amount;
    };
    const Case cases[] = {
        {"full scale, amount 1", 0.0, 1.0f},    {"-6 dBFS, amount 1", -6.0, 1.0f},
        {"-12 dBFS, amount 0.5", -12.0, 0.5f},  {"-16 dBFS, in the knee", -16.0, 1.0f},
        {"-20 dBFS, in the knee", -20.0, 1.0f}, {"-30 dBFS, below the knee", -30.0, 1.0f},
        {"full scale, amount 0", 0.0, 0.0f},
    };

    constexpr double fs = 44100.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const double over = c.levelDb + 18.0;
        const double slope = 1.0 - 1.0 / (1.0 + 1.25 * c.amount);
        const double expectedDb = over <= -4.0  ? 0.0
                                  : over >= 4.0 ? -slope * over
                                                : -slope * (over + 4.0) * (over + 4.0) / 16.0;

        PhaseCoherentMultiband stage;
        stage.setAmount (c.amount);
        stage.prepare (fs, 2048);
        const int frames = (int)(2.5 * fs);
        const auto amplitude = (float)std::pow (10.0, c.levelDb / 20.0);
        juce::AudioBuffer<float> input (2, frames);
        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < 2; ++ch)
                input.setSample (ch, i, (i / 147) % 2 == 0 ? amplitude : -amplitude); // 150 Hz
        auto output = input;
        processInBlocks (stage, output, {2048});

        for (int i = frames - 4000; i < frames; i += 37)
        {
            const double gainDb = 20.0 * std::log10 (output.getSample (0, i) / input.getSample (0, i - kDelay));
            ASSERT_NEAR (gainDb, expectedDb, 0.01) << "sample " << i;
        }
    }
}

// The detector is full-band: a tone is reduced when it is loud and left alone
// when it is quiet, whichever band it falls in.
TEST (PhaseCoherentMultiband, ReducesLoudTonesAndLeavesQuietOnes)
{
    struct Case
    {
        const char* name;
        double frequencyHz;
    };
    const Case cases[] = {{"band 0", 100.0}, {"band 1", 700.0}, {"band 2", 3000.0}, {"band 3", 10000.0}};

    constexpr double fs = 44100.0;
    const int frames = (int)(2.0 * fs);
    for (const auto& c : cases)
    {
        for (const double amplitude : {0.7, 0.03})
        {
            SCOPED_TRACE (std::string (c.name) + (amplitude > 0.1 ? ", loud" : ", quiet"));
            PhaseCoherentMultiband stage;
            stage.setAmount (1.0f);
            stage.prepare (fs, 2048);
            const auto input = lathewise::test::makeSine (2, frames, fs, c.frequencyHz, amplitude);
            auto output = input;
            processInBlocks (stage, output, {2048});

            const int tail = frames - 8192;
            double maxIn = 0.0, maxOut = 0.0, maxError = 0.0;
            for (int i = tail; i < frames; ++i)
            {
                maxIn = std::max (maxIn, (double)std::abs (input.getSample (0, i - kDelay)));
                maxOut = std::max (maxOut, (double)std::abs (output.getSample (0, i)));
                maxError =
                    std::max (maxError, (double)std::abs (output.getSample (0, i) - input.getSample (0, i - kDelay)));
            }
            const double changeDb = 20.0 * std::log10 (maxOut / maxIn);
            if (amplitude > 0.1)
            {
                // -3 dBFS peak: about 12 dB over the threshold in mean power.
                EXPECT_LT (changeDb, -4.0);
                EXPECT_GT (changeDb, -9.0);
            }
            else
            {
                EXPECT_LT (maxError, 1.0e-7);
            }
        }
    }
}

TEST (PhaseCoherentMultiband, OutputDoesNotDependOnBlockSize)
{
    struct Case
    {
        const char* name;
        int preparedBlockSize;
        std::vector<int> blocks;
    };
    const Case cases[] = {
        {"blocks of 64", 64, {64}},
        {"ragged blocks", 2048, {1, 7, 64, 300, 2048, 129, 1000, 5, 511, 2047}},
        {"blocks longer than the chunk size", 512, {3000, 1, 1537}},
    };

    constexpr double fs = 44100.0;
    const auto input = burstyNoise (2, 3 * 44100, 21);
    PhaseCoherentMultiband reference;
    reference.setAmount (0.8f);
    reference.prepare (fs, 2048);
    auto expected = input;
    processInBlocks (reference, expected, {2048});

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PhaseCoherentMultiband stage;
        stage.setAmount (0.8f);
        stage.prepare (fs, c.preparedBlockSize);
        auto output = input;
        processInBlocks (stage, output, c.blocks);
        // Gains and the dry path are bit-identical; the partitioned FFTs round
        // differently for different chunkings, a few float ulps of the signal.
        EXPECT_LT (maxAbsDifference (output, expected), 2.0e-6);
    }
}

TEST (PhaseCoherentMultiband, StaysFiniteAtEverySampleRate)
{
    for (const double fs : {8000.0, 11025.0, 22050.0, 44100.0, 88200.0, 192000.0})
    {
        SCOPED_TRACE ("sample rate " + std::to_string (fs));
        PhaseCoherentMultiband stage;
        stage.setAmount (1.0f);
        stage.prepare (fs, 2048);
        auto audio = lathewise::test::makeWhiteNoise (2, (int)(0.5 * fs), 1.0, 9);
        processInBlocks (stage, audio, {2048});
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (audio.getSample (ch, i)) && std::abs (audio.getSample (ch, i)) < 4.0f)
                    << "channel " << ch << " sample " << i;
    }
}

TEST (PhaseCoherentMultiband, ProcessDoesNotAllocate)
{
    PhaseCoherentMultiband stage;
    stage.prepare (44100.0, 512);
    auto audio = burstyNoise (2, 20000, 4);
    auto mono = burstyNoise (1, 3000, 5);
    const std::vector<int> raggedBlocks{512, 1, 300, 2000}; // made before counting
    const std::vector<int> fullBlocks{512};

    lathewise::test::AllocationCounter counter;
    stage.setAmount (1.0f);
    processInBlocks (stage, audio, raggedBlocks);
    stage.setAmount (0.0f);
    processInBlocks (stage, mono, fullBlocks);
    EXPECT_EQ (counter.count(), 0u);
}
