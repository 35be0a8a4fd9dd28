/*
 * Feeds noise and constant signals through the mastering chain in blocks and compares the result
 * with values worked out independently. A processor is prepared first and then given its settings,
 * because the first gain set after prepare applies at once while later changes ramp. The chain
 * delays its output by the limiter's look-ahead plus the multiband's fixed latency, so output
 * sample i is compared with input sample i - latency. Where the settings process the song, the
 * expected signal first runs through a separate offset filter, and fades and gain are multiplied
 * onto that.
 */
#include "chain/MasteringProcessor.h"

#include "AllocationCounter.h"
#include "LoudnessSignals.h"
#include "NoiseSignals.h"

#include "SettingsFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace lathewise;

namespace
{
// Passed to prepare as the block size, and no block handed to a processor here is longer.
constexpr int kBlock = 2048;

// Valid only after prepare, because the limiter's share depends on the sample rate: at 48 kHz it
// is 240 samples, to which the multiband adds its constant.
int chainLatency (const MasteringProcessor& processor)
{
    return processor.getTruePeakLimiter().getLatencyInSamples() + PhaseCoherentMultiband::kLatencySamples;
}

/** Runs input through the processor in blocks and returns the output, with
    positions counted from startPosition and the given song length. */
juce::AudioBuffer<float> runBlocks (MasteringProcessor& processor, const juce::AudioBuffer<float>& input,
                                    int64_t totalLength, int64_t startPosition = 0, int blockSize = kBlock)
{
    // As long as the input, with the delay left in: the first samples come from before the input
    // reached the end of the chain, and the input's last samples are still inside the chain when
    // the loop ends.
    juce::AudioBuffer<float> output (input.getNumChannels(), input.getNumSamples());
    juce::AudioBuffer<float> work (input.getNumChannels(), blockSize);
    for (int offset = 0; offset < input.getNumSamples(); offset += blockSize)
    {
        const int n = std::min (blockSize, input.getNumSamples() - offset);
        // Only the last block can be shorter. With 6267 frames the sizes are 2048, 2048, 2048 and
        // 123. The final true keeps the existing allocation, and the old contents need no
        // preserving because they are overwritten next.
        work.setSize (input.getNumChannels(), n, false, false, true);
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            work.copyFrom (ch, 0, input, ch, offset, n);
        // Works in place, so the block holds the output afterwards. Adding startPosition lets a
        // second call continue where the first stopped in the song.
        processor.process (work, startPosition + offset, totalLength);
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            output.copyFrom (ch, offset, work, ch, 0, n);
    }
    return output;
}

/** The input as the chain's first stage leaves it when the settings process
    the song: its offset removed by the stage on its own (tested against its
    transfer function in DcOffsetFilterTest). A constant probe of the gain
    now decays; the expected levels follow it. */
juce::AudioBuffer<float> offsetRemoved (const juce::AudioBuffer<float>& input, double rate)
{
    // The filter starts without history, so the result matches a processor only if the input
    // begins where that processor began after prepare.
    DcOffsetFilter filter;
    filter.prepare (rate);
    filter.setEnabled (true);
    auto output = input;
    filter.process (output);
    return output;
}

// A new AudioBuffer has undefined samples, so each channel has to be filled before use.
juce::AudioBuffer<float> constantBuffer (int channels, int frames, float value)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, frames);
    return buffer;
}

} // namespace

TEST (MasteringProcessor, NeutralSettingsDelayTheInputByTheChainLatency)
{
    struct Case
    {
        const char* name;
        double rate;
        int channels;
    };
    const Case cases[] = {
        {"44.1 kHz stereo", 44100.0, 2}, {"48 kHz stereo", 48000.0, 2}, {"96 kHz stereo", 96000.0, 2},
        {"44.1 kHz mono", 44100.0, 1},   {"8 kHz stereo", 8000.0, 2},   {"192 kHz stereo", 192000.0, 2},
    };
    for (const auto& c : cases)
    {
        MasteringProcessor processor;
        processor.prepare (c.rate, kBlock);
        processor.setParameters (ParameterState{});
        const int latency = chainLatency (processor);
        // The limiter looks ahead 5 ms but never less than 16 samples. The 8 kHz case gives 40, so
        // none of these rates falls to that minimum.
        EXPECT_EQ (latency, PhaseCoherentMultiband::kLatencySamples + std::max (16, (int)std::lround (0.005 * c.rate)))
            << c.name;

        // 6267 frames end in a partial block of 123, so the delay lines must carry over block ends
        // of different sizes.
        const int frames = 3 * kBlock + 123;
        // Kept quiet so that the limiter has no reason to act and a pure delay can be expected.
        const auto input = test::makeWhiteNoise (c.channels, frames, 0.05, 7);
        const auto output = runBlocks (processor, input, frames);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            // Exact zeros: nothing may leak out ahead of the announced latency, not even rounding
            // noise.
            for (int i = 0; i < latency; ++i)
                ASSERT_EQ (output.getSample (ch, i), 0.0f) << c.name;
            for (int i = latency; i < frames; ++i)
                ASSERT_NEAR (output.getSample (ch, i), input.getSample (ch, i - latency), 1.0e-7f)
                    << c.name << " channel " << ch << " frame " << i;
        }
    }
}

TEST (MasteringProcessor, FadesFollowTheSongPosition)
{
    // The position is an index into the song in samples, and the gain is what a sample of 1.0
    // becomes there.
    struct Check
    {
        int64_t position;
        float gain;
    };
    struct Case
    {
        const char* name;
        float fadeInSec, fadeOutSec;
        int64_t totalLength;
        int64_t processedFrames; // from position 0, past the song's end when longer
        std::vector<Check> checks;
    };
    const int64_t n = 200000;
    // A fade-in gives position / length, so 22050 of 44100 is 0.5. A fade-out gives (song length -
    // position) / length, so the last sample still has 1/88200 and everything past the end is
    // silent. Overlapping fades multiply: 0.5 * 0.5 = 0.25 in the middle of the short song. A fade
    // of 0.00001 s is 0.44 samples and counts as none, so sample 0 stays at 1.
    const std::vector<Case> cases = {
        {"1 s fade-in",
         1.0f,
         0.0f,
         n,
         50000,
         {{0, 0.0f}, {22050, 0.5f}, {44099, 44099.0f / 44100.0f}, {44100, 1.0f}, {49999, 1.0f}}},
        {"2 s fade-out",
         0.0f,
         2.0f,
         n,
         n + 5000,
         {{0, 1.0f},
          {n - 88200, 1.0f},
          {n - 88199, 88199.0f / 88200.0f},
          {n - 44100, 0.5f},
          {n - 1, 1.0f / 88200.0f},
          {n, 0.0f},
          {n + 4999, 0.0f}}},
        {"fade shorter than one sample", 0.00001f, 0.0f, n, 4096, {{0, 1.0f}, {1, 1.0f}}},
        {"no song length disables the fades", 1.0f, 2.0f, 0, 4096, {{0, 1.0f}, {100, 1.0f}}},
        {"both fades on a short song", 1.0f, 1.0f, 44100, 44100, {{0, 0.0f}, {22050, 0.5f * (22050.0f / 44100.0f)}}},
        {"no fades, flush past the end", 0.0f, 0.0f, 1000, 3000, {{999, 1.0f}, {1000, 1.0f}, {2999, 1.0f}}},
    };
    for (const auto& c : cases)
    {
        MasteringProcessor processor;
        processor.prepare (44100.0, kBlock);
        ParameterState s;
        s.fadeInSec = c.fadeInSec;
        s.fadeOutSec = c.fadeOutSec;
        processor.setParameters (s);

        // Three channels: the fades reach every channel of a block.
        std::vector<float> gains ((size_t)c.processedFrames);
        juce::AudioBuffer<float> block (3, kBlock);
        for (int64_t offset = 0; offset < c.processedFrames; offset += kBlock)
        {
            // The final block covers only what is left: 50000 frames leave 848 after 24 full
            // blocks.
            const int len = (int)std::min<int64_t> (kBlock, c.processedFrames - offset);
            block.setSize (3, len, false, false, true);
            // Refilled for each block because the fades are applied in place. With an input of
            // 1.0, the sample read back is the gain itself.
            for (int ch = 0; ch < 3; ++ch)
                juce::FloatVectorOperations::fill (block.getWritePointer (ch), 1.0f, len);
            // Called directly instead of through process, so no latency shifts the samples and
            // positions can be checked exactly.
            processor.applyFades (block, offset, c.totalLength);
            for (int i = 0; i < len; ++i)
            {
                gains[(size_t)(offset + i)] = block.getSample (0, i);
                ASSERT_EQ (block.getSample (2, i), block.getSample (0, i)) << c.name;
            }
        }
        for (const auto& check : c.checks)
            EXPECT_NEAR (gains[(size_t)check.position], check.gain, 1.0e-6f) << c.name << " at " << check.position;
    }
}

TEST (MasteringProcessor, MultibandAmountFusesPunchMudAndDeEsser)
{
    struct Case
    {
        const char* name;
        float punch, mud, deEsser, expected;
    };
    // The amount is 0.8 * punch + 0.2 * mud + 0.12 * de-esser, limited to 1. All three at one add
    // up to 1.12 and are clamped, while halves give 0.4 + 0.1 + 0.06 = 0.56.
    const Case cases[] = {
        {"all zero", 0.0f, 0.0f, 0.0f, 0.0f},
        {"punch alone", 1.0f, 0.0f, 0.0f, 0.8f},
        {"mud alone", 0.0f, 1.0f, 0.0f, 0.2f},
        {"de-esser alone", 0.0f, 0.0f, 1.0f, 0.12f},
        {"all at one, clamped", 1.0f, 1.0f, 1.0f, 1.0f},
        {"halves", 0.5f, 0.5f, 0.5f, 0.56f},
    };
    for (const auto& c : cases)
    {
        ParameterState s;
        s.punch = c.punch;
        s.mud = c.mud;
        s.deEsser = c.deEsser;
        MasteringProcessor processor;
        processor.prepare (44100.0, kBlock);
        processor.setParameters (s);
        EXPECT_NEAR (processor.getMultiband().getAmount(), c.expected, 1.0e-6f) << c.name;
    }
}

TEST (MasteringProcessor, LoudnessMatchGainJumpsFirstThenGlides)
{
    constexpr double rate = 44100.0;
    // Far below full scale, so that even the +2 dB step, which brings it to about 0.0126, leaves
    // the limiter idle and the gain can be read from the output.
    constexpr float level = 0.01f;
    MasteringProcessor processor;
    processor.prepare (rate, kBlock);
    ParameterState s;
    s.normalizeActive = true;
    s.normalizeGainDb = -3.0f;
    processor.setParameters (s);
    const int latency = chainLatency (processor);

    // About 0.7079 for -3 dB, and about 1.2589 for +2 dB on the next line.
    const float first = std::pow (10.0f, -3.0f / 20.0f);
    const float second = std::pow (10.0f, 2.0f / 20.0f);
    // The ramp lasts 50 ms, counted in whole samples.
    const int rampLength = (int)std::floor (0.05 * rate);
    ASSERT_EQ (rampLength, 2205);

    const int before = 3 * kBlock;
    const int after = 3 * kBlock;
    // Filtered in one pass over both runs, since the processor's own filter keeps its state
    // between them. Two separate probes would restart the decay at the second run.
    const auto probe = offsetRemoved (constantBuffer (2, before + after, level), rate);
    auto out1 = runBlocks (processor, constantBuffer (2, before, level), 1000000);
    // The gain holds from the first sample on, so one shift by the full latency is enough here.
    for (int i = latency; i < before; ++i)
        ASSERT_NEAR (out1.getSample (0, i), probe.getSample (0, i - latency) * first, 1.0e-7f) << "frame " << i;

    s.normalizeGainDb = 2.0f;
    processor.setParameters (s);
    auto out2 = runBlocks (processor, constantBuffer (2, after, level), 1000000, before);
    // The gain sits between the multiband and the limiter, so only the
    // limiter's look-ahead lies between a ramp step and the output; the
    // multiband's delay lies between the probe and the gain.
    const int lookAhead = processor.getTruePeakLimiter().getLatencyInSamples();
    // Here k counts samples at the gain stage since the settings changed, not samples of the
    // output.
    for (int k = 0; k + lookAhead < after; ++k)
    {
        // The first sample after the change has already moved one step, 1/2205, and sample 2204
        // reaches the target. The ramp is linear in gain, not in decibels.
        const float t = std::min (1.0f, (float)(k + 1) / (float)rampLength);
        // For small k this reads the end of the first run's input, which was still inside the
        // multiband when the gain changed.
        const float atGain = probe.getSample (1, before + k - PhaseCoherentMultiband::kLatencySamples);
        const float expected = atGain * (first + (second - first) * t);
        ASSERT_NEAR (out2.getSample (1, k + lookAhead), expected, 1.0e-6f) << "ramp sample " << k;
    }
}

TEST (MasteringProcessor, LoudnessMatchGainSettingsTable)
{
    struct Case
    {
        const char* name;
        bool active;
        float gainDb;
        float expectedGain;
    };
    // -6 dB is 10^-0.3 = 0.501187. Plain conversion of -100 dB would give 0.00001, outside the
    // tolerance of 0.000001, so that value has to map to true zero.
    const Case cases[] = {
        {"inactive ignores the stored gain", false, -12.0f, 1.0f},
        {"active -6 dB", true, -6.0f, 0.501187f},
        {"active at -100 dB is silence", true, -100.0f, 0.0f},
        {"active 0 dB", true, 0.0f, 1.0f},
    };
    for (const auto& c : cases)
    {
        ParameterState s;
        s.normalizeActive = c.active;
        s.normalizeGainDb = c.gainDb;
        EXPECT_NEAR (MasteringProcessor::normalizeGainFor (s), c.expectedGain, 1.0e-6f) << c.name;

        MasteringProcessor processor;
        processor.prepare (48000.0, kBlock);
        processor.setParameters (s);
        const int latency = chainLatency (processor);
        const auto input = test::makeWhiteNoise (2, 2 * kBlock, 0.05, 3);
        const auto output = runBlocks (processor, input, 1000000);
        // A gain applied processes the song: its offset is removed first.
        const auto probe = MasteringProcessor::processesSong (s) ? offsetRemoved (input, 48000.0) : input;
        // With the other settings at their defaults, only a gain other than 1 makes the song count
        // as processed. A loudness match that is active at 0 dB therefore leaves the offset in
        // place.
        EXPECT_EQ (MasteringProcessor::processesSong (s), c.expectedGain != 1.0f) << c.name;
        for (int i = latency; i < 2 * kBlock; ++i)
            ASSERT_NEAR (output.getSample (0, i), probe.getSample (0, i - latency) * c.expectedGain, 1.0e-6f)
                << c.name << " frame " << i;
    }
}

TEST (MasteringProcessor, MonoBlockGetsFadesAndGainOnItsOneChannel)
{
    MasteringProcessor processor;
    processor.prepare (44100.0, kBlock);
    ParameterState s;
    s.fadeInSec = 0.1f; // 4410 samples
    s.normalizeActive = true;
    s.normalizeGainDb = -6.0f;
    processor.setParameters (s);
    const int latency = chainLatency (processor);
    const float gain = std::pow (10.0f, -6.0f / 20.0f);

    const int frames = 4 * kBlock;
    const auto output = runBlocks (processor, constantBuffer (1, frames, 0.02f), 1000000);
    const auto probe = offsetRemoved (constantBuffer (1, frames, 0.02f), 44100.0);
    ASSERT_EQ (output.getNumChannels(), 1);
    for (int i = latency; i < frames; ++i)
    {
        // A sample is faded by its position in the input, not by when it leaves the chain. At p =
        // 2205 the fade is 0.5, and the offset has been removed before it.
        const int p = i - latency;
        const float fade = p < 4410 ? (float)p / 4410.0f : 1.0f;
        ASSERT_NEAR (output.getSample (0, i), probe.getSample (0, p) * fade * gain, 1.0e-7f) << "frame " << i;
    }
}

TEST (MasteringProcessor, EmptyBlocksAdvanceNothingAndChannellessBlocksMoveTheRamp)
{
    MasteringProcessor processor;
    processor.prepare (44100.0, kBlock);
    ParameterState s;
    s.normalizeActive = true;
    processor.setParameters (s);
    // The call above settled the gain at 1, so this second setting starts a ramp towards 6 dB
    // instead of jumping.
    s.normalizeGainDb = 6.0f;
    processor.setParameters (s);
    ASSERT_TRUE (processor.getNormalizeGain().isSmoothing());

    // Two channels but no frames: time does not pass, so the ramp stays exactly at its start.
    juce::AudioBuffer<float> empty (2, 0);
    processor.process (empty, 0, 1000);
    EXPECT_EQ (processor.getNormalizeGain().getCurrentValue(), 1.0f);

    // The ramp counts frames, not channels. These 1000 frames take it to about 1.45, and the 1205
    // that follow complete the 2205 of a 50 ms ramp exactly.
    juce::AudioBuffer<float> channelless (0, 1000);
    processor.process (channelless, 0, 100000);
    EXPECT_TRUE (processor.getNormalizeGain().isSmoothing());
    EXPECT_GT (processor.getNormalizeGain().getCurrentValue(), 1.0f);
    channelless.setSize (0, 1205);
    processor.process (channelless, 1000, 100000);
    EXPECT_FALSE (processor.getNormalizeGain().isSmoothing());
    EXPECT_NEAR (processor.getNormalizeGain().getCurrentValue(), std::pow (10.0f, 0.3f), 1.0e-6f);
}

TEST (MasteringProcessor, ResetKeepsTheGainAndPrepareStartsOver)
{
    MasteringProcessor processor;
    processor.prepare (44100.0, kBlock);
    ParameterState s;
    s.normalizeActive = true;
    s.normalizeGainDb = -6.0f;
    processor.setParameters (s);
    s.normalizeGainDb = 0.0f;
    processor.setParameters (s);
    ASSERT_TRUE (processor.getNormalizeGain().isSmoothing());

    // Clears the signal state but leaves the running ramp alone, so the gain still reaches the
    // value last set.
    processor.reset();
    EXPECT_TRUE (processor.getNormalizeGain().isSmoothing());
    EXPECT_EQ (processor.getOutputPeak (0), 0.0f);

    // A second prepare forgets the settings: the next gain jumps, at the new rate.
    processor.prepare (96000.0, kBlock);
    EXPECT_FALSE (processor.getNormalizeGain().isSmoothing());
    EXPECT_EQ (processor.getNormalizeGain().getCurrentValue(), 1.0f);
    // 50 ms at the new rate: 0.05 * 96000 = 4800.
    EXPECT_EQ (processor.getNormalizeGain().getLengthSamples(), 4800);
    s.normalizeGainDb = -12.0f;
    processor.setParameters (s);
    EXPECT_FALSE (processor.getNormalizeGain().isSmoothing());
    EXPECT_NEAR (processor.getNormalizeGain().getCurrentValue(), std::pow (10.0f, -0.6f), 1.0e-6f);
}

TEST (MasteringProcessor, OutputPeakMetersHoldAndDecayPerBlock)
{
    MasteringProcessor processor;
    processor.prepare (44100.0, kBlock);
    processor.setParameters (ParameterState{});
    auto input = test::makeWhiteNoise (2, 4 * kBlock, 0.3, 11);
    // Halves the second channel so that the two meters cannot be mistaken for each other.
    input.applyGain (1, 0, input.getNumSamples(), 0.5f);

    float expected[2] = {0.0f, 0.0f};
    juce::AudioBuffer<float> work (2, kBlock);
    for (int b = 0; b < 8; ++b) // four blocks of noise, then four silent ones
    {
        work.clear();
        if (b < 4)
            for (int ch = 0; ch < 2; ++ch)
                work.copyFrom (ch, 0, input, ch, b * kBlock, kBlock);
        processor.process (work, b * kBlock, 100000);
        for (int ch = 0; ch < 2; ++ch)
        {
            // Measured on the processed block rather than the input, because the chain's delay
            // pushes the end of the noise into the first silent block.
            float blockPeak = 0.0f;
            for (int i = 0; i < kBlock; ++i)
                blockPeak = std::max (blockPeak, std::abs (work.getSample (ch, i)));
            // The meter falls by 0.1 % once per block, whatever the block's length, and a louder
            // block lifts it at once. A peak of 0.5 reads 0.4995 after one silent block.
            expected[ch] = std::max (expected[ch] * 0.999f, blockPeak);
            EXPECT_FLOAT_EQ (processor.getOutputPeak (ch), expected[ch]) << "block " << b << " channel " << ch;
        }
    }
    EXPECT_GT (processor.getOutputPeak (0), processor.getOutputPeak (1));
}

TEST (MasteringProcessor, ProcessAllocatesNothingWithEveryStageActive)
{
    for (const double rate : {44100.0, 96000.0})
    {
        MasteringProcessor processor;
        processor.prepare (rate, kBlock);
        auto s = lathewise::test::fullyLoadedSettings();
        s.normalizeActive = true;
        s.normalizeGainDb = 3.0f;
        // Settings, input and work buffer are ready before the counter exists, so their
        // allocations are not counted. Only the copying and processing in the loop is measured.
        processor.setParameters (s);
        const auto input = test::makeDynamicProgramme (rate, 1.0, 5);
        juce::AudioBuffer<float> work (2, kBlock);
        test::AllocationCounter counter;
        // Stops before a partial block, so the work buffer never needs resizing while allocations
        // are counted.
        for (int offset = 0; offset + kBlock <= input.getNumSamples(); offset += kBlock)
        {
            for (int ch = 0; ch < 2; ++ch)
                work.copyFrom (ch, 0, input, ch, offset, kBlock);
            processor.process (work, offset, input.getNumSamples());
        }
        EXPECT_EQ (counter.count(), 0u) << "at " << rate << " Hz";
    }
}
