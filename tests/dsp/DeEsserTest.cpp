/*
 * Runs the de-esser in place over generated tones, a burst and stress signals, and compares the
 * result with a closed-form gain or with a copy of the input. Each case prepares a fresh DeEsser
 * with the sample rate, sets the amount and then processes, so no envelope carries over from one
 * case to the next. Steady reductions are read with a sine fit once the envelopes have settled,
 * while passing or bypassed sound is compared sample by sample. The last two tests check that the
 * output stays finite and bounded and that processing allocates nothing.
 */
#include "dsp/DeEsser.h"

#include "AllocationCounter.h"
#include "BlockProcessing.h"
#include "SineFit.h"
#include "StressSignals.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

using lathewise::DeEsser;
namespace test = lathewise::test;
using lathewise::test::processInBlocks;

namespace
{
constexpr double kRate = 44100.0;

// Fits a sine of known frequency to the samples between two times, so the level is read at that
// tone rather than from everything in the buffer. Both times must lie inside the buffer: 0.5 to
// 1.0 s at 44.1 kHz reads 22050 samples from sample 22050 on.
double amplitudeOver (const juce::AudioBuffer<float>& buffer, int channel, double startSec, double endSec, double rate,
                      double hz)
{
    const int start = static_cast<int> (startSec * rate);
    const int count = static_cast<int> ((endSec - startSec) * rate);
    return test::fitSine (buffer.getReadPointer (channel, start), count, rate, hz).amplitude;
}

// Gain on a steady tone at the detector's centre. There the band-pass passes
// the tone at its peak gain, the resonance 0.5, with no phase shift, so the
// band envelope is exactly half the broadband one (-6.02 dB). The reduction
// is 0.6 dB per dB by which that exceeds -(12 + 10 amount) dB, at most
// 2 + 8 amount dB. Only the part above the one-pole split is scaled:
// y = g x + (1 - g) lowpass(x), lowpass(z) = 0.15 z^-1 / (1 - 0.85 z^-1).
double expectedCentreToneGain (float amount, double hz, double rate)
{
    // Amount 1 puts the threshold at -22 dB, so a tone at -6.02 dB exceeds it by 15.98 dB and is
    // reduced by 9.59 dB, under the 10 dB limit. Amount 0.5 gives 6.59 dB, which the limit cuts to
    // 6 dB.
    const double overDb = 0.6 * (20.0 * std::log10 (0.5) + 12.0 + 10.0 * amount);
    const double reductionDb = std::clamp (overDb, 0.0, 2.0 + 8.0 * amount);
    const double g = std::pow (10.0, -reductionDb / 20.0);
    // z1 is a delay of one sample at the tone's frequency. The two parts must be added as complex
    // numbers because the low-pass shifts the phase: for amount 1 at 7 kHz and 44.1 kHz, g = 0.33
    // ends as a gain of about 0.31, below g itself.
    const auto z1 = std::polar (1.0, -2.0 * std::numbers::pi * hz / rate);
    return std::abs (g + (1.0 - g) * 0.15 * z1 / (1.0 - 0.85 * z1));
}
} // namespace

TEST (DeEsser, SteadyToneGainFollowsTheLevelRule)
{
    struct Case
    {
        const char* name;
        float amount;
        double toneHz;
        double rate;
        bool reduced;
    };
    // The reduced cases lie on both sides of the limit. At amount 0.0002 the rule asks for about
    // 3.6 dB but the limit allows only 2 dB. The two low tones must leave the band-pass more than
    // 22 dB below the broadband level to stay under the threshold.
    const Case cases[] = {
        {"centre tone, amount 1 (9.6 dB, under the limit)", 1.0f, 7000.0, kRate, true},
        {"centre tone, amount 0.5 (limited to 6 dB)", 0.5f, 7000.0, kRate, true},
        {"centre tone, amount 0.2 (limited to 3.6 dB)", 0.2f, 7000.0, kRate, true},
        {"centre tone, amount just above the floor", 0.0002f, 7000.0, kRate, true},
        {"centre tone at 96 kHz", 1.0f, 7000.0, 96000.0, true},
        {"detector limited to 3.6 kHz at 8 kHz", 1.0f, 3600.0, 8000.0, true},
        {"100 Hz tone, amount 1", 1.0f, 100.0, kRate, false},
        {"300 Hz tone, amount 1", 1.0f, 300.0, kRate, false},
    };

    for (const auto& c : cases)
    {
        DeEsser deEsser;
        deEsser.prepare (c.rate);
        deEsser.setAmount (c.amount);
        // One second of tone gives the envelopes the first half to settle before the gain is
        // measured in the second.
        auto buffer = test::makeSine (2, static_cast<int> (c.rate), c.rate, c.toneHz, 0.5);
        const auto input = buffer;
        processInBlocks (deEsser, buffer);

        for (int ch = 0; ch < 2; ++ch)
        {
            if (c.reduced)
            {
                const double gain = amplitudeOver (buffer, ch, 0.5, 1.0, c.rate, c.toneHz) / 0.5;
                EXPECT_NEAR (20.0 * std::log10 (gain),
                             20.0 * std::log10 (expectedCentreToneGain (c.amount, c.toneHz, c.rate)), 0.05)
                    << c.name << " channel " << ch;
            }
            else
            {
                // The tone's abrupt start is a broadband click the stage may
                // catch; once the envelopes follow the steady tone it passes.
                float worst = 0.0f;
                for (int i = static_cast<int> (0.25 * c.rate); i < buffer.getNumSamples(); ++i)
                    worst = std::max (worst, std::abs (buffer.getSample (ch, i) - input.getSample (ch, i)));
                EXPECT_LT (worst, 1.0e-6f) << c.name << " channel " << ch;
            }
        }
    }
}

// A 150 Hz tone with a 200 ms burst at 7 kHz: the burst is turned down while
// it lasts, and once the envelopes have released the tone passes unchanged.
TEST (DeEsser, ReducesASibilantBurstAndReleases)
{
    const int frames = static_cast<int> (2.0 * kRate);
    auto buffer = test::makeSine (2, frames, kRate, 150.0, 0.4);
    const auto burst = test::makeSine (2, frames, kRate, 7000.0, 0.3);
    const int burstStart = static_cast<int> (0.5 * kRate);
    const int burstEnd = static_cast<int> (0.7 * kRate);
    for (int ch = 0; ch < 2; ++ch)
        buffer.addFrom (ch, burstStart, burst, ch, burstStart, burstEnd - burstStart);
    const auto input = buffer;

    DeEsser deEsser;
    deEsser.prepare (kRate);
    deEsser.setAmount (0.8f);
    processInBlocks (deEsser, buffer);

    for (int ch = 0; ch < 2; ++ch)
    {
        // The window opens 50 ms into the burst to leave out the attack. The 150 Hz tone lifts the
        // broadband envelope more than the band envelope, so the reduction is smaller than for a 7
        // kHz tone alone and the bound asks for just 3 dB.
        const double before = amplitudeOver (input, ch, 0.55, 0.7, kRate, 7000.0);
        const double after = amplitudeOver (buffer, ch, 0.55, 0.7, kRate, 7000.0);
        EXPECT_LT (20.0 * std::log10 (after / before), -3.0) << "channel " << ch;

        float worst = 0.0f;
        for (int i = static_cast<int> (1.2 * kRate); i < frames; ++i)
            worst = std::max (worst, std::abs (buffer.getSample (ch, i) - input.getSample (ch, i)));
        EXPECT_LT (worst, 1.0e-6f) << "channel " << ch;
    }
}

TEST (DeEsser, ChannelLayouts)
{
    struct Case
    {
        const char* name;
        int channels;
        bool toneOnFirstOnly;
    };
    const Case cases[] = {
        {"mono", 1, false},
        {"stereo, tone on the left only", 2, true},
        {"three channels, third untouched", 3, false},
    };

    // One expected gain serves every layout: a silent right channel or an extra third one must not
    // change how far the first is reduced.
    const double expected = expectedCentreToneGain (1.0f, 7000.0, kRate);
    for (const auto& c : cases)
    {
        auto buffer = test::makeSine (c.channels, static_cast<int> (kRate), kRate, 7000.0, 0.5);
        if (c.toneOnFirstOnly)
            buffer.clear (1, 0, buffer.getNumSamples());
        const auto input = buffer;

        DeEsser deEsser;
        deEsser.prepare (kRate);
        deEsser.setAmount (1.0f);
        processInBlocks (deEsser, buffer);

        EXPECT_NEAR (amplitudeOver (buffer, 0, 0.5, 1.0, kRate, 7000.0) / 0.5, expected, 0.005) << c.name;
        if (c.toneOnFirstOnly)
        {
            EXPECT_EQ (buffer.getMagnitude (1, 0, buffer.getNumSamples()), 0.0f) << c.name;
        }
        if (c.channels > 2)
        {
            // The third channel must match bit for bit, so no tolerance is allowed; ASSERT stops
            // at the first difference instead of reporting thousands.
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                ASSERT_EQ (buffer.getSample (2, i), input.getSample (2, i)) << c.name << " sample " << i;
            }
        }
    }
}

TEST (DeEsser, BelowTheFloorNothingChanges)
{
    // At amount 0 the level rule alone would still take 2 dB off this tone, so the exact match can
    // come only from the stage being bypassed. A negative amount counts as off too.
    for (const float amount : {0.0f, 0.00009f, -2.0f})
    {
        DeEsser deEsser;
        deEsser.prepare (kRate);
        deEsser.setAmount (amount);
        auto buffer = test::makeSine (2, 8192, kRate, 7000.0, 0.9);
        const auto input = buffer;
        processInBlocks (deEsser, buffer);
        EXPECT_TRUE (test::samplesEqual (buffer, input)) << "amount " << amount;
    }
}

// Switching the stage off while it reduces must not step back to unity: the
// gain returns over the next 8 samples, after which the stage bypasses.
TEST (DeEsser, SwitchingOffReleasesWithinEightSamples)
{
    DeEsser deEsser;
    deEsser.prepare (kRate);
    deEsser.setAmount (1.0f);
    auto tone = test::makeSine (2, 3 * 4096, kRate, 7000.0, 0.5);
    // The three buffers are views into the memory of tone, so processing them in turn treats it as
    // one continuous signal and the results are read from tone itself.
    juce::AudioBuffer<float> reducing (tone.getArrayOfWritePointers(), 2, 0, 4096);
    juce::AudioBuffer<float> releasing (tone.getArrayOfWritePointers(), 2, 4096, 4096);
    juce::AudioBuffer<float> bypassed (tone.getArrayOfWritePointers(), 2, 8192, 4096);
    const auto input = test::makeSine (2, 3 * 4096, kRate, 7000.0, 0.5);

    deEsser.process (reducing);
    const float lastReduction = std::abs (tone.getSample (0, 4095) - input.getSample (0, 4095));
    // Without a clear reduction just before the switch, the release checks below would prove
    // nothing, so the test ends here.
    ASSERT_GT (lastReduction, 0.05f);

    deEsser.setAmount (0.0f);
    deEsser.process (releasing);
    deEsser.process (bypassed);

    const float firstReleased = std::abs (tone.getSample (0, 4096) - input.getSample (0, 4096));
    EXPECT_GT (firstReleased, 0.0f);
    EXPECT_LT (firstReleased, 0.5f); // well within the signal, no jump to the dry level
    // The rest of this block may differ by rounding, but the block after it must be exact because
    // the stage is then bypassed.
    for (int i = 4096 + 8; i < 8192; ++i)
        ASSERT_NEAR (tone.getSample (0, i), input.getSample (0, i), 1.0e-6f) << "sample " << i;
    for (int i = 8192; i < 3 * 4096; ++i)
        ASSERT_EQ (tone.getSample (0, i), input.getSample (0, i)) << "sample " << i;
}

TEST (DeEsser, FiniteOnStressSignalsAtEveryRate)
{
    for (const double rate : {8000.0, 44100.0, 192000.0})
    {
        for (auto& [name, buffer] : test::makeStressSignals (2, static_cast<int> (rate / 2)))
        {
            DeEsser deEsser;
            deEsser.prepare (rate);
            deEsser.setAmount (1.0f);
            processInBlocks (deEsser, buffer);
            EXPECT_TRUE (test::allFinite (buffer)) << name << " at " << rate;
            // A finite output can still run away, so its peak is bounded as well.
            EXPECT_LE (buffer.getMagnitude (0, buffer.getNumSamples()), 3.0f) << name << " at " << rate;
        }
    }
}

TEST (DeEsser, ProcessAllocatesNothing)
{
    DeEsser deEsser;
    deEsser.prepare (kRate);
    deEsser.setAmount (1.0f);
    auto buffer = std::move (test::makeStressSignals (2, 2048).front().buffer);

    // Counting starts once the buffer and the stage are set up, so it covers just process and
    // reset.
    test::AllocationCounter counter;
    deEsser.process (buffer);
    deEsser.reset();
    deEsser.process (buffer);
    EXPECT_EQ (counter.count(), 0u);
}
