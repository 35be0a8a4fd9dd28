#include "dsp/Exciter.h"

#include "AllocationCounter.h"
#include "BlockProcessing.h"
#include "SineFit.h"
#include "StressSignals.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <numbers>

using lathewise::Exciter;
namespace test = lathewise::test;
using lathewise::test::processInBlocks;

namespace
{
// Also the band-pass gain at its own centre: there omega is 1, s^2 + 1 vanishes and s / (s / 0.4)
// leaves 0.4.
constexpr double kResonance = 0.4;
// Shifts the tanh of the second curve off centre, which gives it the u^2 term behind the even
// harmonics.
constexpr double kBias = 0.2;
constexpr double kEvenWeight = 0.15;

// The 0.45 factor keeps the centre below half the sample rate, where the prewarping tangent blows
// up. Air at 22050 Hz gives min (11000, 9922.5) = 9922.5, while warm at 8000 Hz keeps 3500 because
// the limit is 3600.
double bandCentreHz (Exciter::Band band, double rate)
{
    return std::min (band == Exciter::Band::air ? 11000.0 : 3500.0, 0.45 * rate);
}
double mixPerAmount (Exciter::Band band)
{
    return band == Exciter::Band::air ? 0.14 : 0.22;
}
double drive (double amount)
{
    return std::max (3.0 * amount + 1.5, 0.05);
}

// The slope-normalised curve f(u) = (tanh (l u + beta) - tanh beta) / ((1 - tanh^2 beta) l).
double curve (double u, double l, double beta)
{
    // Subtracting t puts f (0) at 0 and the division makes the slope there 1, so f (u) - u holds
    // just what the bend adds.
    const double t = std::tanh (beta);
    return (std::tanh (l * u + beta) - t) / ((1.0 - t * t) * l);
}

// |band-pass| of the state-variable filter (bilinear, prewarped): s / (s^2 + s / resonance + 1).
double bandPassMagnitude (double hz, double centreHz, double rate)
{
    // The tangents follow the bilinear transform's frequency warping, so omega is exactly 1 at the
    // centre. hz has to stay below rate / 2, where the tangent changes sign.
    const double omega = std::tan (std::numbers::pi * hz / rate) / std::tan (std::numbers::pi * centreHz / rate);
    const std::complex<double> s (0.0, omega);
    return std::abs (s / (s * s + s / kResonance + 1.0));
}

// |1 - z^-1| / |1 - 0.995 z^-1|.
double dcBlockerMagnitude (double hz, double rate)
{
    // At 0 Hz z1 is 1 and the result is 0; at half the rate it is 2 / 1.995, about 1.0025.
    const auto z1 = std::polar (1.0, -2.0 * std::numbers::pi * hz / rate);
    return std::abs ((1.0 - z1) / (1.0 - 0.995 * z1));
}

// Takes its length from a, so b must be at least as long. The result has one channel whatever the
// inputs have.
juce::AudioBuffer<float> difference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
{
    juce::AudioBuffer<float> d (1, a.getNumSamples());
    for (int i = 0; i < a.getNumSamples(); ++i)
        d.setSample (0, i, a.getSample (channel, i) - b.getSample (channel, i));
    return d;
}
} // namespace

// No amount is set here, so the test also fixes zero as the amount a new Exciter starts with.
TEST (Exciter, AmountZeroLeavesTheInputUntouched)
{
    for (const auto band : {Exciter::Band::warm, Exciter::Band::air})
    {
        Exciter exciter;
        exciter.prepare (44100.0, band);
        // The buffer is moved out of the temporary list before that list is destroyed at the end
        // of the statement.
        auto buffer = std::move (test::makeStressSignals (2, 8192).front().buffer);
        const auto input = buffer;
        processInBlocks (exciter, buffer);
        EXPECT_TRUE (test::samplesEqual (buffer, input)) << "band " << static_cast<int> (band);
    }
}

// The first sample after prepare or reset has no previous curve input: the
// plain curves at b, with b itself as the linear reference. From zero state
// the band-pass's first output is g h x, g = tan (pi fc / fs),
// h = 1 / (1 + g / resonance + g^2).
TEST (Exciter, FirstSampleUsesThePlainCurves)
{
    struct Case
    {
        const char* name;
        Exciter::Band band;
        double rate;
        float x;
    };
    const Case cases[] = {
        {"warm, positive", Exciter::Band::warm, 44100.0, 0.8f},
        {"warm, negative full scale", Exciter::Band::warm, 44100.0, -1.0f},
        {"air", Exciter::Band::air, 48000.0, 1.0f},
        {"air, centre limited at 22.05 kHz", Exciter::Band::air, 22050.0, -0.9f},
    };

    for (const auto& c : cases)
    {
        Exciter exciter;
        exciter.setAmount (1.0f); // before prepare: no glide
        exciter.prepare (c.rate, c.band);

        // For warm at 44.1 kHz g is about 0.2546 and h about 0.588, so x = 0.8 reaches the curves
        // as b of about 0.12.
        const double g = std::tan (std::numbers::pi * bandCentreHz (c.band, c.rate) / c.rate);
        const double b = g / (1.0 + g / kResonance + g * g) * c.x;
        const double l = drive (1.0);
        // Each curve has its linear part b taken away, so an unbent curve would add nothing.
        const double harmonics = (curve (b, l, 0.0) - b) + kEvenWeight * (curve (b, l, kBias) - b);
        // The DC blocker needs no factor here: from zero state its first output equals its first
        // input.
        const double expected = c.x + mixPerAmount (c.band) * harmonics;

        // The second pass runs after reset and has to give the same value, so reset must clear the
        // filter and curve history yet leave the amount fully in place.
        for (int pass = 0; pass < 2; ++pass)
        {
            juce::AudioBuffer<float> buffer (2, 1);
            buffer.setSample (0, 0, c.x);
            buffer.setSample (1, 0, c.x);
            exciter.process (buffer);
            EXPECT_NEAR (buffer.getSample (0, 0), expected, 2.0e-6) << c.name << " pass " << pass;
            // Both channels get the same sample, so state shared between them would make the
            // second one differ.
            EXPECT_EQ (buffer.getSample (1, 0), buffer.getSample (0, 0)) << c.name;
            EXPECT_GT (std::abs (expected - c.x), 1.0e-4) << c.name; // the case exercises the curve
            exciter.reset();
        }
    }
}

// For small curve inputs the curves follow their Taylor series
// f(u) = u - tanh(beta) l u^2 - (1 - 3 tanh^2 beta) l^2 u^3 / 3, so a band
// tone of amplitude B adds a second harmonic of 0.15 tanh(0.2) l B^2 / 2 (the
// biased curve only) and a third of (1 + 0.15 (1 - 3 tanh^2 0.2)) l^2 B^3 / 4,
// each scaled by the mix and the DC blocker's response. Low tones relative to
// the sample rate keep the anti-aliasing's own roll-off under a percent.
TEST (Exciter, SmallSignalHarmonicsMatchTheCurveSeries)
{
    struct Case
    {
        const char* name;
        Exciter::Band band;
        double rate;
        double toneHz;
        float amount;
    };
    const Case cases[] = {
        {"warm, band centre", Exciter::Band::warm, 192000.0, 3500.0, 1.0f},
        {"warm, below the band", Exciter::Band::warm, 96000.0, 1500.0, 1.0f},
        {"warm, half amount", Exciter::Band::warm, 192000.0, 3500.0, 0.5f},
        {"air, below the band", Exciter::Band::air, 192000.0, 5000.0, 1.0f},
        {"air at 96 kHz", Exciter::Band::air, 96000.0, 2500.0, 1.0f},
    };

    for (const auto& c : cases)
    {
        const double l = drive (c.amount);
        const double bandAmplitude = 0.1 / l; // keeps l B at 0.1, where the series holds to 1 %
        // Dividing by the band-pass gain makes the tone reach the curves at the wanted amplitude.
        // At amount 1, l is 4.5 and B is 0.0222; at the band centre the gain of 0.4 asks for an
        // input tone of 0.0556.
        const double toneAmplitude =
            bandAmplitude / bandPassMagnitude (c.toneHz, bandCentreHz (c.band, c.rate), c.rate);

        Exciter exciter;
        exciter.setAmount (c.amount);
        exciter.prepare (c.rate, c.band);
        const int frames = static_cast<int> (c.rate);
        auto buffer = test::makeSine (1, frames, c.rate, c.toneHz, toneAmplitude);
        const auto input = buffer;
        processInBlocks (exciter, buffer);

        const auto added = difference (buffer, input, 0);
        // The first half second is left out so the filter and DC blocker have settled. The rest
        // holds whole cycles of the tones used, for example 1750 at 3500 Hz, so the fundamental
        // averages out of the fits at its harmonics.
        const int start = frames / 2;
        const auto* tail = added.getReadPointer (0, start);
        const double second = test::fitSine (tail, frames - start, c.rate, 2.0 * c.toneHz).amplitude;
        const double third = test::fitSine (tail, frames - start, c.rate, 3.0 * c.toneHz).amplitude;

        const double t = std::tanh (static_cast<double> (0.2f));
        const double mix = mixPerAmount (c.band) * c.amount;
        // The division by 2 comes from sin^2 wt = (1 - cos 2wt) / 2.
        const double expectedSecond = mix * dcBlockerMagnitude (2.0 * c.toneHz, c.rate) * kEvenWeight * t * l
                                      * bandAmplitude * bandAmplitude / 2.0;
        // The 3 comes from the series term in u^3 / 3 and the 4 from sin^3 wt = (3 sin wt - sin
        // 3wt) / 4.
        const double expectedThird = mix * dcBlockerMagnitude (3.0 * c.toneHz, c.rate)
                                     * (1.0 + kEvenWeight * (1.0 - 3.0 * t * t)) * l * l * std::pow (bandAmplitude, 3.0)
                                     / (3.0 * 4.0);
        EXPECT_NEAR (second / expectedSecond, 1.0, 0.03) << c.name;
        EXPECT_NEAR (third / expectedThird, 1.0, 0.03) << c.name;
    }
}

// By the series above, the second harmonic here is about 4e-14, far below the tolerance of 1e-12.
// A larger difference would be rounding noise from evaluating the curves near zero.
TEST (Exciter, TinyInputsGainNoHarmonics)
{
    Exciter exciter;
    exciter.setAmount (1.0f);
    exciter.prepare (44100.0, Exciter::Band::warm);
    auto buffer = test::makeSine (2, 4410, 44100.0, 3500.0, 4.0e-6);
    const auto input = buffer;
    processInBlocks (exciter, buffer);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        ASSERT_NEAR (buffer.getSample (0, i), input.getSample (0, i), 1.0e-12f) << i;
}

// A full-scale band tone drives the biased curve hard, which alone would add
// a DC offset; the blocker leaves none in the steady state.
TEST (Exciter, NoLastingOffset)
{
    for (const auto band : {Exciter::Band::warm, Exciter::Band::air})
    {
        const double rate = 44100.0;
        Exciter exciter;
        exciter.setAmount (1.0f);
        exciter.prepare (rate, band);
        const int frames = static_cast<int> (rate);
        auto buffer = test::makeSine (1, frames, rate, bandCentreHz (band, rate), 1.0);
        const auto input = buffer;
        processInBlocks (exciter, buffer);

        const auto added = difference (buffer, input, 0);
        double mean = 0.0;
        // The half second that is averaged holds whole cycles, 1750 at 3500 Hz and 5500 at 11 kHz,
        // so the tone itself adds nothing to the mean.
        const int start = frames / 2;
        for (int i = start; i < frames; ++i)
            mean += added.getSample (0, i);
        mean /= frames - start;
        // Without this check an exciter that added nothing would pass the mean test.
        EXPECT_GT (added.getRMSLevel (0, start, frames - start), 1.0e-3f) << static_cast<int> (band);
        EXPECT_LT (std::abs (mean), 1.0e-5) << static_cast<int> (band);
    }
}

TEST (Exciter, AmountGlidesInOverFortyMilliseconds)
{
    const double rate = 44100.0;
    Exciter exciter;
    exciter.prepare (rate, Exciter::Band::warm);
    // Set after prepare, so the amount has to travel from 0 to 1 during the audio.
    exciter.setAmount (1.0f);

    auto buffer = test::makeSine (1, 4410, rate, 3500.0, 1.0);
    const auto input = buffer;
    processInBlocks (exciter, buffer, 441);
    const auto added = difference (buffer, input, 0);
    const float early = added.getRMSLevel (0, 0, 88);        // first 2 ms
    const float settled = added.getRMSLevel (0, 2646, 1764); // 60 to 100 ms
    // The glide lasts 0.04 x 44100 = 1764 samples, so the early window sees just its first
    // twentieth and the settled window starts well after its end.
    EXPECT_LT (early, 0.1f * settled);

    // A block without channels moves the glide on by its length.
    Exciter skipped;
    skipped.prepare (rate, Exciter::Band::warm);
    skipped.setAmount (1.0f);
    // 1764 samples is the whole glide, so the next block must start at full amount.
    juce::AudioBuffer<float> empty (0, 1764);
    skipped.process (empty);
    Exciter immediate;
    immediate.setAmount (1.0f);
    immediate.prepare (rate, Exciter::Band::warm);
    auto a = test::makeSine (1, 2000, rate, 3500.0, 1.0);
    auto b = a;
    skipped.process (a);
    immediate.process (b);
    // Exact equality also shows that the empty block left the filter and curve state as prepare
    // set it.
    EXPECT_TRUE (test::samplesEqual (a, b));
}

TEST (Exciter, ChannelLayouts)
{
    const double rate = 44100.0;
    const auto reference = [&]
    {
        Exciter exciter;
        exciter.setAmount (1.0f);
        exciter.prepare (rate, Exciter::Band::warm);
        auto mono = test::makeSine (1, 4096, rate, 3500.0, 0.9);
        exciter.process (mono);
        return mono;
    }();

    Exciter exciter;
    exciter.setAmount (1.0f);
    exciter.prepare (rate, Exciter::Band::warm);
    auto buffer = test::makeSine (3, 4096, rate, 3500.0, 0.9);
    // A silent second channel beside a loud first one would reveal any signal leaking across.
    buffer.clear (1, 0, 4096);
    const auto input = buffer;
    exciter.process (buffer);

    for (int i = 0; i < 4096; ++i)
    {
        ASSERT_EQ (buffer.getSample (0, i), reference.getSample (0, i)) << i;
        ASSERT_EQ (buffer.getSample (1, i), 0.0f) << i;
        ASSERT_EQ (buffer.getSample (2, i), input.getSample (2, i)) << i;
    }
}

// The chain runs each channel of a band as its own step, through an exciter
// of its own: together they must give the bytes of one exciter on both, also
// while the amount glides, and leave every other channel alone.
TEST (Exciter, OneExciterPerChannelMatchesOneForBoth)
{
    const double rate = 96000.0;
    for (const auto band : {Exciter::Band::warm, Exciter::Band::air})
    {
        const auto left = test::makeSine (1, 24000, rate, 3100.0, 0.9);
        const auto right = test::makeSine (1, 24000, rate, 10500.0, 0.6);
        juce::AudioBuffer<float> input (3, 24000);
        input.copyFrom (0, 0, left, 0, 0, 24000);
        input.copyFrom (1, 0, right, 0, 0, 24000);
        input.clear (2, 0, 24000);
        input.addFrom (2, 0, left, 0, 0, 24000, -0.5f);

        Exciter both;
        std::array<Exciter, 2> single;
        const auto run = [&] (juce::AudioBuffer<float>& buffer, auto&& processBlock)
        {
            both.setAmount (0.3f);
            for (auto& e : single)
                e.setAmount (0.3f);
            both.prepare (rate, band);
            for (int ch = 0; ch < 2; ++ch)
            {
                single[(size_t)ch].prepare (rate, band);
                single[(size_t)ch].restrictToChannel (ch);
            }
            // Two glides: one in the first blocks, another from the middle on.
            for (int start = 0, block = 0; start < buffer.getNumSamples(); start += 1000 + 37 * block++)
            {
                if (start >= 12000 && start < 14000)
                {
                    both.setAmount (0.9f);
                    for (auto& e : single)
                        e.setAmount (0.9f);
                }
                const int n = std::min (1000 + 37 * block, buffer.getNumSamples() - start);
                juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
                processBlock (view);
            }
        };
        auto whole = input;
        run (whole, [&] (juce::AudioBuffer<float>& b) { both.process (b); });
        auto split = input;
        run (split,
             [&] (juce::AudioBuffer<float>& b)
             {
                 single[0].process (b);
                 single[1].process (b);
             });

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_GT (difference (whole, input, ch).getMagnitude (0, 0, 24000), 1.0e-3f) << ch;
        EXPECT_TRUE (test::samplesEqual (split, whole)) << "band " << static_cast<int> (band);
        for (int i = 0; i < 24000; ++i)
            ASSERT_EQ (split.getSample (2, i), input.getSample (2, i)) << i;

        // The right channel's exciter has nothing to do on a mono buffer.
        auto mono = left;
        single[1].prepare (rate, band);
        single[1].process (mono);
        EXPECT_TRUE (test::samplesEqual (mono, left)) << "band " << static_cast<int> (band);
    }
}

TEST (Exciter, FiniteOnStressSignalsAtEveryRate)
{
    for (const double rate : {8000.0, 44100.0, 192000.0})
    {
        for (const auto band : {Exciter::Band::warm, Exciter::Band::air})
        {
            // The signals are made anew for each band because processing overwrites them.
            for (auto& [name, buffer] : test::makeStressSignals (2, static_cast<int> (rate / 2)))
            {
                Exciter exciter;
                exciter.setAmount (1.0f);
                exciter.prepare (rate, band);
                const auto input = buffer;
                processInBlocks (exciter, buffer);
                EXPECT_TRUE (test::allFinite (buffer)) << name << " at " << rate;
                // Taking the input away leaves the added part, whose peak must stay below full
                // scale even for the harshest signals.
                buffer.addFrom (0, 0, input, 0, 0, buffer.getNumSamples(), -1.0f);
                EXPECT_LT (buffer.getMagnitude (0, 0, buffer.getNumSamples()), 1.0f) << name << " at " << rate;
            }
        }
    }
}

TEST (Exciter, ProcessAllocatesNothing)
{
    Exciter exciter;
    exciter.prepare (44100.0, Exciter::Band::air);
    // Setting the amount after prepare makes the first block run the glide, which its 2048 samples
    // cover in full.
    exciter.setAmount (1.0f);
    auto buffer = std::move (test::makeStressSignals (2, 2048).front().buffer);

    // Created once the setup is done, so the allocations of prepare and of the buffer are not
    // counted.
    test::AllocationCounter counter;
    exciter.process (buffer);
    exciter.reset();
    exciter.process (buffer);
    EXPECT_EQ (counter.count(), 0u);
}
