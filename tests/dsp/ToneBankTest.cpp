/*
 * Drives the four-band tone filter with impulses, noise and sines and compares it with analytic
 * responses or with a simpler run of itself. The reference is toned, which installs one setting in
 * a fresh bank and filters from rest, so the fade tests can rebuild the old and new signal paths
 * separately. The first setting after prepare applies at once; a later one starts a crossfade into
 * the second of two filter banks, and one arriving during a fade waits for it to end. Fades
 * advance inside process, so the tests step block by block through processRange and check the
 * counters between calls.
 */
#include "dsp/ToneBank.h"

#include "AllocationCounter.h"
#include "AnalyticBiquad.h"
#include "FirstTwoChannels.h"
#include "NoiseSignals.h"
#include "FrequencyProbe.h"
#include "StressSignals.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using lathewise::ToneBank;
using lathewise::test::AnalyticBiquad;

namespace
{
// The defaults are the neutral setting: 0.5 is 0 dB for bass, mid and treble, while mud is a cut
// that starts from 0. An empty Tone therefore leaves the signal alone.
struct Tone
{
    float bass = 0.5f, mid = 0.5f, treble = 0.5f, mud = 0.0f;

    ToneBank::Settings controls() const { return {bass, mid, treble, mud}; }
};

// Filters buffer in place over start..end and leaves the rest as it was, so a test can change the
// settings between two ranges of one continuous signal.
void processRange (ToneBank& tone, juce::AudioBuffer<float>& buffer, int blockSize, int start, int end)
{
    for (int pos = start; pos < end; pos += blockSize)
    {
        // The last block is shorter when the range is not a multiple of blockSize.
        const int n = std::min (blockSize, end - pos);
        // A view onto the existing samples from pos on, without a copy; processing the block
        // writes straight into buffer.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), pos, n);
        tone.process (block);
    }
}

// The tone bank installed once with tone, run over input from its first sample.
juce::AudioBuffer<float> toned (const Tone& tone, double sampleRate, const juce::AudioBuffer<float>& input,
                                int from = 0)
{
    ToneBank bank;
    bank.prepare (sampleRate);
    bank.updateToneCoeffs (tone.controls());
    // Output sample 0 is input sample from. The filters meet that sample at rest, just as a newly
    // started bank does in the middle of a stream.
    juce::AudioBuffer<float> output (input.getNumChannels(), input.getNumSamples() - from);
    for (int ch = 0; ch < input.getNumChannels(); ++ch)
        output.copyFrom (ch, 0, input, ch, from, output.getNumSamples());
    processRange (bank, output, 256, 0, output.getNumSamples());
    return output;
}

juce::AudioBuffer<float> makeNoise (int channels, int frames, unsigned seed)
{
    return lathewise::test::makeFloatWhiteNoise (channels, frames, 0.5f, seed);
}

// The largest jump between neighbouring samples of channel 0, used as a measure of clicks. The
// start is raised to at least 1 because each step looks back one sample.
float largestStep (const juce::AudioBuffer<float>& buffer, int from, int to)
{
    float largest = 0.0f;
    for (int i = std::max (1, from); i < to; ++i)
        largest = std::max (largest, std::abs (buffer.getSample (0, i) - buffer.getSample (0, i - 1)));
    return largest;
}

// output from sample `from` on equals reference, whose sample 0 is output's sample referenceStart.
bool tailEqual (const juce::AudioBuffer<float>& output, int from, const juce::AudioBuffer<float>& reference,
                int referenceStart)
{
    // Exact comparison, with no tolerance. Callers keep from at or above referenceStart so that
    // the reference index does not go negative.
    for (int ch = 0; ch < output.getNumChannels(); ++ch)
        for (int i = from; i < output.getNumSamples(); ++i)
            if (output.getSample (ch, i) != reference.getSample (ch, i - referenceStart))
                return false;
    return true;
}
} // namespace

TEST (ToneBank, MeasuredResponseMatchesCookbookFormulas)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        Tone tone;
        std::vector<AnalyticBiquad> expected;
    };
    // Bass, mid and treble map to 12 x control - 6 dB and mud to -6 x control dB: in the 96 kHz
    // case bass 0.2 gives -3.6 dB, mud 0.6 gives -3.6 dB, mid 0.9 gives +4.8 dB and treble 0.35
    // gives -1.8 dB. The treble corner is held to 0.45 of the rate, which takes effect at 8 and 12
    // kHz. Sections at neutral are left out of expected, since they contribute 0 dB.
    const std::vector<Case> cases = {
        {"bass 1: +6 dB low shelf at 100 Hz",
         44100.0,
         {1.0f, 0.5f, 0.5f, 0.0f},
         {AnalyticBiquad::lowShelf (44100.0, 100.0, 0.7f, 6.0)}},
        {"mud 1: -6 dB bell at 220 Hz",
         44100.0,
         {0.5f, 0.5f, 0.5f, 1.0f},
         {AnalyticBiquad::peaking (44100.0, 220.0, 1.0, -6.0)}},
        {"mid 0: -6 dB bell at 1200 Hz",
         48000.0,
         {0.5f, 0.0f, 0.5f, 0.0f},
         {AnalyticBiquad::peaking (48000.0, 1200.0, 0.8f, -6.0)}},
        {"treble 0.75: +3 dB high shelf at 6 kHz",
         44100.0,
         {0.5f, 0.5f, 0.75f, 0.0f},
         {AnalyticBiquad::highShelf (44100.0, 6000.0, 0.7f, 3.0)}},
        {"all four at 96 kHz",
         96000.0,
         {0.2f, 0.9f, 0.35f, 0.6f},
         {AnalyticBiquad::lowShelf (96000.0, 100.0, 0.7f, 12.0 * 0.2f - 6.0),
          AnalyticBiquad::peaking (96000.0, 220.0, 1.0, -6.0 * 0.6f),
          AnalyticBiquad::peaking (96000.0, 1200.0, 0.8f, 12.0 * 0.9f - 6.0),
          AnalyticBiquad::highShelf (96000.0, 6000.0, 0.7f, 12.0 * 0.35f - 6.0)}},
        {"treble 0 at 8 kHz: shelf designed at 3.6 kHz",
         8000.0,
         {0.5f, 0.5f, 0.0f, 0.0f},
         {AnalyticBiquad::highShelf (8000.0, 3600.0, 0.7f, -6.0)}},
        {"treble 1 at 12 kHz: shelf designed at 5.4 kHz",
         12000.0,
         {0.5f, 0.5f, 1.0f, 0.0f},
         {AnalyticBiquad::highShelf (12000.0, 5400.0, 0.7f, 6.0)}},
    };

    const double probesHz[] = {40.0, 100.0, 220.0, 500.0, 1200.0, 2500.0, 4000.0, 6000.0, 9000.0, 15000.0};
    constexpr int kFrames = 1 << 15;

    for (const auto& c : cases)
    {
        // The output for a unit impulse is the impulse response, so its transform at one frequency
        // is directly the filter's response there. Both channels get the impulse because each has
        // its own filter state.
        juce::AudioBuffer<float> impulse (2, kFrames);
        impulse.clear();
        impulse.setSample (0, 0, 1.0f);
        impulse.setSample (1, 0, 1.0f);
        const auto response = toned (c.tone, c.sampleRate, impulse);

        for (const auto f : probesHz)
        {
            // Probes at or above almost half the rate are skipped. At 8 kHz the limit is 3920 Hz,
            // so 2500 Hz is the last probe used; at 44.1 kHz none is dropped.
            if (f >= 0.49 * c.sampleRate)
                continue;
            const auto expectedDb = lathewise::test::cascadeMagnitudeDb (c.expected, f, c.sampleRate);
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto measured =
                    std::abs (lathewise::test::dftAt (response.getReadPointer (ch), kFrames, f, c.sampleRate));
                EXPECT_NEAR (20.0 * std::log10 (measured), expectedDb, 0.01)
                    << c.name << " at " << f << " Hz, channel " << ch;
            }
        }
    }
}

TEST (ToneBank, NeutralControlsLeaveTheSignalBitForBit)
{
    struct Case
    {
        const char* name;
        Tone tone;
        bool transparent;
    };
    // The cases bracket the tolerance around neutral, which lies between 5e-7 and 2e-6. Floats
    // just above 0.5 are about 6e-8 apart, so both offsets survive being added to 0.5.
    const Case cases[] = {
        {"neutral", {}, true},
        {"mud 5e-7 counts as neutral", {0.5f, 0.5f, 0.5f, 5.0e-7f}, true},
        {"bass 0.5 + 5e-7 counts as neutral", {0.5f + 5.0e-7f, 0.5f, 0.5f, 0.0f}, true},
        {"bass 0.5 + 2e-6 does not", {0.5f + 2.0e-6f, 0.5f, 0.5f, 0.0f}, false},
        {"mud 2e-6 does not", {0.5f, 0.5f, 0.5f, 2.0e-6f}, false},
    };

    const auto input = makeNoise (2, 4096, 9);
    for (const auto& c : cases)
    {
        ToneBank bank;
        bank.prepare (44100.0);
        bank.updateToneCoeffs (c.tone.controls());
        // Checks the decision itself, whether the bank is flagged as flat. The sample comparison
        // below checks its effect.
        EXPECT_EQ (bank.isBankFlat (bank.getActiveBank()), c.transparent) << c.name << ": filters run";

        const bool unchanged = lathewise::test::samplesEqual (toned (c.tone, 44100.0, input), input);
        if (c.transparent)
            EXPECT_TRUE (unchanged) << c.name;
#if defined(__FMA__)
        // Without fused multiply-adds a section 2e-6 away from neutral can
        // round to an exact identity in single precision (1 + alpha A and
        // 1 + alpha / A give the same float), so only a build whose design
        // rounds as fused operations must change the samples.
        else
            EXPECT_FALSE (unchanged) << c.name;
#endif
    }
}

TEST (ToneBank, ChangeFadesLinearlyFromTheOldResponseToTheNewOne)
{
    // 662 samples at 44.1 kHz; blocks of 256 samples, change after the first.
    constexpr double kRate = 44100.0;
    constexpr int kBlock = 256;
    constexpr int kFade = 662;
    constexpr int kFrames = 8 * kBlock;

    struct Case
    {
        const char* name;
        Tone before, after;
    };
    // The neutral cases matter because a flat bank is skipped in steady state, yet during a fade
    // it still has to supply its side of the mix, which is the plain input.
    const Case cases[] = {
        {"treble +6 dB to -6 dB", {0.5f, 0.5f, 1.0f, 0.0f}, {0.5f, 0.5f, 0.0f, 0.0f}},
        {"neutral to bass +6 dB", {}, {1.0f, 0.5f, 0.5f, 0.0f}},
        {"bass +6 dB back to neutral", {1.0f, 0.5f, 0.5f, 0.0f}, {}},
    };

    const auto input = makeNoise (2, kFrames, 4);
    for (const auto& c : cases)
    {
        ToneBank bank;
        bank.prepare (kRate);
        EXPECT_EQ (bank.getCrossfadeLength(), kFade);
        bank.updateToneCoeffs (c.before.controls());
        juce::AudioBuffer<float> output (input);
        processRange (bank, output, kBlock, 0, kBlock);
        bank.updateToneCoeffs (c.after.controls());
        // The fade is armed by the update itself, before any sample is processed.
        EXPECT_EQ (bank.getCrossfadeRemaining(), kFade) << c.name;
        processRange (bank, output, kBlock, kBlock, kFrames);
        EXPECT_EQ (bank.getCrossfadeRemaining(), 0) << c.name;

        // The old filters keep their history, so their reference runs from sample 0. The new ones
        // start cleared at the change, so theirs starts at kBlock and is indexed from there.
        const auto oldPath = toned (c.before, kRate, input);
        const auto newPath = toned (c.after, kRate, input, kBlock);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = kBlock; i < kBlock + kFade + 50; ++i)
            {
                // The first faded sample has t = 0 and is still purely the old path; halfway, at i
                // = 256 + 331 = 587, t is 0.5.
                const auto t = std::min (1.0, static_cast<double> (i - kBlock) / kFade);
                const auto yOld = static_cast<double> (oldPath.getSample (ch, i));
                const auto yNew = static_cast<double> (newPath.getSample (ch, i - kBlock));
                ASSERT_NEAR (output.getSample (ch, i), yOld + (yNew - yOld) * t, 1.0e-6)
                    << c.name << ", channel " << ch << ", sample " << i;
            }

        // After the fade the new bank alone is heard; a neutral one is skipped,
        // leaving the input bit for bit.
        const int afterFade = 4 * kBlock;
        EXPECT_TRUE (tailEqual (output, afterFade, toned (c.after, kRate, input, kBlock), kBlock)) << c.name;
    }
}

TEST (ToneBank, ChangeOfASineDoesNotClick)
{
    constexpr double kRate = 44100.0;
    constexpr int kBlock = 512;
    const auto input = lathewise::test::makeSine (2, 8 * kBlock, kRate, 80.0, 0.5);

    // The two settings swing the bass by 12 dB and add the full mud cut, a large change at the
    // sine's 80 Hz.
    const Tone boosted{1.0f, 0.5f, 0.5f, 0.0f};
    const Tone cut{0.0f, 0.5f, 0.5f, 1.0f};

    ToneBank bank;
    bank.prepare (kRate);
    bank.updateToneCoeffs (boosted.controls());
    juce::AudioBuffer<float> output (input);
    processRange (bank, output, kBlock, 0, 4 * kBlock);
    bank.updateToneCoeffs (cut.controls());
    processRange (bank, output, kBlock, 4 * kBlock, 8 * kBlock);

    // Measured before the change and after one block of settling, so the filters' start from rest
    // does not inflate the limit.
    const auto steadyStep = largestStep (output, kBlock, 4 * kBlock);
    // Starts 4 samples early so that the step across the change is included. It runs to sample
    // 3072, past the end of the 662-sample fade at 2710.
    EXPECT_LE (largestStep (output, 4 * kBlock - 4, 6 * kBlock), steadyStep * 1.01f);

    // The same change made abruptly, to filters starting from rest, would jump.
    auto abrupt = toned (boosted, kRate, input);
    const auto fresh = toned (cut, kRate, input, 4 * kBlock);
    // Copying channel 0 is enough, since largestStep reads no other. This control shows that the
    // signal and the measure would reveal a click if there were one.
    abrupt.copyFrom (0, 4 * kBlock, fresh, 0, 0, 4 * kBlock);
    EXPECT_GT (largestStep (abrupt, 4 * kBlock - 4, 4 * kBlock + 4), steadyStep * 1.5f);
}

TEST (ToneBank, ChangesDuringAFadeWaitAndTheNewestWins)
{
    constexpr double kRate = 44100.0;
    constexpr int kBlock = 256;
    constexpr int kFade = 662;
    constexpr int kFrames = 12 * kBlock;

    const Tone first{0.5f, 0.5f, 0.5f, 0.0f};
    const Tone second{0.8f, 0.5f, 0.5f, 0.0f};
    const Tone queued{0.5f, 0.1f, 0.5f, 0.0f};
    const Tone newest{0.5f, 0.5f, 0.9f, 0.5f};

    const auto input = makeNoise (2, kFrames, 12);
    ToneBank bank;
    bank.prepare (kRate);
    bank.updateToneCoeffs (first.controls());
    juce::AudioBuffer<float> output (input);
    processRange (bank, output, kBlock, 0, kBlock);

    bank.updateToneCoeffs (second.controls()); // fade 1 runs over blocks 1 to 3
    processRange (bank, output, kBlock, kBlock, 2 * kBlock);
    bank.updateToneCoeffs (queued.controls());
    bank.updateToneCoeffs (newest.controls()); // replaces the queued change
    EXPECT_TRUE (bank.hasPendingChange());
    // One block of the fade has been used up: 662 - 256 = 406 samples remain. Neither of the two
    // updates restarted or shortened it.
    EXPECT_EQ (bank.getCrossfadeRemaining(), kFade - kBlock);

    processRange (bank, output, kBlock, 2 * kBlock, 3 * kBlock);
    EXPECT_TRUE (bank.hasPendingChange());
    // After the previous block 150 samples of fade are left. This one finishes them, plays its
    // other 106 samples through the new bank, and then installs the waiting design.
    processRange (bank, output, kBlock, 3 * kBlock, 4 * kBlock); // fade 1 ends here
    EXPECT_FALSE (bank.hasPendingChange());
    // The active index moves when a fade completes, not when it starts. Bank 1 now holds second,
    // and bank 0 is reused for newest, which is why its filters must be cleared before the next
    // fade.
    EXPECT_EQ (bank.getActiveBank(), 1);
    EXPECT_EQ (bank.getCrossfadeRemaining(), kFade); // fade 2 starts with the next block

    processRange (bank, output, kBlock, 4 * kBlock, kFrames);
    EXPECT_EQ (bank.getActiveBank(), 0);

    // Fade 2 began from cleared filters at block 4 and ended in block 6: from
    // block 7 on the output is the newest design run from block 4, exactly.
    EXPECT_TRUE (tailEqual (output, 7 * kBlock, toned (newest, kRate, input, 4 * kBlock), 4 * kBlock));
}

// A reset drops the fade, and the waiting design rather than the fade's target becomes current,
// with no new fade. The output from there on must equal a fresh bank started at the same sample,
// which also shows that the filter memory was cleared.
TEST (ToneBank, ResetDuringAFadeLandsOnTheQueuedDesignAtOnce)
{
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 256;
    const Tone first{0.3f, 0.5f, 0.5f, 0.0f};
    const Tone second{0.5f, 0.5f, 0.7f, 0.0f};
    const Tone queued{0.5f, 0.8f, 0.5f, 0.4f};

    const auto input = makeNoise (2, 8 * kBlock, 31);
    ToneBank bank;
    bank.prepare (kRate);
    bank.updateToneCoeffs (first.controls());
    juce::AudioBuffer<float> output (input);
    processRange (bank, output, kBlock, 0, kBlock);
    bank.updateToneCoeffs (second.controls());
    processRange (bank, output, kBlock, kBlock, 2 * kBlock);
    bank.updateToneCoeffs (queued.controls());

    bank.reset();
    EXPECT_EQ (bank.getCrossfadeRemaining(), 0);
    EXPECT_FALSE (bank.hasPendingChange());
    processRange (bank, output, kBlock, 2 * kBlock, 8 * kBlock);

    EXPECT_TRUE (tailEqual (output, 2 * kBlock, toned (queued, kRate, input, 2 * kBlock), 2 * kBlock));
}

TEST (ToneBank, FiltersOnlyTheFirstTwoChannels)
{
    const Tone tone{0.9f, 0.3f, 0.7f, 0.5f};
    const auto stereoIn = makeNoise (2, 2048, 21);
    // toned sizes its output from its input, so the helper can pass buffers with any number of
    // channels.
    const auto run = [&] (const juce::AudioBuffer<float>& input) { return toned (tone, 44100.0, input); };
    EXPECT_TRUE (lathewise::test::processesOnlyFirstTwoChannels (stereoIn, run));
}

TEST (ToneBank, StaysFiniteFrom8kTo192k)
{
    // The two settings sit at opposite ends of the ranges, so the change halfway through fades
    // between the strongest boosts and cuts at each rate.
    const Tone extreme{1.0f, 0.0f, 1.0f, 1.0f};
    const Tone other{0.0f, 1.0f, 0.0f, 0.0f};
    for (const double rate : {8000.0, 44100.0, 192000.0})
        for (auto& signal : lathewise::test::makeStressSignals (2, 16384))
        {
            ToneBank bank;
            bank.prepare (rate);
            bank.updateToneCoeffs (extreme.controls());
            processRange (bank, signal.buffer, 1024, 0, 8192);
            bank.updateToneCoeffs (other.controls());
            processRange (bank, signal.buffer, 1024, 8192, 16384);
            EXPECT_TRUE (lathewise::test::allFinite (signal.buffer)) << signal.name << " at " << rate << " Hz";
        }
}

TEST (ToneBank, ProcessAllocatesNothing)
{
    ToneBank bank;
    bank.prepare (44100.0);
    bank.updateToneCoeffs (Tone{0.7f, 0.5f, 0.5f, 0.0f}.controls());
    auto buffer = makeNoise (2, 256, 2);
    // Processed before counting starts, so that the next update begins a fade instead of being
    // taken as the initial setting.
    bank.process (buffer);
    bank.updateToneCoeffs (Tone{0.2f, 0.5f, 0.5f, 0.0f}.controls());
    bank.updateToneCoeffs (Tone{0.2f, 0.5f, 0.9f, 0.0f}.controls()); // queued: installed inside process

    lathewise::test::AllocationCounter counter;
    // Eight blocks are 2048 samples. The first fade ends in the third block and the queued one in
    // the sixth, so the count covers both fades, the installation between them and steady running.
    for (int block = 0; block < 8; ++block)
        bank.process (buffer);
    EXPECT_EQ (counter.count(), 0u);
}
