/*
 * Drives the whistle remover with synthetic tones and noise, calling prepare, then setAmount, then
 * process in blocks. Where a cut is expected, the tone's level before and after is compared in dB,
 * along with the noise around it. Where no cut may happen, the output must equal the input sample
 * for sample, so even an idle filter's rounding would fail. The remaining tests compare runs with
 * different histories or block sizes, and check for finite output and for allocations while
 * processing.
 */
#include "dsp/DeChirp.h"

#include "AllocationCounter.h"
#include "BlockProcessing.h"
#include "NoiseSignals.h"
#include "ToneMeasures.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using lathewise::DeChirp;
using lathewise::test::processInBlocks;

namespace
{
// Quiet broadband noise (about -31 dBFS RMS) with a sine whistle added to every channel.
juce::AudioBuffer<float> whistleInNoise (int channels, int frames, double fs, double whistleHz, double whistleAmplitude,
                                         std::uint32_t seed)
{
    auto audio = lathewise::test::makeWhiteNoise (channels, frames, 0.05, seed);
    // At the amplitude of 0.1 used by the callers, the sine has an RMS of 0.071 (-23 dBFS), only
    // about 8 dB above the noise as a whole. It stands out because its power sits at one frequency
    // while the noise is spread over the band.
    const auto whistle = lathewise::test::makeSine (channels, frames, fs, whistleHz, whistleAmplitude);
    for (int ch = 0; ch < channels; ++ch)
        audio.addFrom (ch, 0, whistle, ch, 0, frames);
    return audio;
}

bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0)
{
    // The sizes come from a, so b needs at least as many channels and samples. A NaN on either
    // side counts as a difference.
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = from; i < a.getNumSamples(); ++i)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return false;
    return true;
}
} // namespace

// A whistle that stands far above the noise (prominence over 24 dB) gets the
// full cut of -(4 + 8 x amount) dB at its centre, while the noise a little way
// off on either side keeps its level.
TEST (DeChirp, SteadyWhistleIsNotchedByTheFullCut)
{
    struct Case
    {
        const char* name;
        double fs;
        double whistleHz;
        float amount;
        int channels;
    };
    const Case cases[] = {
        {"12 kHz at 44.1 kHz, amount 1", 44100.0, 12000.0, 1.0f, 2},
        {"9 kHz at 44.1 kHz, amount 0.5, mono", 44100.0, 9000.0, 0.5f, 1},
        {"16 kHz at 48 kHz, amount 0.25", 48000.0, 16000.0, 0.25f, 2},
        {"12.5 kHz at 96 kHz, amount 1", 96000.0, 12500.0, 1.0f, 2},
        {"8.2 kHz at 22.05 kHz, amount 0.75", 22050.0, 8200.0, 0.75f, 2},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DeChirp stage;
        stage.prepare (c.fs);
        stage.setAmount (c.amount);

        const int frames = (int)(2.0 * c.fs);
        const auto input = whistleInNoise (c.channels, frames, c.fs, c.whistleHz, 0.1, 17);
        auto output = input;
        processInBlocks (stage, output, {2048});

        // Amount 1 gives -12 dB, 0.5 gives -8 dB and 0.25 gives -6 dB. At -12 dB the tone keeps
        // about a quarter of its amplitude.
        const double expectedCutDb = -(4.0 + 8.0 * c.amount);
        // The first 0.6 s is left out so that detection and the onset of the cut don't dilute the
        // measured depth. Both measurements use the same remaining 1.4 s, so their ratio is the
        // gain alone.
        const int settled = (int)(0.6 * c.fs);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            const double before = lathewise::test::toneAmplitude (input.getReadPointer (ch, settled), frames - settled,
                                                                  c.fs, c.whistleHz);
            const double after = lathewise::test::toneAmplitude (output.getReadPointer (ch, settled), frames - settled,
                                                                 c.fs, c.whistleHz);
            EXPECT_NEAR (20.0 * std::log10 (after / before), expectedCutDb, 0.3) << "channel " << ch;

            // The noise floor beside the notch: from 7.5 kHz up to 1.5 kHz below
            // the whistle and from 1.5 kHz above it to the top of the band.
            const double top = std::min (0.45 * c.fs, 20000.0);
            const auto* in = input.getReadPointer (ch);
            const auto* out = output.getReadPointer (ch);
            // The extra 500 Hz here and in the check above the whistle skips bands too narrow to
            // measure. At 9 kHz the lower band would end at 7.5 kHz, where it starts, so only the
            // upper one is used. For 8.2 kHz at 22.05 kHz, top is 9922.5 Hz and both are skipped,
            // leaving the 200 to 7000 Hz check.
            if (c.whistleHz - 1500.0 > 7500.0 + 500.0)
            {
                EXPECT_NEAR (lathewise::test::bandPowerDb (out, frames, c.fs, 7500.0, c.whistleHz - 1500.0),
                             lathewise::test::bandPowerDb (in, frames, c.fs, 7500.0, c.whistleHz - 1500.0), 0.1)
                    << "channel " << ch << ", below the whistle";
            }
            if (c.whistleHz + 1500.0 < top - 500.0)
            {
                EXPECT_NEAR (lathewise::test::bandPowerDb (out, frames, c.fs, c.whistleHz + 1500.0, top),
                             lathewise::test::bandPowerDb (in, frames, c.fs, c.whistleHz + 1500.0, top), 0.1)
                    << "channel " << ch << ", above the whistle";
            }
            EXPECT_NEAR (lathewise::test::bandPowerDb (out, frames, c.fs, 200.0, 7000.0),
                         lathewise::test::bandPowerDb (in, frames, c.fs, 200.0, 7000.0), 0.01)
                << "channel " << ch << ", below the search range";
        }
    }
}

// Once the whistle stops, the cut is released and the stage becomes an exact
// pass-through again (the idle notch is bypassed, its memory cleared).
TEST (DeChirp, CutIsReleasedAfterTheWhistleStops)
{
    constexpr double fs = 44100.0;
    const int frames = (int)(4.0 * fs);
    const int stop = (int)(2.0 * fs);
    auto input = lathewise::test::makeWhiteNoise (2, frames, 0.05, 23);
    const auto whistle = lathewise::test::makeSine (2, stop, fs, 11000.0, 0.1);
    for (int ch = 0; ch < 2; ++ch)
        input.addFrom (ch, 0, whistle, ch, 0, stop);

    DeChirp stage;
    stage.prepare (fs);
    stage.setAmount (1.0f);
    auto output = input;
    processInBlocks (stage, output, {1000});

    // Guards the next check, which a stage that never cuts would also pass. It looks from one
    // second into the whistle onwards for at least one changed sample.
    EXPECT_FALSE (identical (output, input, stop - (int)fs)) << "the whistle was never cut";
    // From 3 s to the end the match must be exact, so a cut that merely fades towards 0 dB without
    // being bypassed would fail.
    EXPECT_TRUE (identical (output, input, stop + (int)fs))
        << "the cut was not released a second after the whistle stopped";
}

// Noise, low tones and bursts have no narrow peak standing out above 7.5 kHz
// for two frames running: nothing is cut.
TEST (DeChirp, BroadbandMaterialPassesUnchanged)
{
    constexpr double fs = 44100.0;
    const int frames = (int)(5.0 * fs);

    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> audio;
    };
    std::vector<Case> cases;
    cases.push_back ({"white noise", lathewise::test::makeWhiteNoise (2, frames, 0.5, 31)});
    {
        auto audio = lathewise::test::makeWhiteNoise (2, frames, 0.1, 32);
        for (const double hz : {110.0, 440.0, 1760.0, 5000.0, 7000.0})
        {
            const auto tone = lathewise::test::makeSine (2, frames, fs, hz, 0.1);
            for (int ch = 0; ch < 2; ++ch)
                audio.addFrom (ch, 0, tone, ch, 0, frames);
        }
        cases.push_back ({"tones below 7.5 kHz over noise", std::move (audio)});
    }
    {
        auto audio = lathewise::test::makeWhiteNoise (2, frames, 0.9, 33);
        for (int i = 0; i < frames; ++i)
        {
            // The envelope jumps back to 1 every 11025 samples and falls with a time constant of
            // 1500 samples (34 ms), reaching about 0.0006 before the next hit. The sudden onsets
            // test that a short burst is not taken for a whistle.
            const auto decay = (float)std::exp (-(double)(i % 11025) / 1500.0); // cymbal-like hits, 4 per second
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, i, audio.getSample (ch, i) * decay);
        }
        cases.push_back ({"decaying noise bursts", std::move (audio)});
    }

    for (const auto& c : cases)
    {
        for (const float amount : {0.5f, 1.0f})
        {
            SCOPED_TRACE (std::string (c.name) + ", amount " + std::to_string (amount));
            DeChirp stage;
            stage.prepare (fs);
            stage.setAmount (amount);
            auto output = c.audio;
            processInBlocks (stage, output, {2048});
            EXPECT_TRUE (identical (output, c.audio));
        }
    }
}

// Tones outside the search range are never tracked. Below about 16.7 kHz
// sampling no bin at or above 7.5 kHz can be searched, so nothing is.
TEST (DeChirp, TonesOutsideTheSearchRangeAreLeftAlone)
{
    struct Case
    {
        const char* name;
        double fs;
        double toneHz;
    };
    // The 7 kHz tone is below the range, and 20.5 kHz is above 0.45 x 44100 = 19845 Hz, the top of
    // the band in the first test. The 7.8 kHz tone does exceed 7.5 kHz, but at a 16 kHz rate there
    // is no range to search, so it must pass too.
    const Case cases[] = {
        {"7 kHz at 44.1 kHz", 44100.0, 7000.0},     {"20.5 kHz at 44.1 kHz", 44100.0, 20500.0},
        {"5.5 kHz at 11.025 kHz", 11025.0, 5500.0}, {"7.8 kHz at 16 kHz", 16000.0, 7800.0},
        {"3.9 kHz at 8 kHz", 8000.0, 3900.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DeChirp stage;
        stage.prepare (c.fs);
        stage.setAmount (1.0f);
        const auto input = whistleInNoise (2, (int)(2.0 * c.fs), c.fs, c.toneHz, 0.1, 41);
        auto output = input;
        processInBlocks (stage, output, {2048});
        EXPECT_TRUE (identical (output, input));
    }
}

TEST (DeChirp, BypassBelowTheAmountThresholdIsBitExact)
{
    constexpr double fs = 44100.0;
    const auto input = whistleInNoise (2, (int)(2.0 * fs), fs, 12000.0, 0.1, 51);

    // The values approach 0.0001 from below and include zero and a negative amount, which must
    // also bypass and not produce a boost or a cut.
    for (const float amount : {0.0f, 0.00005f, 0.0000999f, -1.0f})
    {
        SCOPED_TRACE ("amount " + std::to_string (amount));
        DeChirp stage;
        stage.prepare (fs);
        stage.setAmount (amount);
        auto output = input;
        processInBlocks (stage, output, {2048});
        EXPECT_TRUE (identical (output, input));
    }

    // Switched off in the middle of a cut, then on again: it starts clean,
    // exactly like a fresh stage.
    DeChirp used;
    used.prepare (fs);
    used.setAmount (1.0f);
    auto first = input;
    // This run only builds up state. The whistle lasts to the end of the input, so the stage is
    // switched off while its cut is engaged.
    processInBlocks (used, first, {700});
    used.setAmount (0.00001f);
    auto bypassed = input;
    processInBlocks (used, bypassed, {700});
    EXPECT_TRUE (identical (bypassed, input));
    used.setAmount (1.0f);

    DeChirp fresh;
    fresh.prepare (fs);
    fresh.setAmount (1.0f);
    auto again = input;
    auto expected = input;
    // Both stages get the same input in the same block size, so a difference could only come from
    // detector or filter state that survived the bypass.
    processInBlocks (used, again, {700});
    processInBlocks (fresh, expected, {700});
    EXPECT_TRUE (identical (again, expected));
}

TEST (DeChirp, OutputDoesNotDependOnBlockSize)
{
    constexpr double fs = 48000.0;
    const auto input = whistleInNoise (2, (int)(2.0 * fs), fs, 13000.0, 0.1, 61);
    DeChirp reference;
    reference.prepare (fs);
    reference.setAmount (0.8f);
    auto expected = input;
    processInBlocks (reference, expected, {2048});

    // The sizes fall on both sides of 64 and just past 2048, and include single samples. Equality
    // with the reference means that detection and gain changes land on the same sample however the
    // audio is divided, so they must be counted in samples and not in blocks.
    for (const auto& sizes : {std::vector<int>{64}, std::vector<int>{1, 7, 63, 65, 2049, 300, 4096}})
    {
        DeChirp stage;
        stage.prepare (fs);
        stage.setAmount (0.8f);
        auto output = input;
        processInBlocks (stage, output, sizes);
        EXPECT_TRUE (identical (output, expected)) << "first block size " << sizes.front();
    }
}

TEST (DeChirp, StaysFiniteAtEverySampleRate)
{
    for (const double fs : {8000.0, 11025.0, 16000.0, 22050.0, 44100.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE ("sample rate " + std::to_string (fs));
        DeChirp stage;
        stage.prepare (fs);
        stage.setAmount (1.0f);
        // Whistles from 7.5 kHz to near the top of the band, loud.
        auto audio = lathewise::test::makeWhiteNoise (2, (int)(1.0 * fs), 0.05, 71);
        for (const double ratio : {0.2, 0.3, 0.42, 0.449})
        {
            // At 44.1 kHz the four ratios give 8820, 13230, 18522 and about 19801 Hz. At 16 kHz
            // even 0.449 gives only 7184 Hz, so the lower limit applies to all four and they add
            // up to a single 7600 Hz tone.
            const auto tone =
                lathewise::test::makeSine (2, audio.getNumSamples(), fs, std::max (7600.0, ratio * fs), 0.2);
            for (int ch = 0; ch < 2; ++ch)
                audio.addFrom (ch, 0, tone, ch, 0, audio.getNumSamples());
        }
        processInBlocks (stage, audio, {2048});
        // The four tones sum to at most 0.8, so the limit of 2 leaves room for filter transients
        // yet catches a filter that starts to grow. The assertion ends the test at the first bad
        // sample.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (audio.getSample (ch, i)) && std::abs (audio.getSample (ch, i)) < 2.0f)
                    << "channel " << ch << " sample " << i;
    }
}

TEST (DeChirp, ProcessDoesNotAllocate)
{
    constexpr double fs = 44100.0;
    DeChirp stage;
    stage.prepare (fs);
    stage.setAmount (1.0f);
    auto stereo = whistleInNoise (2, (int)fs, fs, 12000.0, 0.1, 81);
    // Runs through the same stage after the stereo buffer, so a change of channel count must not
    // allocate either.
    auto mono = whistleInNoise (1, 20000, fs, 12000.0, 0.1, 82);
    const std::vector<int> blocks{512, 1, 2048, 3000}; // made before counting

    // Created after prepare and after the buffers exist, because those may allocate. From here on
    // the count also covers the block helper, so it has to work without allocating too.
    lathewise::test::AllocationCounter counter;
    processInBlocks (stage, stereo, blocks);
    processInBlocks (stage, mono, blocks);
    EXPECT_EQ (counter.count(), 0u);
}
