/*
 * Checks the equaliser by running impulses, noise, sines and stress signals through it and
 * comparing the output with analytic filter formulas, with the input or with another run of the
 * equaliser. Settings travel from a ParameterState through update into the filters, and prepare
 * must come first because the design depends on the sample rate. The first update after prepare
 * takes effect at once, while a later one that changes the design starts a crossfade between two
 * filter banks. Many tests rely on the first kind of run as their reference, so a fault there
 * would show up in several of them.
 */
#include "dsp/EqProcessor.h"
#include "settings/ParameterState.h"

#include "AllocationCounter.h"
#include "AnalyticBiquad.h"
#include "BlockProcessing.h"
#include "FirstTwoChannels.h"
#include "NoiseSignals.h"
#include "FrequencyProbe.h"
#include "StressSignals.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using lathewise::EqBand;
using lathewise::EqFilterType;
using lathewise::EqProcessor;
using lathewise::ParameterState;
using lathewise::test::AnalyticBiquad;
using lathewise::test::processInBlocks;

namespace
{
// Bands store their type as a plain int, which is also what lets a test pass a number that matches
// no type.
int typeOf (EqFilterType t)
{
    return static_cast<int> (t);
}

juce::AudioBuffer<float> makeNoise (int channels, int frames, unsigned seed, float amplitude = 0.5f)
{
    return lathewise::test::makeFloatWhiteNoise (channels, frames, amplitude, seed);
}

// Runs a copy of the input through a fresh processor with one fixed setting. As the single update
// directly follows prepare, no crossfade is involved, and the result can serve as the reference
// for that design started from cleared filters.
juce::AudioBuffer<float> filtered (const ParameterState& state, double sampleRate,
                                   const juce::AudioBuffer<float>& input)
{
    EqProcessor eq;
    eq.prepare (sampleRate, 512);
    eq.update (state.eq, state.lowCut, state.hiCut);
    juce::AudioBuffer<float> output (input);
    processInBlocks (eq, output, 512);
    return output;
}

// Largest sample-to-sample step of channel 0 within [from, to).
float largestStep (const juce::AudioBuffer<float>& buffer, int from, int to)
{
    float largest = 0.0f;
    // The step at from is measured against the sample before it, so a jump exactly on the boundary
    // counts. Sample 0 has no predecessor and is skipped; an empty range gives 0.
    for (int i = std::max (1, from); i < to; ++i)
        largest = std::max (largest, std::abs (buffer.getSample (0, i) - buffer.getSample (0, i - 1)));
    return largest;
}
} // namespace

TEST (EqProcessor, MeasuredResponseMatchesCookbookFormulas)
{
    // Each edit starts from default settings, which leave the signal unchanged, so expected lists
    // just the sections the edit switches on.
    struct Case
    {
        const char* name;
        double sampleRate;
        std::function<void (ParameterState&)> edit;
        std::vector<AnalyticBiquad> expected;
    };

    // The Q comes from the processor's own constant, so these cases check the design of the cuts
    // but would not notice a changed kCutQ.
    const auto cutQ = static_cast<double> (EqProcessor::kCutQ);
    const std::vector<Case> cases = {
        {"bell +6 dB at 1 kHz, Q 1.4, 44.1 kHz",
         44100.0,
         [] (ParameterState& s) {
             // The fields are enabled, frequency, gain in dB, Q and type. The expected filter gets
             // 1.4f and not 1.4, so both designs start from the same rounded float and the
             // comparison is not blurred by that rounding.
             s.eq[3] = {true, 1000.0f, 6.0f, 1.4f, typeOf (EqFilterType::Peak)};
         },
         {AnalyticBiquad::peaking (44100.0, 1000.0, 1.4f, 6.0)}},
        {"low shelf -9 dB at 200 Hz, Q 0.7, 48 kHz",
         48000.0,
         [] (ParameterState& s) {
             s.eq[0] = {true, 200.0f, -9.0f, 0.7f, typeOf (EqFilterType::LowShelf)};
         },
         {AnalyticBiquad::lowShelf (48000.0, 200.0, 0.7f, -9.0)}},
        {"high shelf +4.5 dB at 8 kHz, Q 0.7, 96 kHz",
         96000.0,
         [] (ParameterState& s) {
             s.eq[4] = {true, 8000.0f, 4.5f, 0.7f, typeOf (EqFilterType::HighShelf)};
         },
         {AnalyticBiquad::highShelf (96000.0, 8000.0, 0.7f, 4.5)}},
        {"high-pass band at 120 Hz, Q 2, no gain",
         44100.0,
         [] (ParameterState& s) {
             s.eq[1] = {true, 120.0f, 0.0f, 2.0f, typeOf (EqFilterType::HighPass)};
         },
         {AnalyticBiquad::highPass (44100.0, 120.0, 2.0)}},
        {"low-pass band at 5 kHz, Q 0.5, 48 kHz",
         48000.0,
         [] (ParameterState& s) {
             s.eq[5] = {true, 5000.0f, 0.0f, 0.5f, typeOf (EqFilterType::LowPass)};
         },
         {AnalyticBiquad::lowPass (48000.0, 5000.0, 0.5)}},
        {"unknown type 9 is a bell",
         44100.0,
         [] (ParameterState& s) {
             s.eq[2] = {true, 300.0f, -5.0f, 0.9f, 9};
         },
         {AnalyticBiquad::peaking (44100.0, 300.0, 0.9f, -5.0)}},
        {"low cut alone: 35 Hz high-pass",
         44100.0,
         [] (ParameterState& s) { s.lowCut = true; },
         {AnalyticBiquad::highPass (44100.0, 35.0, cutQ)}},
        {"high cut alone: 16 kHz low-pass",
         44100.0,
         [] (ParameterState& s) { s.hiCut = true; },
         {AnalyticBiquad::lowPass (44100.0, 16000.0, cutQ)}},
        {"high cut at 22.05 kHz is designed at 0.45 x rate",
         22050.0,
         [] (ParameterState& s) { s.hiCut = true; },
         {AnalyticBiquad::lowPass (22050.0, 0.45 * 22050.0, cutQ)}},
        {"20 kHz bell at 8 kHz is designed at 3.6 kHz",
         8000.0,
         [] (ParameterState& s) {
             // The frequency is held to 0.45 of the rate, here 3600 Hz, which keeps the design
             // below the Nyquist frequency of 4 kHz.
             s.eq[3] = {true, 20000.0f, 8.0f, 2.0f, typeOf (EqFilterType::Peak)};
         },
         {AnalyticBiquad::peaking (8000.0, 3600.0, 2.0, 8.0)}},
        {"six bands and both cuts, 192 kHz",
         192000.0,
         [] (ParameterState& s)
         {
             s.eq[0] = {true, 60.0f, 3.0f, 0.7f, typeOf (EqFilterType::LowShelf)};
             s.eq[1] = {true, 150.0f, -4.0f, 1.5f, typeOf (EqFilterType::Peak)};
             s.eq[2] = {true, 700.0f, 2.5f, 3.0f, typeOf (EqFilterType::Peak)};
             s.eq[3] = {true, 3000.0f, -6.0f, 0.8f, typeOf (EqFilterType::Peak)};
             s.eq[4] = {true, 10000.0f, 5.0f, 0.7f, typeOf (EqFilterType::HighShelf)};
             s.eq[5] = {true, 19000.0f, 0.0f, 0.9f, typeOf (EqFilterType::LowPass)};
             s.lowCut = true;
             s.hiCut = true;
         },
         {AnalyticBiquad::lowShelf (192000.0, 60.0, 0.7f, 3.0), AnalyticBiquad::peaking (192000.0, 150.0, 1.5, -4.0),
          AnalyticBiquad::peaking (192000.0, 700.0, 3.0, 2.5), AnalyticBiquad::peaking (192000.0, 3000.0, 0.8f, -6.0),
          AnalyticBiquad::highShelf (192000.0, 10000.0, 0.7f, 5.0), AnalyticBiquad::lowPass (192000.0, 19000.0, 0.9f),
          AnalyticBiquad::highPass (192000.0, 35.0, cutQ), AnalyticBiquad::lowPass (192000.0, 16000.0, cutQ)}},
    };

    const double probesHz[] = {31.5, 63.0, 125.0, 250.0, 500.0, 1000.0, 2000.0, 3000.0, 6000.0, 10000.0, 15000.0};
    // The response must have died away within these 32768 samples or the transform would cut it
    // off. That is 4.1 s at 8 kHz but only 0.17 s at 192 kHz.
    constexpr int kFrames = 1 << 15;

    for (const auto& c : cases)
    {
        ParameterState state;
        c.edit (state);

        juce::AudioBuffer<float> impulse (2, kFrames);
        impulse.clear();
        // A unit impulse has a magnitude of 1 at every frequency, so the transform of the output
        // is the gain itself and needs no scaling.
        impulse.setSample (0, 0, 1.0f);
        impulse.setSample (1, 0, 1.0f);
        const auto response = filtered (state, c.sampleRate, impulse);

        for (const auto f : probesHz)
        {
            // Leaves out probes near or above half the sample rate. At 8 kHz the limit is 3920 Hz,
            // so 3000 Hz is the highest probe measured.
            if (f >= 0.49 * c.sampleRate)
                continue;
            const auto expectedDb = lathewise::test::cascadeMagnitudeDb (c.expected, f, c.sampleRate);
            // Float coefficients cannot place poles this close to z = 1 exactly:
            // within 0.2 % of the rate the response may stray by a few tenths of a dB.
            const auto toleranceDb = f < 0.002 * c.sampleRate ? 0.25 : 0.01;
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto measured =
                    std::abs (lathewise::test::dftAt (response.getReadPointer (ch), kFrames, f, c.sampleRate));
                EXPECT_NEAR (20.0 * std::log10 (measured), expectedDb, toleranceDb)
                    << c.name << " at " << f << " Hz, channel " << ch;
            }
        }
    }
}

TEST (EqProcessor, NeutralAndInactiveBandsLeaveTheSignalBitForBit)
{
    struct Case
    {
        const char* name;
        std::function<void (ParameterState&)> edit;
        bool transparent;
    };
    // Gains smaller than 0.01 dB in either direction leave a bell or shelf out, and 0.01 dB itself
    // counts as active. High-pass and low-pass bands shape the sound without any gain, so that
    // threshold must not apply to them.
    const std::vector<Case> cases = {
        {"default settings", [] (ParameterState&) {}, true},
        {"bell with 0.005 dB", [] (ParameterState& s) { s.eq[2].gainDb = 0.005f; }, true},
        {"shelf with -0.009 dB", [] (ParameterState& s) { s.eq[0].gainDb = -0.009f; }, true},
        {"disabled band with 12 dB",
         [] (ParameterState& s) {
             s.eq[3] = {false, 1000.0f, 12.0f, 1.0f, 0};
         },
         true},
        {"disabled low-pass band", [] (ParameterState& s) { s.eq[5].gainDb = 3.0f; }, true},
        {"bell with 0.01 dB is active", [] (ParameterState& s) { s.eq[2].gainDb = 0.01f; }, false},
        {"high-pass band with no gain is active",
         [] (ParameterState& s) {
             s.eq[1] = {true, 30.0f, 0.0f, 0.7f, typeOf (EqFilterType::HighPass)};
         },
         false},
    };

    const auto input = makeNoise (2, 4096, 7);
    for (const auto& c : cases)
    {
        ParameterState state;
        c.edit (state);
        const auto output = filtered (state, 44100.0, input);
        // The two active cases expect a difference, which proves that the comparison can tell a
        // filtered signal from an untouched one.
        EXPECT_EQ (lathewise::test::samplesEqual (output, input), c.transparent) << c.name;
    }
}

TEST (EqProcessor, SettingsBeyondTheDesignLimitsDesignLikeTheLimit)
{
    struct Case
    {
        const char* name;
        EqBand beyond;
        EqBand limit;
    };
    const auto peak = typeOf (EqFilterType::Peak);
    const Case cases[] = {
        {"Q 12 designs as Q 10", {true, 1000.0f, 6.0f, 12.0f, peak}, {true, 1000.0f, 6.0f, 10.0f, peak}},
        {"22 kHz designs as 20 kHz", {true, 22000.0f, -4.0f, 1.0f, peak}, {true, 20000.0f, -4.0f, 1.0f, peak}},
        {"5 Hz designs as 20 Hz",
         {true, 5.0f, 0.0f, 0.7f, typeOf (EqFilterType::HighPass)},
         {true, 20.0f, 0.0f, 0.7f, typeOf (EqFilterType::HighPass)}},
        {"Q 0.01 designs as Q 0.1", {true, 500.0f, 3.0f, 0.01f, peak}, {true, 500.0f, 3.0f, 0.1f, peak}},
    };

    // The rate of 48 kHz used below matters: its own ceiling is 21.6 kHz, above the fixed 20 kHz
    // limit. At 44.1 kHz the ceiling of 19845 Hz would hold both frequencies to the same value,
    // and the 22 kHz case would pass even without the fixed limit.
    const auto input = makeNoise (2, 8192, 11);
    for (const auto& c : cases)
    {
        ParameterState beyond, limit;
        beyond.eq[3] = c.beyond;
        limit.eq[3] = c.limit;
        EXPECT_TRUE (
            lathewise::test::samplesEqual (filtered (beyond, 48000.0, input), filtered (limit, 48000.0, input)))
            << c.name;
    }
}

TEST (EqProcessor, UpdatesThatDoNotChangeTheDesignLeaveTheFiltersAlone)
{
    struct Case
    {
        const char* name;
        std::function<void (ParameterState&)> edit;
    };
    const std::vector<Case> cases = {
        {"identical settings", [] (ParameterState&) {}},
        {"gain of the high-pass band", [] (ParameterState& s) { s.eq[1].gainDb = 9.0f; }},
        {"frequency of a disabled band", [] (ParameterState& s) { s.eq[5].frequencyHz = 400.0f; }},
        {"bell gain between two inaudible values", [] (ParameterState& s) { s.eq[2].gainDb = -0.008f; }},
        {"Q from 11 to 12", [] (ParameterState& s) { s.eq[3].q = 12.0f; }},
    };

    // Each band is set up so that one of the edits changes a stored value but not the filter: band
    // 1 ignores gain, band 2 stays under 0.01 dB, and band 3 already has a Q above the limit of
    // 10.
    ParameterState base;
    base.eq[1] = {true, 90.0f, 0.0f, 0.7f, typeOf (EqFilterType::HighPass)};
    base.eq[2].gainDb = 0.004f;
    base.eq[3] = {true, 2500.0f, 4.0f, 11.0f, typeOf (EqFilterType::Peak)};
    base.lowCut = true;

    const auto input = makeNoise (2, 4096, 3);
    const auto reference = filtered (base, 44100.0, input);

    for (const auto& c : cases)
    {
        EqProcessor eq;
        eq.prepare (44100.0, 512);
        eq.update (base.eq, base.lowCut, base.hiCut);
        juce::AudioBuffer<float> output (input);
        // Stops after three blocks, so the update arrives while the filters hold the state of
        // running sound.
        processInBlocks (eq, output, 512, 0, 1536);

        auto edited = base;
        c.edit (edited);
        eq.update (edited.eq, edited.lowCut, edited.hiCut);
        // No fade may start, and the comparison below also catches filters that were cleared or
        // redesigned without one.
        EXPECT_EQ (eq.getCrossfadeRemaining(), 0) << c.name;
        processInBlocks (eq, output, 512, 1536);

        EXPECT_TRUE (lathewise::test::samplesEqual (output, reference)) << c.name;
    }
}

TEST (EqProcessor, ChangedDesignFadesLinearlyFromTheOldBankToTheNewOne)
{
    // At 48 kHz the fade lasts 720 samples: it spans two 512-sample blocks and
    // the banks swap roles after the second.
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 512;
    constexpr int kFade = 720;
    constexpr int kFrames = 4 * kBlock;

    ParameterState before, after;
    // From a strong boost to a cut: switching abruptly to the new bank, whose
    // filters start from rest, would drop the level within one sample.
    before.eq[0] = {true, 100.0f, 12.0f, 0.7f, typeOf (EqFilterType::LowShelf)};
    after.eq[0] = {true, 100.0f, -6.0f, 0.7f, typeOf (EqFilterType::LowShelf)};
    after.lowCut = true;

    // At 60 Hz the tone lies below the shelf's 100 Hz corner, where the boost and the cut act
    // strongly, so the two banks differ clearly in level.
    const auto input = lathewise::test::makeSine (2, kFrames, kRate, 60.0, 0.5);

    EqProcessor eq;
    eq.prepare (kRate, kBlock);
    EXPECT_EQ (eq.getCrossfadeLength(), kFade);
    eq.update (before.eq, before.lowCut, before.hiCut);
    juce::AudioBuffer<float> output (input);
    processInBlocks (eq, output, kBlock, 0, kBlock);
    // The update only arms the fade; the remaining count drops as blocks are processed.
    eq.update (after.eq, after.lowCut, after.hiCut);
    EXPECT_EQ (eq.getCrossfadeRemaining(), kFade);

    // This block uses 512 of the 720 fade samples and leaves 208, so bank 0 must still be the
    // active one. The next block ends the fade partway through and hands over to bank 1.
    processInBlocks (eq, output, kBlock, kBlock, 2 * kBlock);
    EXPECT_EQ (eq.getActiveBank(), 0);
    EXPECT_EQ (eq.getCrossfadeRemaining(), kFade - kBlock);
    processInBlocks (eq, output, kBlock, 2 * kBlock, 3 * kBlock);
    EXPECT_EQ (eq.getActiveBank(), 1);
    EXPECT_EQ (eq.getCrossfadeRemaining(), 0);
    processInBlocks (eq, output, kBlock, 3 * kBlock);

    // Oracles: the old design running on, and the new design starting from
    // cleared filters at the change.
    const auto oldPath = filtered (before, kRate, input);
    // The new bank sees nothing from before the change, so its reference must be fed from sample
    // 512 on and is indexed from 0.
    juce::AudioBuffer<float> tail (2, kFrames - kBlock);
    for (int ch = 0; ch < 2; ++ch)
        tail.copyFrom (ch, 0, input, ch, kBlock, kFrames - kBlock);
    const auto newPath = filtered (after, kRate, tail);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = kBlock; i < kFrames; ++i)
        {
            const auto j = i - kBlock;
            // The weight of the new bank is 0 at the first sample after the change, 0.5 at j = 360
            // and stays at 1 from j = 720 on, so the same formula also checks the steady sound
            // after the fade.
            const auto t = std::min (1.0, static_cast<double> (j) / kFade);
            const auto yOld = static_cast<double> (oldPath.getSample (ch, i));
            const auto yNew = static_cast<double> (newPath.getSample (ch, j));
            ASSERT_NEAR (output.getSample (ch, i), yOld + (yNew - yOld) * t, 1.0e-5)
                << "channel " << ch << " sample " << i;
        }

    // No click: no step across the change beyond what the louder steady
    // signal has, while switching banks abruptly would jump.
    const auto steadyStep = std::max (largestStep (oldPath, 0, kBlock), largestStep (output, 3 * kBlock, kFrames));
    EXPECT_LE (largestStep (output, kBlock - 8, 3 * kBlock), steadyStep * 1.01f);

    // Joins the two paths without a fade, in channel 0 alone because largestStep reads no other.
    // The jump must exceed the steady step by half, which shows that the check above would notice
    // a click.
    juce::AudioBuffer<float> abrupt (oldPath);
    abrupt.copyFrom (0, kBlock, newPath, 0, 0, kFrames - kBlock);
    EXPECT_GT (largestStep (abrupt, kBlock - 8, kBlock + 8), steadyStep * 1.5f);
}

TEST (EqProcessor, FirstUpdateAfterPrepareIsHeardAtOnce)
{
    ParameterState state;
    state.eq[3].gainDb = 6.0f;

    EqProcessor eq;
    eq.prepare (44100.0, 512);
    ParameterState neutral;
    // Gives the processor an earlier design, so the test shows that the second prepare, and not
    // just a new object, lets the next update skip the fade.
    eq.update (neutral.eq, false, false);
    eq.prepare (48000.0, 512);
    eq.update (state.eq, false, false);
    EXPECT_EQ (eq.getCrossfadeRemaining(), 0);

    const auto input = makeNoise (2, 2048, 5);
    juce::AudioBuffer<float> output (input);
    processInBlocks (eq, output, 512);
    // The reference is built at 48 kHz, so a design left over from the first rate would fail here.
    EXPECT_TRUE (lathewise::test::samplesEqual (output, filtered (state, 48000.0, input)));
}

TEST (EqProcessor, FiltersOnlyTheFirstTwoChannels)
{
    ParameterState state;
    state.eq[3].gainDb = 9.0f;
    state.lowCut = true;

    const auto stereoIn = makeNoise (2, 2048, 21);
    // Every call builds a fresh processor, so runs on different inputs share no filter state and
    // can be compared.
    const auto run = [&] (const juce::AudioBuffer<float>& input) { return filtered (state, 44100.0, input); };
    EXPECT_TRUE (lathewise::test::processesOnlyFirstTwoChannels (stereoIn, run));
}

TEST (EqProcessor, StaysFiniteAtExtremeSettingsFrom8kTo192k)
{
    ParameterState loud, quiet;
    const float frequencies[] = {20.0f, 90.0f, 1000.0f, 7000.0f, 15000.0f, 22000.0f};
    for (size_t b = 0; b < 6; ++b)
    {
        // Neighbouring bands alternate between a very narrow and a very wide Q, and the types
        // cycle through 0 to 2. The quiet set covers 0 to 4 and asks for a Q beyond the limit. At
        // 8 kHz the three highest bands are all held to 3600 Hz, so their gains pile up at one
        // frequency.
        loud.eq[b] = {true, frequencies[b], 18.0f, b % 2 == 0 ? 10.0f : 0.1f, static_cast<int> (b % 3)};
        quiet.eq[b] = {true, frequencies[b], -18.0f, 12.0f, static_cast<int> (b % 5)};
    }
    loud.lowCut = loud.hiCut = true;

    for (const double rate : {8000.0, 44100.0, 192000.0})
        for (auto& signal : lathewise::test::makeStressSignals (2, 16384))
        {
            EqProcessor eq;
            eq.prepare (rate, 1024);
            eq.update (loud.eq, loud.lowCut, loud.hiCut);
            // The first half drives the loud filters, so the fade to the quiet set starts with
            // whatever state the stress signal has built up in them.
            processInBlocks (eq, signal.buffer, 1024, 0, 8192);
            eq.update (quiet.eq, quiet.lowCut, quiet.hiCut); // crossfade mid-stream
            processInBlocks (eq, signal.buffer, 1024, 8192);
            EXPECT_TRUE (lathewise::test::allFinite (signal.buffer)) << signal.name << " at " << rate << " Hz";
        }
}

TEST (EqProcessor, ProcessAllocatesNothing)
{
    ParameterState a, b;
    a.eq[2].gainDb = 5.0f;
    b.eq[2].gainDb = -5.0f;
    b.hiCut = true;

    EqProcessor eq;
    eq.prepare (44100.0, 512);
    eq.update (a.eq, a.lowCut, a.hiCut);
    auto buffer = makeNoise (2, 512, 2);
    eq.process (buffer);
    // This update leaves a fade pending. It runs before counting starts, so the test covers
    // allocations in process but not in update.
    eq.update (b.eq, b.lowCut, b.hiCut);

    lathewise::test::AllocationCounter counter;
    // Each pass filters the output of the one before; the sound does not matter here, only the
    // path taken through the code.
    for (int block = 0; block < 4; ++block) // through the crossfade and past it
        eq.process (buffer);
    EXPECT_EQ (counter.count(), 0u);
}
