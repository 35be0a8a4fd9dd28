/*
 * Compares the transient shaper with a closed-form model of its gain, and checks that it is
 * exactly transparent when off. Its gain comes from the lead of a fast envelope over a slow one,
 * both following a single level for all channels. The first amount set after prepare holds from
 * the first sample, while later ones glide in over 40 ms of processed audio, so the number and
 * order of setAmount calls matter in these tests. Envelopes carry over from block to block until
 * reset.
 */
#include "dsp/TransientShaper.h"

#include "AllocationCounter.h"
#include "BlockProcessing.h"
#include "StressSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using lathewise::TransientShaper;
namespace test = lathewise::test;
using lathewise::test::processInBlocks;

namespace
{
constexpr double kRate = 44100.0;
constexpr int kRampSamples = 1764; // 40 ms at 44.1 kHz

// The per-sample step of a one-pole follower that covers 63 % of a jump in the given time. For 3
// ms it is about 0.00753, for 20 ms about 0.00113.
double coefficient (double seconds)
{
    return 1.0 - std::exp (-1.0 / (seconds * kRate));
}

} // namespace

// A step from silence to a constant level c: both envelopes rise by their
// attack, c - env(n) = c (1 - A)^(n + 1), so the fast one leads by
// D(n) = c ((1 - As)^(n + 1) - (1 - Af)^(n + 1)) and every channel is scaled
// by min (1 + 2 a D(n), 2).
TEST (TransientShaper, StepOnsetFollowsTheClosedFormEnvelopes)
{
    struct Case
    {
        const char* name;
        std::vector<float> levels; // per channel, constant from sample 0
        float firstAmount;
        float laterAmount; // negative: no second call
    };
    // With opposite signs the channels partly cancel: 0.9 and -0.1 give a level of 0.4. At level 1
    // and amount 1 the lead peaks near 0.61 after about 7 ms, which would mean a gain of 2.2, so
    // that case reaches the cap of 2.
    const Case cases[] = {
        {"mono, amount 1 at once", {0.5f}, 1.0f, -1.0f},
        {"stereo, amount 0.5", {0.25f, 0.25f}, 0.5f, -1.0f},
        {"stereo, one side only", {0.5f, 0.0f}, 1.0f, -1.0f},
        {"stereo, opposite signs", {0.9f, -0.1f}, 0.7f, -1.0f},
        {"three channels share the gain", {0.3f, 0.3f, 0.3f}, 1.0f, -1.0f},
        {"capped at +6 dB", {1.0f, 1.0f}, 1.0f, -1.0f},
        {"clamped amount", {0.5f}, 4.0f, -1.0f},
        {"later change glides over 40 ms", {0.5f, 0.5f}, 0.2f, 1.0f},
        {"later change down glides too", {0.8f}, 1.0f, 0.1f},
    };

    const double fastAttack = coefficient (0.003);
    const double slowAttack = coefficient (0.02);
    const int frames = static_cast<int> (kRate);

    for (const auto& c : cases)
    {
        const int channels = static_cast<int> (c.levels.size());
        TransientShaper shaper;
        shaper.prepare (kRate);
        shaper.setAmount (c.firstAmount);
        // The second call glides even though no audio has been processed since the first.
        if (c.laterAmount >= 0.0f)
            shaper.setAmount (c.laterAmount);

        juce::AudioBuffer<float> buffer (channels, frames);
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), c.levels[static_cast<size_t> (ch)], frames);
        // Blocks of 1000 make the 1764-sample glide cross a block boundary.
        processInBlocks (shaper, buffer, 1000);

        double level = 0.0;
        for (float l : c.levels)
            level += l;
        // The mean is taken with signs and the magnitude afterwards, so the envelopes follow the
        // mono sum rather than the loudest channel.
        level = std::abs (level / std::max (channels, 1));

        const double first = std::clamp (c.firstAmount, 0.0f, 1.0f);
        double maxGain = 0.0;
        for (int n = 0; n < frames; ++n)
        {
            double amount = first;
            // The glide has already taken one step at the first sample. From 0.2 to 1, sample 881
            // gives 882 / 1764 = 0.5 and an amount of 0.6.
            if (c.laterAmount >= 0.0f)
                amount = first + (c.laterAmount - first) * std::min (1.0, (n + 1.0) / kRampSamples);
            const double lead = level * (std::pow (1.0 - slowAttack, n + 1.0) - std::pow (1.0 - fastAttack, n + 1.0));
            const double gain = std::min (1.0 + 2.0 * amount * lead, 2.0);
            maxGain = std::max (maxGain, gain);
            for (int ch = 0; ch < channels; ++ch)
                ASSERT_NEAR (buffer.getSample (ch, n), gain * c.levels[static_cast<size_t> (ch)], 1.0e-4)
                    << c.name << " channel " << ch << " sample " << n;
        }
        EXPECT_GT (maxGain, 1.05) << c.name; // the onset was lifted
        // Float envelopes stall a few ulps apart once settled: unity within 1e-4.
        EXPECT_NEAR (buffer.getSample (0, frames - 1), c.levels[0], 1.0e-4) << c.name << " settles back to unity";
    }
}

TEST (TransientShaper, BelowTheFloorNothingChanges)
{
    struct Case
    {
        const char* name;
        float firstAmount;
        float laterAmount;
        int warmUpFrames; // processed before the checked block
    };
    // The last case processes exactly one glide length first, so the amount has just arrived at 0
    // while the envelopes are still in motion. The output must be bit for bit the input even then.
    const Case cases[] = {
        {"amount 0", 0.0f, 0.0f, 0},
        {"amount below the floor", 0.00009f, 0.00009f, 0},
        {"negative amount", -0.5f, -0.5f, 0},
        {"after gliding back to 0", 1.0f, 0.0f, kRampSamples},
    };

    for (const auto& c : cases)
    {
        TransientShaper shaper;
        shaper.prepare (kRate);
        shaper.setAmount (c.firstAmount);
        shaper.setAmount (c.laterAmount);
        // At least one frame is requested so that front() has a buffer to give even when the
        // warm-up is not run.
        auto warmUp = std::move (test::makeStressSignals (2, std::max (c.warmUpFrames, 1)).front().buffer);
        if (c.warmUpFrames > 0)
            processInBlocks (shaper, warmUp);

        auto buffer = std::move (test::makeStressSignals (2, 8192, 3).front().buffer);
        const auto input = buffer;
        processInBlocks (shaper, buffer);
        EXPECT_TRUE (test::samplesEqual (buffer, input)) << c.name;
    }
}

// Both halves of the name are needed for equality. Envelopes left near 0.5 would give the second
// run hardly any lead and no onset, and a lost amount would leave it unscaled.
TEST (TransientShaper, ResetClearsTheEnvelopesButKeepsTheAmount)
{
    TransientShaper shaper;
    shaper.prepare (kRate);
    shaper.setAmount (1.0f);

    juce::AudioBuffer<float> first (1, 4000);
    juce::FloatVectorOperations::fill (first.getWritePointer (0), 0.5f, 4000);
    processInBlocks (shaper, first);

    shaper.reset();
    juce::AudioBuffer<float> second (1, 4000);
    juce::FloatVectorOperations::fill (second.getWritePointer (0), 0.5f, 4000);
    processInBlocks (shaper, second);

    EXPECT_TRUE (test::samplesEqual (first, second));
}

TEST (TransientShaper, FiniteOnStressSignalsAtEveryRate)
{
    for (const double rate : {8000.0, 44100.0, 192000.0})
    {
        for (auto& [name, buffer] : test::makeStressSignals (2, static_cast<int> (rate / 2)))
        {
            TransientShaper shaper;
            shaper.prepare (rate);
            shaper.setAmount (1.0f);
            processInBlocks (shaper, buffer);
            EXPECT_TRUE (test::allFinite (buffer)) << name << " at " << rate;
            // The gain stops at 2, so this bound holds for inputs that peak at 1 or less.
            EXPECT_LE (buffer.getMagnitude (0, buffer.getNumSamples()), 2.0f) << name << " at " << rate;
        }
    }
}

TEST (TransientShaper, ProcessAllocatesNothing)
{
    TransientShaper shaper;
    shaper.prepare (kRate);
    shaper.setAmount (1.0f);
    auto buffer = std::move (test::makeStressSignals (2, 2048).front().buffer);

    test::AllocationCounter counter;
    shaper.process (buffer);
    // Changing the amount between blocks starts a glide, so the second block counts allocations on
    // the gliding path as well as in setAmount itself.
    shaper.setAmount (0.3f);
    shaper.process (buffer);
    EXPECT_EQ (counter.count(), 0u);
}
