/*
 * Checks the final clipper's drive gain, its tanh curves, the fades between modes, its channel
 * handling, stability and freedom from allocation. The clipped helper runs a fresh stage with
 * fixed settings over a copy of the input, and several tests use its result as the reference for a
 * stage whose settings change or arrive late. CleanSafe serves as the plain-gain path that exposes
 * the drive alone, while the curve modes are compared with formulas, harmonic levels or a filter
 * response. Settings made before prepare hold from the first sample; a drive changed afterwards
 * glides, and a mode changed once audio has run crossfades.
 */
#include "dsp/FinalClipper.h"

#include "AllocationCounter.h"
#include "BlockProcessing.h"
#include "FirstTwoChannels.h"
#include "NoiseSignals.h"
#include "FrequencyProbe.h"
#include "StressSignals.h"
#include "TanhCurveOracle.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

using lathewise::FinalCharacter;
using lathewise::FinalClipper;
using lathewise::test::processInBlocks;

namespace
{
// Loops over this list are what give a mode its coverage, so a new mode has to be added here as
// well as in nameOf.
constexpr FinalCharacter kAllModes[] = {FinalCharacter::CleanSafe, FinalCharacter::AnalogConsole,
                                        FinalCharacter::WarmTube, FinalCharacter::MagneticTape,
                                        FinalCharacter::SoftClip};

// The switch has no default label, which lets a compiler warn when a mode has no name; a value
// outside the enum ends at the question mark.
const char* nameOf (FinalCharacter mode)
{
    switch (mode)
    {
    case FinalCharacter::CleanSafe:
        return "CleanSafe";
    case FinalCharacter::AnalogConsole:
        return "AnalogConsole";
    case FinalCharacter::WarmTube:
        return "WarmTube";
    case FinalCharacter::MagneticTape:
        return "MagneticTape";
    case FinalCharacter::SoftClip:
        return "SoftClip";
    }
    return "?";
}

// Mode and drive are set before prepare so that neither a fade nor a glide colours the start. The
// input is copied, so callers can use it again for comparison.
juce::AudioBuffer<float> clipped (FinalCharacter mode, float driveDb, double sampleRate,
                                  const juce::AudioBuffer<float>& input)
{
    FinalClipper clipper;
    clipper.setMode (mode);
    clipper.setDriveDb (driveDb);
    clipper.prepare (sampleRate);
    juce::AudioBuffer<float> output (input);
    processInBlocks (clipper, output, 512);
    return output;
}

// Seed comes before amplitude here but after it in the wrapped function. The two types convert
// into each other silently, so a swapped pair would still compile.
juce::AudioBuffer<float> makeNoise (int channels, int frames, unsigned seed, float amplitude)
{
    return lathewise::test::makeFloatWhiteNoise (channels, frames, amplitude, seed);
}

juce::AudioBuffer<float> constant (int channels, int frames, float value)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, frames);
    return buffer;
}
} // namespace

// Exact equality means this path carries neither the curve nor the DC blocker of the other modes.
TEST (FinalClipper, CleanSafeAtZeroDbIsBitTransparent)
{
    const auto input = makeNoise (2, 8192, 1, 1.0f);
    EXPECT_TRUE (lathewise::test::samplesEqual (clipped (FinalCharacter::CleanSafe, 0.0f, 44100.0, input), input));
}

TEST (FinalClipper, CleanSafeIsAPlainGainOfTheClampedDrive)
{
    struct Case
    {
        float driveDb, actsAsDb;
    };
    // The last two cases fall outside the drive range of -12 to 18 dB and act as its nearest end.
    const Case cases[] = {{6.0f, 6.0f}, {-7.5f, -7.5f}, {30.0f, 18.0f}, {-40.0f, -12.0f}};
    // At 18 dB the gain is about 7.94, so peaks near 0.25 come out near 1.99. They must not be
    // limited, since CleanSafe is a pure gain even above full scale.
    const auto input = makeNoise (2, 4096, 2, 0.25f);
    for (const auto& c : cases)
    {
        const auto output = clipped (FinalCharacter::CleanSafe, c.driveDb, 44100.0, input);
        // The gain also scales the tolerance below, because float rounding grows with the output
        // level.
        const auto gain = std::pow (10.0, c.actsAsDb / 20.0);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 4096; ++i)
                ASSERT_NEAR (output.getSample (ch, i), gain * input.getSample (ch, i), 1.0e-6 * gain)
                    << "drive " << c.driveDb << " dB, sample " << i;
    }
}

TEST (FinalClipper, DriveChangeGlidesLinearlyOver35ms)
{
    // A DC input of 1 through CleanSafe shows the drive gain itself.
    constexpr int kRampSamples = 1543; // floor (0.035 x 44100)
    FinalClipper clipper;
    clipper.setMode (FinalCharacter::CleanSafe);
    clipper.prepare (44100.0);
    // Set after prepare, so the gain starts at 1 and glides. In blocks of 256 the ramp runs across
    // seven blocks and has to continue smoothly over their edges.
    clipper.setDriveDb (6.0f);
    auto buffer = constant (2, 4096, 1.0f);
    processInBlocks (clipper, buffer, 256);

    const auto target = std::pow (10.0, 6.0 / 20.0);
    for (int i = 0; i < 4096; ++i)
    {
        // The i + 1 means the first sample already takes one step: with a target of 1.99526 it is
        // about 1.000645, and index 1542 is the first at the full target.
        const auto expected = i < kRampSamples ? 1.0 + (target - 1.0) * (i + 1) / kRampSamples : target;
        // The ramp accumulates its step in float: allow that rounding to add up.
        ASSERT_NEAR (buffer.getSample (0, i), expected, 1.0e-4) << i;
        // Both channels must see the same gain at the same sample, so the ramp may advance just
        // once per sample and not once per channel.
        ASSERT_EQ (buffer.getSample (1, i), buffer.getSample (0, i)) << i;
    }
    // Together these two checks pin the ramp's length: one sample before the end it is still on
    // its way, and the last step lands exactly on the target instead of on an accumulated sum.
    EXPECT_NE (buffer.getSample (0, kRampSamples - 2), clipper.getDriveGain());
    EXPECT_EQ (buffer.getSample (0, kRampSamples - 1), clipper.getDriveGain());
}

TEST (FinalClipper, CurvePathsFollowTheirFormulas)
{
    // Two consecutive samples through one mode's path: the first is the curve
    // itself, the second the curve's mean over the step minus the equally
    // delayed dry midpoint, added to the undelayed driven input.
    struct Case
    {
        FinalCharacter mode;
        double k, b;
    };
    // k is the steepness of each mode's tanh and b its bias. A bias of 0 gives an odd curve, and
    // the f suffixes make the model use the values as rounded to float.
    const Case modes[] = {{FinalCharacter::AnalogConsole, 1.25, 0.0},
                          {FinalCharacter::WarmTube, 1.55f, 0.18f},
                          {FinalCharacter::MagneticTape, 1.35f, 0.0},
                          {FinalCharacter::SoftClip, 1.85f, -0.1f}};
    struct Step
    {
        float x1, x2, drive;
    };
    // The last pair is the edge case: both driven samples are 1.2, so the mean over the step
    // cannot be taken as a difference quotient, which would be 0 / 0. It must become the curve's
    // value at 1.2. The third pair crosses zero with its midpoint at 0.
    const Step steps[] = {{0.2f, 0.9f, 1.0f}, {-0.8f, 0.5f, 2.0f}, {0.95f, -0.95f, 0.5f}, {0.3f, 0.3f, 4.0f}};

    for (const auto& m : modes)
        for (const auto& s : steps)
        {
            // Each pair needs a fresh stage, because the curve path remembers the previous sample
            // and the last pair would otherwise count as history.
            FinalClipper clipper;
            clipper.prepare (44100.0);
            // The product is formed in float and widened afterwards, so the model starts from the
            // float-rounded driven sample.
            const auto a1 = static_cast<double> (s.x1 * s.drive);
            const auto a2 = static_cast<double> (s.x2 * s.drive);

            // This call has to come first: it is the one without history, and it leaves a1 behind
            // for the second call.
            const auto first = clipper.shapeForMode (m.mode, s.x1, s.drive, 1);
            const auto second = clipper.shapeForMode (m.mode, s.x2, s.drive, 1);

            const auto expectedFirst = lathewise::test::tanhCurve (a1, m.k, m.b);
            // For the step from 0.2 to 0.9 at drive 1 the midpoint is 0.55, so the result is the
            // curve's mean plus 0.35.
            const auto expectedSecond = a2 + lathewise::test::tanhCurveMean (a1, a2, m.k, m.b) - (a1 + a2) / 2.0;
            EXPECT_NEAR (first, expectedFirst, 1.0e-6) << nameOf (m.mode) << " first, x " << s.x1;
            EXPECT_NEAR (second, expectedSecond, 1.0e-6) << nameOf (m.mode) << " " << s.x1 << " -> " << s.x2;
        }

    FinalClipper clipper;
    clipper.prepare (44100.0);
    // Doubling a float is exact, so equality can be asked for here.
    EXPECT_EQ (clipper.shapeForMode (FinalCharacter::CleanSafe, 0.7f, 2.0f, 0), 1.4f);
}

TEST (FinalClipper, ConstantInputPassesOnlyInCleanSafe)
{
    for (const auto mode : kAllModes)
    {
        // The DC blocker's pole of 0.995 decays with a time constant of about 200 samples, so
        // after 20000 samples the step has died away completely.
        const auto output = clipped (mode, 6.0f, 44100.0, constant (2, 20000, 0.5f));
        const auto last = output.getSample (0, 19999);
        if (mode == FinalCharacter::CleanSafe)
            EXPECT_NEAR (last, 0.5 * std::pow (10.0, 6.0 / 20.0), 1.0e-6);
        else
            EXPECT_NEAR (last, 0.0f, 1.0e-6) << nameOf (mode);
    }
}

// Run at the top of the drive range. The biased curves must give exactly 0 for 0, or their offset
// would show as a click at the start.
TEST (FinalClipper, SilenceStaysSilentInEveryMode)
{
    for (const auto mode : kAllModes)
    {
        const auto silence = constant (2, 4096, 0.0f);
        EXPECT_TRUE (lathewise::test::samplesEqual (clipped (mode, 18.0f, 44100.0, silence), silence)) << nameOf (mode);
    }
}

TEST (FinalClipper, QuietSineThroughSoftClipMatchesCleanSafeUpToTheDcBlocker)
{
    // At -80 dBFS the curve is a straight line and its half-sample lag is
    // cancelled, so SoftClip differs from CleanSafe only by the first-order DC
    // blocker (1 - z^-1) / (1 - 0.995 z^-1).
    constexpr double kRate = 44100.0;
    constexpr double kHz = 1000.0;
    // 200 ms, about 44 time constants of the DC blocker, so its start-up is gone before measuring.
    constexpr int kSettle = 8820;
    constexpr int kMeasure = 44100; // 1000 whole cycles
    const auto input = lathewise::test::makeSine (2, kSettle + kMeasure, kRate, kHz, 1.0e-4);

    const auto soft = clipped (FinalCharacter::SoftClip, 0.0f, kRate, input);
    const auto clean = clipped (FinalCharacter::CleanSafe, 0.0f, kRate, input);

    // Dividing the two spectra cancels the tone's own level and phase and leaves the response of
    // SoftClip relative to CleanSafe.
    const auto ratio = lathewise::test::dftAt (soft.getReadPointer (0) + kSettle, kMeasure, kHz, kRate)
                       / lathewise::test::dftAt (clean.getReadPointer (0) + kSettle, kMeasure, kHz, kRate);
    const auto z1 = std::polar (1.0, -2.0 * std::numbers::pi * kHz / kRate);
    const auto blocker = (1.0 - z1) / (1.0 - 0.995 * z1);

    EXPECT_NEAR (20.0 * std::log10 (std::abs (ratio)), 20.0 * std::log10 (std::abs (blocker)), 0.001);
    // A half-sample lag left in place would shift the phase by pi x 1000 / 44100, about 0.071 rad,
    // some seventy times this tolerance.
    EXPECT_NEAR (std::arg (ratio), std::arg (blocker), 1.0e-3);
}

TEST (FinalClipper, AsymmetricCurvesAddEvenHarmonicsSymmetricOnesOnlyOdd)
{
    // 750 Hz at 48 kHz: exactly 64 samples per cycle.
    constexpr double kRate = 48000.0;
    constexpr double kHz = 750.0;
    // 150 whole cycles, so the measurement starts at the same phase as the input.
    constexpr int kSettle = 9600;
    constexpr int kMeasure = 64 * 300;
    const auto input = lathewise::test::makeSine (2, kSettle + kMeasure, kRate, kHz, 1.0);

    struct Case
    {
        FinalCharacter mode;
        bool evenHarmonics;
    };
    const Case cases[] = {
        {FinalCharacter::AnalogConsole, false}, {FinalCharacter::WarmTube, true}, {FinalCharacter::SoftClip, true}};
    for (const auto& c : cases)
    {
        const auto output = clipped (c.mode, 0.0f, kRate, input);
        const auto* y = output.getReadPointer (0) + kSettle;
        const auto fundamental = lathewise::test::sinusoidAmplitude (y, kMeasure, kHz, kRate);
        // Levels are taken relative to the fundamental, so the gain of each curve does not matter
        // to the limits.
        const auto third =
            lathewise::test::relativeDb (lathewise::test::sinusoidAmplitude (y, kMeasure, 3 * kHz, kRate), fundamental);
        EXPECT_GT (third, -50.0) << nameOf (c.mode);

        // An odd curve turns a sine into odd harmonics alone; a bias breaks that symmetry and
        // brings in the second and fourth.
        for (const int h : {2, 4})
        {
            const auto even = lathewise::test::relativeDb (
                lathewise::test::sinusoidAmplitude (y, kMeasure, h * kHz, kRate), fundamental);
            // The -110 dB limit is a ratio of about 3e-6, which leaves room for float rounding but
            // not for a small bias.
            if (c.evenHarmonics)
                EXPECT_GT (even, -60.0) << nameOf (c.mode) << " harmonic " << h;
            else
                EXPECT_LT (even, -110.0) << nameOf (c.mode) << " harmonic " << h;
        }

        // The mean runs over 300 whole cycles, so the harmonics cancel and just an offset would
        // remain.
        double mean = 0.0;
        for (int i = 0; i < kMeasure; ++i)
            mean += y[i];
        EXPECT_NEAR (mean / kMeasure, 0.0, 1.0e-5) << nameOf (c.mode) << ": lasting DC";
    }
}

TEST (FinalClipper, ModeValuesOutsideTheRangeAreClamped)
{
    struct Case
    {
        int requested;
        FinalCharacter actsAs;
    };
    const Case cases[] = {{7, FinalCharacter::SoftClip}, {-3, FinalCharacter::CleanSafe}};
    const auto input = makeNoise (2, 4096, 3, 1.0f);
    for (const auto& c : cases)
    {
        FinalClipper clipper;
        clipper.setMode (static_cast<FinalCharacter> (c.requested));
        // Read before prepare, so the clamping has to happen in setMode itself.
        EXPECT_EQ (clipper.getRequestedMode(), c.actsAs) << c.requested;
        clipper.setDriveDb (6.0f);
        clipper.prepare (44100.0);
        juce::AudioBuffer<float> output (input);
        processInBlocks (clipper, output, 512);
        EXPECT_TRUE (lathewise::test::samplesEqual (output, clipped (c.actsAs, 6.0f, 44100.0, input))) << c.requested;
    }
}

TEST (FinalClipper, FirstBlockAfterPrepareStartsInTheRequestedMode)
{
    const auto input = makeNoise (2, 2048, 4, 1.0f);
    FinalClipper clipper;
    clipper.prepare (44100.0); // weights settle on the construction mode
    // Nothing has been processed since prepare, so there is no earlier sound to fade from and the
    // new mode must hold from sample 0. Drive is never set here, which makes 0 dB the default the
    // reference relies on.
    clipper.setMode (FinalCharacter::WarmTube);
    juce::AudioBuffer<float> output (input);
    processInBlocks (clipper, output, 512);
    EXPECT_TRUE (lathewise::test::samplesEqual (output, clipped (FinalCharacter::WarmTube, 0.0f, 44100.0, input)));
}

TEST (FinalClipper, ModeChangeCrossfadesThePathsLinearlyOver20ms)
{
    constexpr double kRate = 44100.0;
    // 20 ms at 44.1 kHz.
    constexpr int kFade = 882;
    // A multiple of the 512-sample block, so the change falls on a block boundary.
    constexpr int kSwitchAt = 1024;
    constexpr int kFrames = 4096;
    const auto input = makeNoise (2, kFrames, 5, 1.0f);

    // Every path runs on every sample whatever the weights, so the paths of a
    // stage fixed in either mode are exactly the paths being mixed.
    const auto from = clipped (FinalCharacter::AnalogConsole, 3.0f, kRate, input);
    const auto to = clipped (FinalCharacter::MagneticTape, 3.0f, kRate, input);

    FinalClipper clipper;
    clipper.setMode (FinalCharacter::AnalogConsole);
    clipper.setDriveDb (3.0f);
    clipper.prepare (kRate);
    juce::AudioBuffer<float> output (input);
    processInBlocks (clipper, output, 512, 0, kSwitchAt);
    clipper.setMode (FinalCharacter::MagneticTape);
    processInBlocks (clipper, output, 512, kSwitchAt);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kFrames; ++i)
        {
            // The weight is 1 / 882 at the first sample after the change, 0.5 at index 1464 and 1
            // at index 1905.
            const auto w = std::clamp (static_cast<double> (i - kSwitchAt + 1) / kFade, 0.0, 1.0);
            const auto expected = (1.0 - w) * from.getSample (ch, i) + w * to.getSample (ch, i);
            // Outside the fade the match must be exact, so the weights have to rest at precisely 0
            // and 1 and the idle paths may not leave a trace.
            if (i < kSwitchAt)
                ASSERT_EQ (output.getSample (ch, i), from.getSample (ch, i)) << i;
            else if (i >= kSwitchAt + kFade)
                ASSERT_EQ (output.getSample (ch, i), to.getSample (ch, i)) << i;
            else
                ASSERT_NEAR (output.getSample (ch, i), expected, 2.0e-5) << "channel " << ch << ", sample " << i;
        }
}

TEST (FinalClipper, ProcessesOnlyTheFirstTwoChannels)
{
    const auto stereoIn = makeNoise (2, 2048, 6, 1.0f);
    // Each call builds its own stage through clipped, so no state is carried from one channel
    // layout to the next.
    const auto run = [&] (const juce::AudioBuffer<float>& input)
    { return clipped (FinalCharacter::MagneticTape, 9.0f, 44100.0, input); };
    EXPECT_TRUE (lathewise::test::processesOnlyFirstTwoChannels (stereoIn, run));
}

TEST (FinalClipper, StaysFiniteFrom8kTo192k)
{
    for (const double rate : {8000.0, 44100.0, 192000.0})
        for (const auto mode : kAllModes)
            for (auto& signal : lathewise::test::makeStressSignals (2, 4096))
            {
                FinalClipper clipper;
                clipper.setMode (mode);
                clipper.setDriveDb (18.0f);
                clipper.prepare (rate);
                processInBlocks (clipper, signal.buffer, 1024, 0, 2048);
                // Mode and drive jump halfway through, so the fade and the glide are also
                // exercised under stress. At 192 kHz the fade lasts 3840 samples and is still
                // running at the end; at 8 kHz it takes 160 and finishes.
                clipper.setMode (FinalCharacter::MagneticTape);
                clipper.setDriveDb (-12.0f);
                processInBlocks (clipper, signal.buffer, 1024, 2048);
                EXPECT_TRUE (lathewise::test::allFinite (signal.buffer))
                    << signal.name << ", " << nameOf (mode) << ", " << rate << " Hz";
            }
}

TEST (FinalClipper, ProcessAllocatesNothing)
{
    FinalClipper clipper;
    clipper.prepare (44100.0);
    auto buffer = makeNoise (2, 512, 7, 1.0f);
    // One block has to run before the mode changes, since a change before the first block would
    // take effect at once and no fade would be measured.
    clipper.process (buffer);
    clipper.setMode (FinalCharacter::WarmTube);
    clipper.setDriveDb (9.0f);

    lathewise::test::AllocationCounter counter;
    // Four blocks make 2048 samples, more than the 882 of the fade and the 1543 of the glide, so
    // the end of both is covered too.
    for (int block = 0; block < 4; ++block) // through the mode fade and the drive glide
        clipper.process (buffer);
    EXPECT_EQ (counter.count(), 0u);
}
