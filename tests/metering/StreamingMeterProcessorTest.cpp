#include "metering/StreamingMeterProcessor.h"

#include "AllocationCounter.h"
#include "LoudnessSignals.h"
#include "NoiseSignals.h"
#include "ReferenceLoudness.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

using lathewise::StreamingMeterProcessor;
using namespace lathewise::test;

namespace
{
using Snapshot = StreamingMeterProcessor::Snapshot;

/** Feeds a whole buffer (channel 0 left, channel 1 or 0 right) and snapshots it. */
Snapshot measure (const juce::AudioBuffer<float>& buffer, double sampleRate, int blockFrames = 4096)
{
    // Each call builds a fresh meter, so no state carries over between the cases of a test.
    StreamingMeterProcessor meter;
    meter.prepare (sampleRate);
    const float* left = buffer.getReadPointer (0);
    // Mono gives index 0, so both sides read the same data; stereo gives 1, and with more channels
    // the ones past the second are ignored. The buffer needs at least one channel.
    const float* right = buffer.getReadPointer (std::min (buffer.getNumChannels(), 2) - 1);
    // The last block is cut to what remains: 48000 frames in blocks of 4096 make 11 full blocks
    // and one of 2944.
    for (int start = 0; start < buffer.getNumSamples(); start += blockFrames)
        meter.process (left + start, right + start, std::min (blockFrames, buffer.getNumSamples() - start), 1);
    // An auxiliary value of 0 and no peak reset, since the meter is thrown away after this one
    // reading.
    return meter.snapshot (0.0f, false);
}

// There is no floor here: an amplitude of 0 gives minus infinity, whereas the meter reports -100
// for silence. Tests of silence therefore compare with -100 directly.
double toDb (double linear)
{
    return 20.0 * std::log10 (linear);
}
} // namespace

TEST (StreamingMeterProcessor, KWeightingAt48kHzEqualsTheTabulatedCoefficients)
{
    // The pre-filter and RLB high-pass coefficients published for 48 kHz.
    const auto shelf = StreamingMeterProcessor::makeKWeightingShelf (48000.0);
    // The shelf coefficients are computed from the sample rate, so they are compared within 1e-12
    // rather than exactly.
    EXPECT_NEAR (shelf.b0, 1.53512485958697, 1e-12);
    EXPECT_NEAR (shelf.b1, -2.69169618940638, 1e-12);
    EXPECT_NEAR (shelf.b2, 1.19839281085285, 1e-12);
    EXPECT_NEAR (shelf.a1, -1.69065929318241, 1e-12);
    EXPECT_NEAR (shelf.a2, 0.73248077421585, 1e-12);
    const auto highPass = StreamingMeterProcessor::makeKWeightingHighPass (48000.0);
    // The numerator is the exact 1, -2, 1 of a double zero at DC, so no tolerance is needed; only
    // the feedback terms below depend on the rate.
    EXPECT_EQ (highPass.b0, 1.0);
    EXPECT_EQ (highPass.b1, -2.0);
    EXPECT_EQ (highPass.b2, 1.0);
    EXPECT_NEAR (highPass.a1, -1.99004745483398, 1e-12);
    EXPECT_NEAR (highPass.a2, 0.99007225036621, 1e-12);
    // The delay state must start at zero, or the first samples would be filtered as if other audio
    // had come before them.
    EXPECT_EQ (shelf.z1, 0.0);
    EXPECT_EQ (highPass.z2, 0.0);
}

TEST (StreamingMeterProcessor, IntegratedLoudnessMeetsTech3341Cases)
{
    struct Case
    {
        const char* name;
        std::vector<ToneSegment> segments;
        double expectedLufs;
    };
    // Segments are seconds and level. In case 3 the ungated mean is about -24.2 LUFS, which puts
    // the relative gate, 10 LU lower, near -34.2: the -36 parts drop out and -23 remains. In case
    // 5 nothing is gated, and the power mean (40 s at -26, 20.1 s at -20) is itself -23.0.
    const Case cases[] = {
        {"case 1", {{20.0, -23.0}}, -23.0},
        {"case 2", {{20.0, -33.0}}, -33.0},
        {"case 3 (relative gate)", {{10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}}, -23.0},
        {"case 4 (absolute and relative gate)",
         {{10.0, -72.0}, {10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}, {10.0, -72.0}},
         -23.0},
        {"case 5", {{20.0, -26.0}, {20.1, -20.0}, {20.0, -26.0}}, -23.0},
    };
    for (const auto& c : cases)
    {
        const auto s = measure (makeToneSequence (c.segments, 48000.0), 48000.0);
        EXPECT_TRUE (s.integratedValid) << c.name;
        EXPECT_NEAR (s.integratedLufs, c.expectedLufs, 0.1) << c.name;
    }
}

TEST (StreamingMeterProcessor, LoudnessRangeMeetsTech3342Cases)
{
    struct Case
    {
        const char* name;
        std::vector<ToneSegment> segments;
        double expectedLu;
    };
    // Case 4 depends on the relative gate 20 LU below the mean: the mean power is near -26.7 LUFS,
    // so the gate lies near -46.7 and removes the -50 parts. What is left runs from -35 to -20, a
    // range of 15.
    const Case cases[] = {
        {"case 1", {{20.0, -20.0}, {20.0, -30.0}}, 10.0},
        {"case 2", {{20.0, -20.0}, {20.0, -15.0}}, 5.0},
        {"case 3", {{20.0, -40.0}, {20.0, -20.0}}, 20.0},
        {"case 4", {{20.0, -50.0}, {20.0, -35.0}, {20.0, -20.0}, {20.0, -35.0}, {20.0, -50.0}}, 15.0},
    };
    for (const auto& c : cases)
    {
        const auto s = measure (makeToneSequence (c.segments, 48000.0), 48000.0);
        EXPECT_TRUE (s.loudnessRangeValid) << c.name;
        EXPECT_NEAR (s.loudnessRangeLu, c.expectedLu, 1.0) << c.name;
    }
}

TEST (StreamingMeterProcessor, MomentaryAndShortTermMeetTech3341Cases)
{
    // Readings taken every 100 ms once the window is full must stay at -23.
    struct Case
    {
        const char* name;
        int repeats;
        ToneSegment loud, quiet;
        double settleSec;
        bool shortTerm;
    };
    // One loud and one quiet part last exactly as long as the window, 3 s for short-term and 0.4 s
    // for momentary, so a full window holds one whole period wherever it starts. For case 9 the
    // mean power is (1.34 x 0.01 + 1.66 x 0.001) / 3 = 0.00502, or -23.0. A window of the wrong
    // length would make the readings swing.
    const Case cases[] = {
        {"case 9, short-term", 5, {1.34, -20.0}, {1.66, -30.0}, 3.0, true},
        {"case 12, momentary", 25, {0.18, -20.0}, {0.22, -30.0}, 1.0, false},
    };
    constexpr double kRate = 48000.0;
    for (const auto& c : cases)
    {
        std::vector<ToneSegment> segments;
        for (int i = 0; i < c.repeats; ++i)
        {
            segments.push_back (c.loud);
            segments.push_back (c.quiet);
        }
        const auto signal = makeToneSequence (segments, kRate);
        StreamingMeterProcessor meter;
        meter.prepare (kRate);
        // 100 ms at 48 kHz.
        const int hop = 4800;
        int readings = 0;
        for (int start = 0; start + hop <= signal.getNumSamples(); start += hop)
        {
            meter.process (signal.getReadPointer (0) + start, signal.getReadPointer (1) + start, hop, 1);
            // The end of the audio fed so far is what counts: for short-term the reading at
            // exactly 3 s is the first one checked.
            if (start + hop < static_cast<int> (c.settleSec * kRate))
                continue;
            const auto s = meter.snapshot (0.0f, false);
            const float value = c.shortTerm ? s.shortTermLufs : s.momentaryLufs;
            EXPECT_TRUE (c.shortTerm ? s.shortTermValid : s.momentaryValid) << c.name;
            EXPECT_NEAR (value, -23.0, 0.1) << c.name << " at sample " << start + hop;
            ++readings;
        }
        // Guards against a loop that skips its checks: case 9 should yield about 120 readings and
        // case 12 about 90.
        EXPECT_GT (readings, 50) << c.name;
    }
}

TEST (StreamingMeterProcessor, TruePeakMeetsTech3341Cases)
{
    struct Case
    {
        const char* name;
        double cyclesPerSample;
        double phaseDeg;
        double peak;
        double expectedDbTP;
    };
    // In case 16 the samples sit at 0.707 of the crest, about -9 dBFS, while the crest of 0.5 is
    // -6. Case 19 has samples just under full scale (1.41 x 0.707 = 0.997) and a crest near +3, so
    // it also shows that readings above 0 dB are not clamped.
    const Case cases[] = {
        {"case 15, fs/4 at 0 degrees", 0.25, 0.0, 0.5, -6.0},
        {"case 16, fs/4 at 45 degrees", 0.25, 45.0, 0.5, -6.0},
        {"case 17, fs/6 at 60 degrees", 1.0 / 6.0, 60.0, 0.5, -6.0},
        {"case 18, fs/8 at 67.5 degrees", 0.125, 67.5, 0.5, -6.0},
        {"case 19, fs/4 at 45 degrees, samples near 0 dBFS", 0.25, 45.0, 1.41, 3.0},
    };
    constexpr double kRate = 48000.0;
    for (const auto& c : cases)
    {
        const auto signal =
            makeFadedSine (kRate, 3.0, c.cyclesPerSample * kRate, c.peak, c.phaseDeg * std::numbers::pi / 180.0);
        const auto s = measure (signal, kRate);
        for (int ch = 0; ch < 2; ++ch)
        {
            // The window is lopsided, +0.2 and -0.4 dB, because interpolating at a finite number
            // of points tends to miss a crest rather than exceed it.
            EXPECT_LE (s.truePeakDb[ch], c.expectedDbTP + 0.2) << c.name;
            EXPECT_GE (s.truePeakDb[ch], c.expectedDbTP - 0.4) << c.name;
            // The true peak may never read below the largest sample, even when interpolation adds
            // nothing.
            EXPECT_GE (s.truePeakDb[ch], s.samplePeakDb[ch]) << c.name;
            EXPECT_NEAR (s.samplePeakDb[ch], toDb (signal.getMagnitude (ch, 0, signal.getNumSamples())), 1e-4)
                << c.name;
        }
    }
}

TEST (StreamingMeterProcessor, AgreesWithLibebur128OnSynthesisedProgramme)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        // Both generators share the signature rate, seconds, seed, so a plain function pointer
        // selects one. The fixed seeds keep the programmes repeatable.
        juce::AudioBuffer<float> (*make) (double, double, std::uint32_t);
        std::uint32_t seed;
    };
    const Case cases[] = {
        {"noise bursts, 44.1 kHz", 44100.0, makeNoiseBurstProgramme, 11},
        {"noise bursts, 48 kHz", 48000.0, makeNoiseBurstProgramme, 12},
        {"noise bursts, 96 kHz", 96000.0, makeNoiseBurstProgramme, 13},
        {"dynamic piece, 44.1 kHz", 44100.0, makeDynamicProgramme, 21},
        {"dynamic piece, 48 kHz", 48000.0, makeDynamicProgramme, 22},
        {"dynamic piece, 96 kHz", 96000.0, makeDynamicProgramme, 23},
    };
    for (const auto& c : cases)
    {
        const auto programme = c.make (c.sampleRate, 30.0, c.seed);
        // Blocks of 1000 frames do not divide 100 ms at any of these rates (4410, 4800 and 9600
        // frames), so the steps of the loudness windows fall inside calls as well as between them.
        const auto ours = measure (programme, c.sampleRate, 1000);
        const auto reference = measureWithLibebur128 (programme, c.sampleRate);

        // Without a valid reading the value is only a placeholder, so comparing it would mislead;
        // the assertion ends the test instead.
        ASSERT_TRUE (ours.integratedValid) << c.name;
        EXPECT_NEAR (ours.integratedLufs, reference.integratedLufs, 0.05) << c.name;
        ASSERT_TRUE (ours.loudnessRangeValid) << c.name;
        // A programme of constant level would have a range near 0 on both sides, and agreement
        // would then prove little.
        EXPECT_GT (reference.loudnessRangeLu, 1.0) << c.name << ": the programme should have some range";
        EXPECT_NEAR (ours.loudnessRangeLu, reference.loudnessRangeLu, 0.2) << c.name;
        const float samplePeakDb = std::max (ours.samplePeakDb[0], ours.samplePeakDb[1]);
        // The reference amplitude goes through the meter's own conversion, so both sides round
        // alike and exact equality can be demanded. The true peak gets a tolerance because the two
        // interpolation filters need not agree.
        EXPECT_EQ (samplePeakDb, StreamingMeterProcessor::amplitudeToDb (reference.samplePeak)) << c.name;
        const float truePeakDb = std::max (ours.truePeakDb[0], ours.truePeakDb[1]);
        EXPECT_NEAR (truePeakDb, toDb (reference.truePeak), 0.3) << c.name;
    }
}

TEST (StreamingMeterProcessor, SineReadsItsLevelAtEveryRateAndMonoAsDualMono)
{
    // K-weighting adds about +0.69 dB at 1 kHz, which the -0.691 offset cancels:
    // a sine of peak -20 dBFS on both channels reads -20 LUFS.
    for (double rate : {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0})
    {
        // A peak of 0.1 has a mean square of 0.005 per channel; the two channels add up to 0.01,
        // which is -20 dB.
        const auto sine = makeSine (2, static_cast<int> (rate * 2), rate, 1000.0, 0.1);
        const auto stereo = measure (sine, rate);
        EXPECT_NEAR (stereo.integratedLufs, -20.0, 0.1) << rate << " Hz";

        StreamingMeterProcessor mono;
        mono.prepare (rate);
        // Passing one pointer for both sides is how mono is fed. The whole signal also goes in as
        // a single call here, while measure cuts it into blocks, so the exact match covers both
        // differences.
        mono.process (sine.getReadPointer (0), sine.getReadPointer (0), sine.getNumSamples(), 1);
        EXPECT_EQ (mono.integratedLufs(), stereo.integratedLufs) << rate << " Hz";
    }
}

TEST (StreamingMeterProcessor, RmsAndCorrelationOfKnownSignals)
{
    constexpr double kRate = 48000.0;
    const auto sine = makeSine (2, 48000, kRate, 440.0, 0.5);
    auto inverted = sine;
    inverted.applyGain (1, 0, inverted.getNumSamples(), -1.0f);
    const auto noise = makeWhiteNoise (2, 48000, 0.5, 99);

    struct Case
    {
        const char* name;
        // Held by reference, so the buffers above must outlive the table.
        const juce::AudioBuffer<float>& buffer;
        double expectedRmsDb;
        double expectedCorrelation;
        double correlationTolerance;
    };
    // A sine of peak 0.5 has an RMS of 0.354 (-9.03 dB), and inverting one side changes only the
    // correlation. Noise spread evenly over -0.5 to 0.5 has 0.5 / sqrt (3) = 0.289 (-10.8 dB). A
    // finite stretch of independent noise still correlates slightly by chance, hence the wider
    // tolerance.
    const Case cases[] = {
        {"sine in phase", sine, toDb (0.5 / std::sqrt (2.0)), 1.0, 1e-6},
        {"sine inverted on the right", inverted, toDb (0.5 / std::sqrt (2.0)), -1.0, 1e-6},
        {"independent noise", noise, toDb (0.5 / std::sqrt (3.0)), 0.0, 0.03},
    };
    for (const auto& c : cases)
    {
        const auto s = measure (c.buffer, kRate);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (s.rmsDb[ch], c.expectedRmsDb, 0.05) << c.name;
        EXPECT_TRUE (s.correlationValid) << c.name;
        EXPECT_NEAR (s.correlation, c.expectedCorrelation, c.correlationTolerance) << c.name;
    }
}

TEST (StreamingMeterProcessor, SilenceAndShortStreamsHaveNoGatedReadings)
{
    constexpr double kRate = 48000.0;
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> buffer;
        bool integratedValid;
        bool momentaryValid;
        bool shortTermValid;
    };
    juce::AudioBuffer<float> silence (2, 4 * 48000);
    silence.clear();
    // Validity depends on window length and gating separately. Four seconds of silence fill the
    // momentary (0.4 s) and short-term (3 s) windows, so those are valid, but the gate leaves
    // nothing to integrate. 350 ms fills neither window; 2.5 s fills only the momentary one.
    Case cases[] = {
        {"4 s of digital silence", silence, false, true, true},
        {"350 ms of loud noise", makeWhiteNoise (2, 16800, 0.9, 5), false, false, false},
        {"2.5 s of loud noise", makeWhiteNoise (2, 120000, 0.9, 6), true, true, false},
    };
    for (const auto& c : cases)
    {
        const auto s = measure (c.buffer, kRate);
        EXPECT_EQ (s.integratedValid, c.integratedValid) << c.name;
        if (! c.integratedValid)
        {
            EXPECT_EQ (s.integratedLufs, -100.0f) << c.name;
        }
        EXPECT_EQ (s.momentaryValid, c.momentaryValid) << c.name;
        EXPECT_EQ (s.shortTermValid, c.shortTermValid) << c.name;
        // No case can have a range: silence is gated out, and the noise ends before the first 3 s
        // block is complete.
        EXPECT_FALSE (s.loudnessRangeValid) << c.name;
        EXPECT_EQ (s.loudnessRangeLu, 0.0f) << c.name;
        // This flag means that frames arrived, not that they were audible, so silence sets it too.
        EXPECT_TRUE (s.hasAudio) << c.name;
        // Counts frames, not samples summed over both channels: 4 s at 48 kHz is 192000.
        EXPECT_EQ (s.samplesSinceReset, static_cast<unsigned long long> (c.buffer.getNumSamples())) << c.name;
    }
    const auto quiet = measure (silence, kRate);
    EXPECT_EQ (quiet.momentaryLufs, -100.0f);
    EXPECT_EQ (quiet.truePeakDb[0], -100.0f);
    EXPECT_EQ (quiet.samplePeakDb[1], -100.0f);
    EXPECT_EQ (quiet.rmsDb[0], -100.0f);
    // Silence has no energy to normalise by, so a correlation is undefined rather than 0.
    EXPECT_FALSE (quiet.correlationValid);
}

TEST (StreamingMeterProcessor, GenerationsResetsAndPeakHolds)
{
    constexpr double kRate = 48000.0;
    const auto loud = makeSine (2, 48000, kRate, 1000.0, 0.8);
    const auto quiet = makeSine (2, 48000, kRate, 1000.0, 0.1);
    StreamingMeterProcessor meter;
    meter.prepare (kRate);
    // Before any audio the meter is at generation 0 with nothing measured.
    EXPECT_FALSE (meter.snapshot (0.0f, false).hasAudio);

    meter.process (loud.getReadPointer (0), loud.getReadPointer (1), loud.getNumSamples(), 1);
    auto s = meter.snapshot (-3.0f, false);
    EXPECT_EQ (s.generation, 1u);
    EXPECT_FALSE (s.wasReset) << "generation 0 -> 1 discarded no audio";
    // The negative auxiliary value passed above comes back as 0; the 0.25 further down passes
    // through unchanged.
    EXPECT_EQ (s.auxValue, 0.0f);
    EXPECT_NEAR (s.samplePeakDb[0], toDb (0.8), 1e-3);

    // A new generation discards the loud second.
    meter.process (quiet.getReadPointer (0), quiet.getReadPointer (1), quiet.getNumSamples(), 2);
    // The second argument clears the peak holds after they have been read, so this snapshot still
    // shows them and the next one does not.
    s = meter.snapshot (0.25f, true);
    EXPECT_TRUE (s.wasReset);
    EXPECT_EQ (s.generation, 2u);
    // The count restarts with the generation: only the quiet second is in it, not 96000.
    EXPECT_EQ (s.samplesSinceReset, 48000u);
    EXPECT_NEAR (s.integratedLufs, -20.0, 0.1);
    EXPECT_NEAR (s.samplePeakDb[0], -20.0, 1e-3);
    EXPECT_EQ (s.auxValue, 0.25f);

    // The snapshot cleared the flag and (resetPeaks) the holds.
    s = meter.snapshot (0.0f, false);
    EXPECT_FALSE (s.wasReset);
    EXPECT_EQ (s.samplePeakDb[0], -100.0f);
    EXPECT_EQ (s.truePeakDb[1], -100.0f);
    EXPECT_NEAR (s.integratedLufs, -20.0, 0.1) << "peaks reset, measurement kept";

    // Two resets in a row still report the discarded audio.
    meter.reset (7);
    // This second reset discards nothing itself, but it must not overwrite the flag left by the
    // first.
    meter.reset (8);
    EXPECT_TRUE (meter.snapshot (0.0f, false).wasReset);
}

TEST (StreamingMeterProcessor, NaNSamplesLeaveThePeakHoldsAlone)
{
    StreamingMeterProcessor meter;
    meter.prepare (48000.0);
    std::vector<float> left (64, 0.25f), right (64, -0.5f);
    // NaN fails every comparison, so a hold that once took it could never be replaced by a later
    // sample.
    left[30] = std::numeric_limits<float>::quiet_NaN();
    // Generation 0 is the one a prepared meter already has, so this call triggers no reset.
    meter.process (left.data(), right.data(), 64, 0);
    const auto s = meter.snapshot (0.0f, false);
    EXPECT_NEAR (s.samplePeakDb[0], toDb (0.25), 1e-5);
    EXPECT_TRUE (std::isfinite (s.truePeakDb[0]));
    // The right side holds -0.5 throughout, so this also shows that peaks are taken from the
    // magnitude.
    EXPECT_NEAR (s.samplePeakDb[1], toDb (0.5), 1e-5);
}

// The interpolated peaks are computed a chunk at a time; the readings must not
// depend on how the stream is cut into calls, nor differ from feeding the true
// peak one sample at a time.
TEST (StreamingMeterProcessor, ReadingsDoNotDependOnTheCallSizes)
{
    constexpr int frames = 3000;
    const auto tone = makeSine (2, frames, 48000.0, 12000.0, 0.9, 0.3); // inter-sample peaks above the samples
    std::vector<float> left (tone.getReadPointer (0), tone.getReadPointer (0) + frames);
    std::vector<float> right (tone.getReadPointer (1), tone.getReadPointer (1) + frames);
    // One NaN and one sample above full scale, placed so that different call sizes put them at
    // different offsets within a call.
    left[1000] = std::numeric_limits<float>::quiet_NaN();
    right[1500] = 1.5f;

    const auto feed = [&] (const std::vector<int>& sizes)
    {
        StreamingMeterProcessor meter;
        meter.prepare (48000.0);
        for (int position = 0, i = 0; position < frames; ++i)
        {
            // Sizes are used in rotation and the last call takes the remainder: 2048 is followed
            // by 952, and 255, 256, 257 ends with a call of 185.
            const int n = std::min (sizes[static_cast<size_t> (i) % sizes.size()], frames - position);
            meter.process (left.data() + position, right.data() + position, n, 0);
            position += n;
        }
        return meter.snapshot (0.0f, false);
    };

    const auto reference = feed ({1});
    for (const auto& sizes : std::vector<std::vector<int>>{{2048}, {255, 256, 257}, {3}, {frames}})
    {
        const auto s = feed (sizes);
        for (int ch = 0; ch < 2; ++ch)
        {
            // Exact equality, not a tolerance: cutting the stream differently must not change even
            // the rounding.
            EXPECT_EQ (s.truePeakDb[ch], reference.truePeakDb[ch]) << sizes.front();
            EXPECT_EQ (s.samplePeakDb[ch], reference.samplePeakDb[ch]) << sizes.front();
        }
        EXPECT_EQ (s.momentaryLufs, reference.momentaryLufs) << sizes.front();
    }
    // Makes sure that interpolation matters here; otherwise the true peak could match simply by
    // repeating the sample peak. The left side is used because the right has its maximum on the
    // 1.5 sample.
    EXPECT_GT (reference.truePeakDb[0], reference.samplePeakDb[0] + 0.1f);

    // The per-sample entry point holds the same true peak.
    StreamingMeterProcessor single;
    single.prepare (48000.0);
    for (int i = 0; i < frames; ++i)
    {
        // Widening a float to double is exact, so this entry point sees the same values as process
        // and the results can be compared for equality.
        single.processTruePeak (0, static_cast<double> (left[static_cast<size_t> (i)]));
        single.processTruePeak (1, static_cast<double> (right[static_cast<size_t> (i)]));
    }
    const auto s = single.snapshot (0.0f, false);
    EXPECT_EQ (s.truePeakDb[0], reference.truePeakDb[0]);
    EXPECT_EQ (s.truePeakDb[1], reference.truePeakDb[1]);
}

// A meter asked for some readings computes those exactly as a meter asked for
// all of them does, and reports the others as not available.
TEST (StreamingMeterProcessor, ChosenReadingsEqualTheFullMeasurementAndTheRestAreNotAvailable)
{
    constexpr double rate = 44100.0;
    auto programme = makeWhiteNoise (2, static_cast<int> (rate * 7.3), 0.3, 17);
    programme.applyGainRamp (0, programme.getNumSamples(), 0.2f, 1.0f); // a range to measure

    const auto feed = [&] (unsigned readings)
    {
        StreamingMeterProcessor meter;
        meter.prepare (rate);
        meter.setReadings (readings);
        meter.setTimeline (44100, 8); // read only with kTimeline
        for (int start = 0; start < programme.getNumSamples(); start += 2048)
            meter.process (programme.getReadPointer (0, start), programme.getReadPointer (1, start),
                           std::min (2048, programme.getNumSamples() - start), 1);
        return meter.snapshot (0.0f, false);
    };
    const auto all = feed (StreamingMeterProcessor::kAllReadings);
    ASSERT_TRUE (all.integratedValid && all.loudnessRangeValid && all.correlationValid);

    using M = StreamingMeterProcessor;
    struct Case
    {
        const char* name;
        unsigned readings;
    };
    const Case cases[] = {
        {"sample peak only", M::kSamplePeakOnly},
        {"integrated", M::kIntegrated},
        {"integrated and true peak", M::kIntegrated | M::kTruePeak},
        {"true peak", M::kTruePeak},
        {"range", M::kIntegrated | M::kRange},
        {"levels", M::kLevels},
        // The timeline fills the short-term ring but reads nothing else.
        {"integrated and timeline", M::kIntegrated | M::kTimeline},
        {"timeline alone (needs the loudness)", M::kTimeline},
    };
    for (const auto& c : cases)
    {
        const auto s = feed (c.readings);
        const bool integrated = (c.readings & (M::kIntegrated | M::kRange)) != 0;
        const bool range = (c.readings & M::kRange) != 0;
        const bool truePeak = (c.readings & M::kTruePeak) != 0;
        const bool levels = (c.readings & M::kLevels) != 0;
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (s.samplePeakDb[ch], all.samplePeakDb[ch]) << c.name;
            EXPECT_EQ (s.truePeakDb[ch], truePeak ? all.truePeakDb[ch] : -100.0f) << c.name;
            EXPECT_EQ (s.rmsDb[ch], levels ? all.rmsDb[ch] : -100.0f) << c.name;
        }
        EXPECT_EQ (s.integratedValid, integrated) << c.name;
        EXPECT_EQ (s.integratedLufs, integrated ? all.integratedLufs : -100.0f) << c.name;
        EXPECT_EQ (s.momentaryLufs, integrated ? all.momentaryLufs : -100.0f) << c.name;
        EXPECT_EQ (s.loudnessRangeValid, range) << c.name;
        EXPECT_EQ (s.loudnessRangeLu, range ? all.loudnessRangeLu : 0.0f) << c.name;
        EXPECT_EQ (s.shortTermLufs, range ? all.shortTermLufs : -100.0f) << c.name;
        EXPECT_EQ (s.correlationValid, levels) << c.name;
        EXPECT_EQ (s.correlation, levels ? all.correlation : 0.0f) << c.name;
        EXPECT_EQ (s.samplesSinceReset, all.samplesSinceReset) << c.name;
    }
}

TEST (StreamingMeterProcessor, TimelineReadsTheShortTermLoudnessLibebur128ReadsAtTheSamePoints)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        double seconds; // a part of a hop at the end: the last point is the song's end
        int hopSeconds;
    };
    const Case cases[] = {
        {"44.1 kHz, 1 s points", 44100.0, 20.4, 1},
        {"48 kHz, 2 s points", 48000.0, 25.0, 2},
        {"96 kHz, 1 s points", 96000.0, 12.7, 1},
        {"22.05 kHz, 3 s points", 22050.0, 31.3, 3},
    };
    for (const auto& c : cases)
    {
        const auto programme = makeDynamicProgramme (c.sampleRate, c.seconds, 41);
        const auto hop = static_cast<int> (c.hopSeconds * c.sampleRate);
        const int points = (programme.getNumSamples() + hop - 1) / hop;
        StreamingMeterProcessor meter;
        meter.prepare (c.sampleRate);
        meter.setReadings (StreamingMeterProcessor::kIntegrated | StreamingMeterProcessor::kTimeline);
        meter.setTimeline (hop, points);
        for (int start = 0; start < programme.getNumSamples(); start += 1000)
            meter.process (programme.getReadPointer (0, start), programme.getReadPointer (1, start),
                           std::min (1000, programme.getNumSamples() - start), 1);
        meter.finishTimeline();

        const auto& ours = meter.getTimelineShortTermLufs();
        const auto reference = shortTermWithLibebur128 (programme, c.sampleRate, hop);
        ASSERT_EQ (ours.size(), static_cast<size_t> (points)) << c.name;
        ASSERT_EQ (reference.size(), ours.size()) << c.name;
        for (size_t i = 0; i < ours.size(); ++i)
        {
            // libebur128 counts the time before the stream as silence too,
            // so the first points (under 3 s in) compare as well.
            if (std::isfinite (reference[i]) && reference[i] > -70.0)
                EXPECT_NEAR (ours[i], reference[i], 0.02) << c.name << ", point " << i;
            else
                EXPECT_LT (ours[i], -70.0f) << c.name << ", point " << i;
        }
    }
}

TEST (StreamingMeterProcessor, TimelineIsTheSameWhateverTheCallsAndEndsWithTheStream)
{
    constexpr double rate = 44100.0;
    const auto programme = makeWhiteNoise (2, static_cast<int> (rate * 6.5), 0.3, 5);
    const auto timelineOf = [&] (int blockFrames, int frames, int points)
    {
        StreamingMeterProcessor meter;
        meter.prepare (rate);
        meter.setReadings (StreamingMeterProcessor::kIntegrated | StreamingMeterProcessor::kTimeline);
        meter.setTimeline (44100, points);
        for (int start = 0; start < frames; start += blockFrames)
            meter.process (programme.getReadPointer (0, start), programme.getReadPointer (1, start),
                           std::min (blockFrames, frames - start), 1);
        meter.finishTimeline();
        // Frames after the end are not read.
        meter.process (programme.getReadPointer (0), programme.getReadPointer (1), 44100, 1);
        return meter.getTimelineShortTermLufs();
    };
    const auto whole = timelineOf (programme.getNumSamples(), programme.getNumSamples(), 7);
    for (const int block : {1, 441, 2048, 44100, 44101})
        EXPECT_EQ (timelineOf (block, programme.getNumSamples(), 7), whole) << block << "-frame calls";

    // A stream that ends a second before its grid's last point (a master a
    // few frames short of the song's points): the points it never reached
    // read where it ended.
    const auto shorter = timelineOf (2048, 44100 * 5 + 100, 7);
    ASSERT_EQ (shorter.size(), 7u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ (shorter[i], whole[i]) << i;
    EXPECT_EQ (shorter[6], shorter[5]);
    EXPECT_NE (shorter[5], whole[5]);
}

TEST (StreamingMeterProcessor, LowRatesMeasureAs8kHz)
{
    const auto sine = makeSine (2, 24000, 8000.0, 500.0, 0.3);
    const auto at8k = measure (sine, 8000.0);
    // The same samples, declared as 4 kHz, must give identical readings, so the rate is raised to
    // 8 kHz rather than the audio resampled.
    const auto at4k = measure (sine, 4000.0);
    EXPECT_EQ (at4k.integratedLufs, at8k.integratedLufs);
    EXPECT_EQ (at4k.momentaryLufs, at8k.momentaryLufs);
    // 24000 frames are exactly 3 s at 8 kHz, just enough to fill the short-term window.
    EXPECT_TRUE (at4k.shortTermValid);
}

TEST (StreamingMeterProcessor, HistogramEdgesAndTheRangeOfAList)
{
    using H = StreamingMeterProcessor;
    H::Histogram histogram (H::kHistogramBins);
    // Inverts loudness = -0.691 + 10 log10 (power), so a test can place a block at a chosen LUFS
    // value.
    const auto powerOf = [] (double lufs) { return std::pow (10.0, (lufs + 0.691) / 10.0); };
    H::addToHistogram (histogram, powerOf (-70.0));
    H::addToHistogram (histogram, 0.0);
    // Zero power has a loudness of minus infinity and NaN has none; neither may be turned into a
    // bin index.
    H::addToHistogram (histogram, std::nan (""));
    double mean = 0.0;
    unsigned long long count = 0;
    EXPECT_FALSE (H::absoluteHistogramMean (histogram, mean, count)) << "a block at -70 LUFS is not entered";

    H::addToHistogram (histogram, powerOf (25.0));
    EXPECT_EQ (histogram.back().count, 1u) << "louder than +20 LUFS lands in the last bin";
    // Bins are 0.001 LU wide and start at -70, so bin 46750 begins at -70 + 46.75 = -23.25. The
    // value lies in the middle of the bin, where rounding cannot push it into a neighbour.
    H::addToHistogram (histogram, powerOf (-23.2495));
    EXPECT_EQ (histogram[46750].count, 1u) << "-23.2495 LUFS lies in bin 46750, from -23.25 to -23.249";
    EXPECT_NEAR (H::binCentreLufs (46750), -23.2495f, 1e-5f);
    EXPECT_TRUE (H::absoluteHistogramMean (histogram, mean, count));
    // Only the blocks at 25 and -23.2495 LUFS count; the first three entries were turned away.
    EXPECT_EQ (count, 2u);

    // The range of a list, against percentiles taken by hand: gate at the mean
    // loudness - 20 LU, 10th and 95th percentile by floor rank.
    struct Case
    {
        const char* name;
        std::vector<float> values;
        bool valid;
        float expected;
    };
    std::vector<float> ramp;
    for (int i = 0; i <= 100; ++i)
        ramp.push_back (-30.0f + 0.2f * static_cast<float> (i)); // -30 .. -10, all above the gate
    // Ranks are floor (p x (n - 1)). For the ramp that is 10 and 95, or -28 and -11, a range of
    // 17. With two blocks both ranks are 0, so the range is valid yet 0. In the last case the gate
    // lies near -35 and drops -60; three values remain with ranks 0 and 1, both -20. Keeping -60
    // would give 40 instead.
    const Case cases[] = {
        {"empty", {}, false, 0.0f},
        {"one block", {-20.0f}, false, 0.0f},
        {"two blocks", {-20.0f, -30.0f}, true, 0.0f},
        {"ramp of 101 blocks: ranks 10 and 95", ramp, true, ramp[95] - ramp[10]},
        {"one block below the relative gate", {-60.0f, -20.0f, -20.0f, -10.0f}, true, 0.0f},
    };
    for (const auto& c : cases)
    {
        // Starts as the opposite of the expected answer, so the check fails if the function leaves
        // the flag unwritten.
        bool valid = ! c.valid;
        const float range = H::calculateLoudnessRangeFromShortTermLufs (c.values.data(), c.values.size(), valid);
        EXPECT_EQ (valid, c.valid) << c.name;
        EXPECT_NEAR (range, c.expected, 0.002) << c.name;
    }
    bool valid = true;
    // A null list is treated as empty whatever count comes with it: the range is 0 and the flag is
    // cleared.
    EXPECT_EQ (H::calculateLoudnessRangeFromShortTermLufs (nullptr, 5, valid), 0.0f);
    EXPECT_FALSE (valid);
}

TEST (StreamingMeterProcessor, ProcessAllocatesNothing)
{
    StreamingMeterProcessor meter;
    meter.prepare (44100.0);
    const auto noise = makeWhiteNoise (2, 44100 * 4, 0.5, 3);
    meter.setReadings (StreamingMeterProcessor::kAllReadings | StreamingMeterProcessor::kTimeline);
    meter.setTimeline (44100, 8);
    AllocationCounter counter;
    meter.process (noise.getReadPointer (0), noise.getReadPointer (1), noise.getNumSamples(), 0);
    meter.process (noise.getReadPointer (0), noise.getReadPointer (1), 100, 5);
    meter.finishTimeline();
    EXPECT_EQ (counter.count(), 0u);
}
