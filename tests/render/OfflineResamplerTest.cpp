/*
 * Checks OfflineResampler by its results: the output length, the error against ideal signals, the
 * behaviour at the edges and the input it must refuse. Test signals go through convert, and the
 * output is held against a formula, exact integer arithmetic or a second run. The streaming tests
 * push a source through Stream in blocks and compare the joined chunks with what convert makes of
 * the whole. The kernel tables sit in a cache that outlives a single test, so tests that count
 * them compare with an earlier count and need ratios that no other test touches.
 */
#include "render/OfflineResampler.h"

#include "NoiseSignals.h"
#include "TestSignals.h"
#include "ThreadingScope.h"
#include "ToneMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using namespace lathewise;

namespace
{
// Amplitudes are floored at 1e-30 before the logarithm, so complete silence gives a finite -600 dB
// that can still be compared and subtracted, not minus infinity.
double toDb (double amplitude)
{
    return 20.0 * std::log10 (std::max (amplitude, 1e-30));
}

// Frames kept away from each end: the kernel reaches 96 samples of the lower
// rate to either side, and edge clamping distorts those positions.
constexpr int kEdgeMargin = 400;

/** kEdgeMargin samples of the lower rate, in output frames. */
int edgeMarginFor (double from, double to)
{
    // Upsampling stretches the margin by to / from; downsampling leaves it at 400, because the
    // output then has the lower rate. From 44.1 kHz to 96 kHz it is 400 x 2.1769 = 870.7, rounded
    // up to 871.
    return static_cast<int> (std::ceil (kEdgeMargin * std::max (1.0, to / from)));
}

/** The nearest whole frame to n x to / from, a half rounding up, in exact integer
    arithmetic: (2 n to + from) div (2 from). */
long long nearestFrame (long long n, long long from, long long to)
{
    // One frame from 44100 to 22050 gives (44100 + 44100) / 88200 = 1. Integer division truncates
    // towards zero, so the rounding holds for non-negative n only. The arguments are long long
    // because 2 n to reaches about 1.15e11 in the sweep below, far beyond 32 bits.
    return (2 * n * to + from) / (2 * from);
}
} // namespace

TEST (OfflineResampler, OutputLengthIsTheNearestFrame)
{
    struct Case
    {
        const char* name;
        int n;
        double from, to;
        // 0 stands both for a length that rounds to nothing and for input that cannot be
        // converted. In the last case 120000000 frames at 24 times the rate would be 2.88e9, above
        // the int limit of 2147483647.
        int expected;
    };
    const Case cases[] = {
        {"48k to 44.1k", 48000, 48000.0, 44100.0, 44100},
        {"44.1k to 48k", 44100, 44100.0, 48000.0, 48000},
        {"44.1k to 96k, one sample", 1, 44100.0, 96000.0, 2},              // 2.18
        {"96k to 8k, eleven samples", 11, 96000.0, 8000.0, 1},             // 0.92
        {"96k to 8k, five samples", 5, 96000.0, 8000.0, 0},                // 0.42
        {"44.1k to 48k, odd length", 1001, 44100.0, 48000.0, 1090},        // 1089.52
        {"44.1k to 48k, just below a half", 1000, 44100.0, 48000.0, 1088}, // 1088.44
        {"an exact half rounds up", 1, 44100.0, 22050.0, 1},               // 0.5
        {"three halves round up", 3, 44100.0, 22050.0, 2},                 // 1.5
        {"zero samples", 0, 44100.0, 48000.0, 0},
        {"negative samples", -5, 44100.0, 48000.0, 0},
        {"zero source rate", 100, 0.0, 48000.0, 0},
        {"negative target rate", 100, 44100.0, -48000.0, 0},
        {"NaN rate", 100, std::nan (""), 48000.0, 0},
        {"result beyond int", 120000000, 8000.0, 192000.0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ (OfflineResampler::outputLengthFor (c.n, c.from, c.to), c.expected) << c.name;

    // Every length of a few seconds between the common rates, against exact
    // integer rounding.
    const int rates[] = {8000, 22050, 44100, 48000, 88200, 96000, 192000};
    // All 49 ordered pairs are tried, equal rates included. The step 997 is a prime that divides
    // none of the rates, so the lengths leave many different remainders.
    for (const int from : rates)
        for (const int to : rates)
            for (int n = 1; n < 300000; n += 997)
                ASSERT_EQ (OfflineResampler::outputLengthFor (n, from, to), nearestFrame (n, from, to))
                    << n << " frames from " << from << " to " << to;
}

TEST (OfflineResampler, SinesMatchTheIdealSineAcrossTheBand)
{
    struct Ratio
    {
        const char* name;
        double from, to;
        std::vector<double> tonesHz;
        // Upper limit for the RMS error, where lower is stricter: the -134 rows ask more of a tone
        // well inside the band than kBandErrorDb does of the whole band.
        double maxErrorDb;
    };
    const std::vector<double> band = {20.0, 100.0, 1000.0, 5000.0, 10000.0, 15000.0, 19000.0, 20000.0};
    // At most -100 dB is what a master needs; the kernel reaches about -122 dB
    // at the passband edge (20 kHz at 44.1 kHz) and below -130 dB inside it.
    constexpr double kBandErrorDb = -115.0;
    const Ratio ratios[] = {
        {"44.1k to 48k", 44100.0, 48000.0, band, kBandErrorDb},
        {"48k to 44.1k", 48000.0, 44100.0, band, kBandErrorDb},
        {"96k to 44.1k", 96000.0, 44100.0, band, kBandErrorDb},
        {"44.1k to 96k", 44100.0, 96000.0, band, kBandErrorDb},
        {"48k to 96k", 48000.0, 96000.0, {1000.0, 20000.0}, kBandErrorDb},
        {"96k to 48k", 96000.0, 48000.0, {1000.0, 20000.0}, kBandErrorDb},
        {"48k to 96k, well inside the band", 48000.0, 96000.0, {5000.0}, -134.0},
        {"96k to 48k, well inside the band", 96000.0, 48000.0, {5000.0}, -134.0},
        {"192k to 48k", 192000.0, 48000.0, {1000.0, 20000.0}, kBandErrorDb},
        {"44.1k to 47.999k", 44100.0, 47999.0, {1000.0, 20000.0}, kBandErrorDb},
        {"8k to 192k", 8000.0, 192000.0, {20.0, 1000.0, 3600.0}, kBandErrorDb},
        {"192k to 8k", 192000.0, 8000.0, {20.0, 1000.0, 3600.0}, kBandErrorDb},
        {"22.05k to 8k", 22050.0, 8000.0, {100.0, 3600.0}, kBandErrorDb},
    };
    // Output frames measured, besides the margins: long enough for whole
    // cycles of most tones; the error is a sample-by-sample comparison.
    constexpr int kMeasuredFrames = 8192;
    constexpr double kAmplitude = 1.0;
    for (const auto& r : ratios)
    {
        const int margin = edgeMarginFor (r.from, r.to);
        // Works back from the output wanted to the source needed, rounding up so that the result
        // cannot come out short. From 44.1 kHz to 48 kHz the margin is 436, so 8192 + 872 = 9064
        // output frames need 8327.55 source frames, taken as 8328.
        const int frames = static_cast<int> (std::ceil ((kMeasuredFrames + 2 * margin) * r.from / r.to));
        for (const double toneHz : r.tonesHz)
        {
            const auto source = test::makeSine (2, frames, r.from, toneHz, kAmplitude);
            juce::AudioBuffer<float> out;
            // These three checks are ASSERTs because the reads through the raw pointer below would
            // leave the buffer if the conversion had failed or come out short.
            ASSERT_TRUE (OfflineResampler::convert (source, r.from, r.to, out)) << r.name;
            ASSERT_EQ (out.getNumSamples(), OfflineResampler::outputLengthFor (frames, r.from, r.to)) << r.name;
            ASSERT_EQ (out.getNumChannels(), 2) << r.name;

            const int to = out.getNumSamples() - margin;
            const float* y = out.getReadPointer (0);
            // The error is taken with the unshifted pointer and a frame range, which keeps frame
            // numbers, and so the phase of the ideal sine, counted from the start of the output.
            // The level below needs no phase, so a shifted pointer and a length are enough.
            const double errorDb = test::sineErrorDb (y, margin, to, r.to, toneHz, kAmplitude);
            const double level = test::toneAmplitude (y + margin, to - margin, r.to, toneHz);
            std::printf ("[ figure ] %-34s %7.0f Hz  RMS error %6.1f dBFS\n", r.name, toneHz, errorDb);
            EXPECT_LT (errorDb, r.maxErrorDb) << r.name << " at " << toneHz << " Hz";
            // A gain check apart from the error: the tone has amplitude 1, so its level should be
            // 0 dB, and 0.0002 dB allows a factor of about 1.000023.
            EXPECT_NEAR (toDb (level), 0.0, 0.0002) << r.name << " at " << toneHz << " Hz";
        }
    }
}

TEST (OfflineResampler, AClickLandsAtTheScaledFrame)
{
    // A band-limited click (a Gaussian pulse, its spectrum below -130 dB past
    // the passband) centred on source frame k must come out as the same pulse
    // centred on k x to / from: compared sample by sample with the pulse
    // evaluated at the output's own times, and located by its centroid.
    struct Case
    {
        const char* name;
        double from, to;
        // Each centre, once scaled, stays off a half frame (1000 becomes 1088.44, 777 becomes
        // 1691.43), so the loudest output frame is unambiguous. A new case has to keep to this.
        double centre; // source frames
    };
    const Case cases[] = {
        {"44.1k to 48k", 44100.0, 48000.0, 1000.0},     {"48k to 44.1k", 48000.0, 44100.0, 1001.0},
        {"96k to 44.1k", 96000.0, 44100.0, 5003.0},     {"44.1k to 96k", 44100.0, 96000.0, 777.0},
        {"8k to 192k", 8000.0, 192000.0, 301.0},        {"192k to 8k", 192000.0, 8000.0, 9001.0},
        {"44.1k to 47.999k", 44100.0, 47999.0, 2345.0}, {"near the end", 44100.0, 48000.0, 3600.0},
    };
    for (const auto& c : cases)
    {
        // Width in source frames: 4 samples of the lower rate.
        const double sigma = 4.0 * c.from / std::min (c.from, c.to);
        // 40 widths after the centre the pulse has underflowed to zero, so it is not cut off and
        // edge clamping repeats only silence. From 96 kHz to 44.1 kHz sigma is 8.71, and the
        // source gets 5003 + 348 = 5351 frames.
        const int frames = static_cast<int> (c.centre + 40.0 * sigma);
        auto pulse = [&] (double t) { return std::exp (-0.5 * (t / sigma) * (t / sigma)); };
        juce::AudioBuffer<float> source (1, frames);
        for (int i = 0; i < frames; ++i)
            source.setSample (0, i, static_cast<float> (pulse (i - c.centre)));

        juce::AudioBuffer<float> out;
        ASSERT_TRUE (OfflineResampler::convert (source, c.from, c.to, out)) << c.name;
        const double expectedCentre = c.centre * c.to / c.from;
        double weighted = 0.0, total = 0.0, squaredError = 0.0;
        int loudest = 0;
        for (int j = 0; j < out.getNumSamples(); ++j)
        {
            const double y = out.getSample (0, j);
            weighted += j * y;
            total += y;
            // The output frame is mapped back to source time, so the reference needs no
            // interpolation: frame 1088 at 48 kHz is source time 999.6 at 44.1 kHz, 0.4 before the
            // centre at 1000.
            const double d = y - pulse (j * c.from / c.to - c.centre);
            squaredError += d * d;
            if (y > out.getSample (0, loudest))
                loudest = j;
        }
        // The centroid shows a shift of a thousandth of a frame, which the position of the loudest
        // frame alone would hide.
        EXPECT_NEAR (weighted / total, expectedCentre, 1.0e-3) << c.name;
        EXPECT_EQ (loudest, std::llround (expectedCentre)) << c.name;
        // The sum already holds squares, hence the factor 10 and not the 20 used in toDb.
        const double errorDb = 10.0 * std::log10 (squaredError / out.getNumSamples());
        EXPECT_LT (errorDb, -100.0) << c.name;
    }
}

// A constant survives only if the weights for each output position sum to 1 and reads past either
// end repeat the edge sample. Zeros there would pull the first and last frames down, so this test
// leaves out no margin.
TEST (OfflineResampler, ConstantInputStaysConstantIncludingTheEdges)
{
    struct Case
    {
        const char* name;
        double from, to;
        int frames;
    };
    const Case cases[] = {
        {"44.1k to 48k", 44100.0, 48000.0, 3000},
        {"48k to 44.1k", 48000.0, 44100.0, 3000},
        {"96k to 8k", 96000.0, 8000.0, 3000},
        {"8k to 192k", 8000.0, 192000.0, 300},
        {"shorter than the kernel", 44100.0, 48000.0, 40},
    };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> source (1, c.frames);
        source.clear();
        juce::FloatVectorOperations::fill (source.getWritePointer (0), 0.5f, c.frames);
        juce::AudioBuffer<float> out;
        ASSERT_TRUE (OfflineResampler::convert (source, c.from, c.to, out)) << c.name;
        // The tolerance is a little over three float steps at 0.5 (about 6e-8 each): room for
        // rounding in the sum, but not for a relative gain error above 4e-7.
        for (int j = 0; j < out.getNumSamples(); ++j)
            ASSERT_NEAR (out.getSample (0, j), 0.5f, 2.0e-7f) << c.name << " at " << j;
    }
}

// The channels carry different tones and levels, so a swap or a leak changes samples. Converting a
// channel alone must give the same values as converting it beside another, which is why the
// comparison has no tolerance.
TEST (OfflineResampler, ChannelsAreConvertedIndependently)
{
    auto source = test::makeSine (2, 8000, 48000.0, 440.0, 0.5);
    const auto right = test::makeSine (1, 8000, 48000.0, 3000.0, 0.25);
    source.copyFrom (1, 0, right, 0, 0, 8000);
    juce::AudioBuffer<float> both;
    ASSERT_TRUE (OfflineResampler::convert (source, 48000.0, 44100.0, both));
    for (int ch = 0; ch < 2; ++ch)
    {
        juce::AudioBuffer<float> alone (1, 8000);
        alone.copyFrom (0, 0, source, ch, 0, 8000);
        juce::AudioBuffer<float> out;
        ASSERT_TRUE (OfflineResampler::convert (alone, 48000.0, 44100.0, out));
        ASSERT_EQ (out.getNumSamples(), both.getNumSamples());
        for (int j = 0; j < out.getNumSamples(); ++j)
            ASSERT_EQ (both.getSample (ch, j), out.getSample (0, j)) << "channel " << ch << " at " << j;
    }
}

TEST (OfflineResampler, EdgeCases)
{
    // Known content for the destination before each case. Its 3 frames match none of the expected
    // lengths, and the 0.75 in the middle would be lost if a refusal cleared the buffer.
    juce::AudioBuffer<float> sentinel (1, 3);
    sentinel.clear();
    sentinel.setSample (0, 1, 0.75f);

    struct Case
    {
        const char* name;
        int channels, frames;
        double from, to;
        bool ok;
        // Read only when ok is true; a refused case is checked against the sentinel instead.
        int expectedLength;
    };
    // Having no frames is not an error in itself: at equal rates nothing is copied and convert
    // succeeds, while a change of rate with no input, or with a result that rounds to 0 frames, is
    // refused.
    const Case cases[] = {
        {"rates within 1e-6 Hz copy exactly", 2, 1000, 44100.0, 44100.0000005, true, 1000},
        {"same rate with no samples copies", 2, 0, 48000.0, 48000.0, true, 0},
        {"one sample up to 96k", 1, 1, 44100.0, 96000.0, true, 2},
        {"eleven samples down to 8k", 1, 11, 96000.0, 8000.0, true, 1},
        {"five samples down to 8k", 1, 5, 96000.0, 8000.0, false, 0},
        {"no samples", 1, 0, 44100.0, 48000.0, false, 0},
        {"no channels", 0, 100, 44100.0, 48000.0, false, 0},
        {"zero source rate", 1, 100, 0.0, 48000.0, false, 0},
        {"negative target rate", 1, 100, 44100.0, -1.0, false, 0},
        {"infinite target rate", 1, 100, 44100.0, std::numeric_limits<double>::infinity(), false, 0},
    };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> source (c.channels, c.frames);
        // The i + 1 keeps the first sample off zero (about 0.108), without which the one-sample
        // case would pass on silence. The 0.1 per channel makes the channels differ.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.frames; ++i)
                source.setSample (
                    ch, i, 0.3f * std::sin (0.37f * static_cast<float> (i + 1)) + 0.1f * static_cast<float> (ch));
        juce::AudioBuffer<float> out;
        out.makeCopyOf (sentinel);
        EXPECT_EQ (OfflineResampler::convert (source, c.from, c.to, out), c.ok) << c.name;
        if (! c.ok)
        {
            // A refused conversion leaves the destination as it was.
            ASSERT_EQ (out.getNumSamples(), 3) << c.name;
            EXPECT_EQ (out.getSample (0, 1), 0.75f) << c.name;
            continue;
        }
        ASSERT_EQ (out.getNumSamples(), c.expectedLength) << c.name;
        ASSERT_EQ (out.getNumChannels(), c.channels) << c.name;
        // 44100 and 44100.0000005 differ by 5e-7, so that case lands here and must match sample
        // for sample although the rates are not equal.
        if (std::abs (c.from - c.to) < 1e-6)
        {
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < c.frames; ++i)
                    ASSERT_EQ (out.getSample (ch, i), source.getSample (ch, i)) << c.name;
        }
        else if (c.frames == 1)
        {
            // Every tap reads the one clamped input sample; the rows sum to 1.
            for (int j = 0; j < out.getNumSamples(); ++j)
                EXPECT_NEAR (out.getSample (0, j), source.getSample (0, 0), 1e-7f) << c.name;
        }
    }
}

TEST (OfflineResampler, EachRatioBuildsItsTableOnce)
{
    // A ratio no other test uses, so its table cannot be in the cache yet.
    const auto source = test::makeSine (1, 2000, 37000.0, 500.0, 0.5);
    juce::AudioBuffer<float> first, second;
    // Tables built by earlier tests may already be counted, so only the difference from this
    // number means anything.
    const int before = OfflineResampler::cachedTableCount();
    ASSERT_TRUE (OfflineResampler::convert (source, 37000.0, 23000.0, first));
    EXPECT_EQ (OfflineResampler::cachedTableCount(), before + 1);
    ASSERT_TRUE (OfflineResampler::convert (source, 37000.0, 23000.0, second));
    EXPECT_EQ (OfflineResampler::cachedTableCount(), before + 1);
    for (int j = 0; j < first.getNumSamples(); ++j)
        ASSERT_EQ (first.getSample (0, j), second.getSample (0, j));

    // Every upsampling ratio shares the one full-band table.
    juce::AudioBuffer<float> up;
    ASSERT_TRUE (OfflineResampler::convert (source, 37000.0, 41000.0, up));
    // Taken after the first upsampling, not before it: whether that conversion adds a table
    // depends on whether another test has upsampled already.
    const int afterFirstUp = OfflineResampler::cachedTableCount();
    ASSERT_TRUE (OfflineResampler::convert (source, 37000.0, 53000.0, up));
    EXPECT_EQ (OfflineResampler::cachedTableCount(), afterFirstUp);
}

TEST (OfflineResampler, ParallelConversionsShareOneTableAndAgree)
{
    // A ratio no other test uses: both threads may race to build its table.
    const auto source = test::makeSine (2, 4000, 31000.0, 700.0, 0.5);
    const int before = OfflineResampler::cachedTableCount();
    // Each thread writes its own buffer and its own flag, so no lock is needed, and both are read
    // only after the joins. Nothing is asserted earlier, because an ASSERT that returned while
    // threads were still joinable would end the whole program.
    juce::AudioBuffer<float> results[4];
    bool ok[4] = {};
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it; the other captures refer to
    // locals that live past the joins.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&, t] { ok[t] = OfflineResampler::convert (source, 31000.0, 29000.0, results[t]); });
    for (auto& thread : threads)
        thread.join();
    // Whoever wins the race, one table may remain. Duplicates kept by the losing threads would
    // raise the count by 2 or more.
    EXPECT_EQ (OfflineResampler::cachedTableCount(), before + 1);
    for (int t = 0; t < 4; ++t)
    {
        ASSERT_TRUE (ok[t]) << "thread " << t;
        ASSERT_EQ (results[t].getNumSamples(), results[0].getNumSamples()) << "thread " << t;
        for (int ch = 0; ch < 2; ++ch)
            for (int j = 0; j < results[t].getNumSamples(); ++j)
                ASSERT_EQ (results[t].getSample (ch, j), results[0].getSample (ch, j)) << "thread " << t;
    }
}

TEST (OfflineResampler, DownsamplingRejectsTonesAboveTheNewNyquistFrequency)
{
    // Tones above the target's Nyquist frequency fold back to |f - k x target|;
    // the lock-in reads what is left at that alias frequency.
    struct Case
    {
        const char* name;
        double from, to, toneHz;
        // Applied to two figures: the alias alone against the tone's amplitude, and everything
        // left in the output against the tone's RMS level.
        double minRejectionDb;
    };
    const Case cases[] = {
        {"96k to 44.1k, 22.2 kHz", 96000.0, 44100.0, 22200.0, 120.0},
        {"96k to 44.1k, 23 kHz", 96000.0, 44100.0, 23000.0, 120.0},
        {"96k to 44.1k, 30 kHz", 96000.0, 44100.0, 30000.0, 120.0},
        {"96k to 44.1k, 40 kHz", 96000.0, 44100.0, 40000.0, 120.0},
        {"48k to 44.1k, 22.2 kHz", 48000.0, 44100.0, 22200.0, 120.0},
        {"48k to 44.1k, 23 kHz", 48000.0, 44100.0, 23000.0, 120.0},
        {"192k to 48k, 60 kHz", 192000.0, 48000.0, 60000.0, 120.0},
        {"192k to 8k, 5 kHz", 192000.0, 8000.0, 5000.0, 120.0},
    };
    for (const auto& c : cases)
    {
        // Half a second of source gives to / 2 output frames: 22050 at 44.1 kHz, of which 21250
        // remain between the margins. kEdgeMargin is used unscaled because the target is the lower
        // rate in each case.
        const int frames = static_cast<int> (c.from / 2);
        const auto source = test::makeSine (1, frames, c.from, c.toneHz, 1.0);
        juce::AudioBuffer<float> out;
        ASSERT_TRUE (OfflineResampler::convert (source, c.from, c.to, out)) << c.name;
        // Folds in two steps, a remainder and then a reflection about half the target rate. 60 kHz
        // into 48 kHz leaves 12 kHz, already below 24 kHz; 30 kHz into 44.1 kHz stays at 30 kHz
        // and reflects to 14.1 kHz.
        double alias = std::fmod (c.toneHz, c.to);
        if (alias > c.to / 2)
            alias = c.to - alias;
        const float* y = out.getReadPointer (0);
        const int span = out.getNumSamples() - 2 * kEdgeMargin;
        const double left = test::toneAmplitude (y + kEdgeMargin, span, c.to, alias);
        // The source tone has amplitude 1, or 0 dB, so the negated level is the rejection itself:
        // 1e-6 left over means 120 dB.
        const double rejectionDb = -toDb (left);
        // Everything left anywhere in the output, against the tone's RMS level.
        const double toneRmsDb = toDb (1.0 / std::sqrt (2.0));
        // Against a sine of amplitude 0 the error is simply the RMS level of the output. A unit
        // sine has -3.01 dB RMS, so an output at -130 dB counts as about 127 dB. This catches
        // leftovers at frequencies the alias reading misses.
        const double residualDb =
            toneRmsDb - test::sineErrorDb (y, kEdgeMargin, out.getNumSamples() - kEdgeMargin, c.to, 0.0, 0.0);
        std::printf ("[ figure ] %-22s alias at %.0f Hz rejected by %.1f dB, all of it by %.1f dB\n", c.name, alias,
                     rejectionDb, residualDb);
        EXPECT_GT (rejectionDb, c.minRejectionDb) << c.name;
        EXPECT_GT (residualDb, c.minRejectionDb) << c.name;
    }
}

TEST (OfflineResampler, ConvertsTheSameOnOneCoreOrTwoWithRisingProgress)
{
    // Lengths around whole and half chunks, odd channel counts: the split of
    // each chunk between the cores must change no sample, and the progress
    // must rise once per chunk and channel pair to exactly 1.
    struct Case
    {
        const char* name;
        int channels, frames;
        double from, to;
    };
    const int chunk = OfflineResampler::kChunkFrames;
    // The second case has 8 chunks and 4 frames of source, a quarter of which is 2 chunks and 1
    // frame of output, so its last chunk is a single frame that cannot be split between two cores.
    const Case cases[] = {
        {"stereo up, three and a half chunks", 2, chunk * 3 + chunk / 2, 44100.0, 48000.0},
        {"stereo down, one frame past two chunks", 2, 2 * chunk * 4 + 4, 192000.0, 48000.0},
        {"three channels down", 3, chunk + 17, 48000.0, 44100.0},
        {"mono, shorter than a chunk", 1, 1000, 32000.0, 96000.0},
    };
    for (const auto& c : cases)
    {
        const auto source = test::makeWhiteNoise (c.channels, c.frames, 0.5, 3);
        juce::AudioBuffer<float> results[2];
        for (const bool threaded : {true, false})
        {
            const test::ThreadingScope threading (threaded);
            std::vector<float> reports;
            auto& result = results[threaded ? 0 : 1];
            // Each chunk handed on must be final: kept as it was then, it must
            // equal the finished conversion.
            juce::AudioBuffer<float> handedOn (c.channels, OfflineResampler::outputLengthFor (c.frames, c.from, c.to));
            // Chunks must follow one another without gap or overlap and end at the full length.
            // This counter, the reports and the copy are updated without a lock, so the test
            // relies on the callbacks not overlapping.
            int nextStart = 0;
            ASSERT_TRUE (OfflineResampler::convert (
                source, c.from, c.to, result, [&] (float x) { reports.push_back (x); }, {},
                [&] (int start, int count)
                {
                    EXPECT_EQ (start, nextStart) << c.name;
                    nextStart = start + count;
                    // The chunk is read from the destination itself, in all channels at once, so
                    // each channel must be finished up to start + count before the call.
                    for (int ch = 0; ch < c.channels; ++ch)
                        handedOn.copyFrom (ch, start, result, ch, start, count);
                    return true;
                }))
                << c.name;
            EXPECT_EQ (nextStart, result.getNumSamples()) << c.name;
            for (int ch = 0; ch < c.channels; ++ch)
                for (int j = 0; j < result.getNumSamples(); ++j)
                    ASSERT_EQ (handedOn.getSample (ch, j), result.getSample (ch, j))
                        << c.name << ": not final when handed on, channel " << ch << " at " << j;
            const int output = OfflineResampler::outputLengthFor (c.frames, c.from, c.to);
            // Pairs and chunks both round up: three channels make (3 + 1) / 2 = 2 pairs, and an
            // output of 2 chunks and 1 frame makes 3 chunks.
            const auto expectedReports = ((c.channels + 1) / 2) * ((output + chunk - 1) / chunk);
            // An ASSERT, since back() below is undefined on an empty vector; at least one report
            // is expected in each case.
            ASSERT_EQ (static_cast<int> (reports.size()), expectedReports) << c.name;
            for (size_t i = 1; i < reports.size(); ++i)
                EXPECT_GT (reports[i], reports[i - 1]) << c.name << " report " << i;
            EXPECT_EQ (reports.back(), 1.0f) << c.name;
        }
        ASSERT_EQ (results[0].getNumSamples(), results[1].getNumSamples()) << c.name;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int j = 0; j < results[0].getNumSamples(); ++j)
                ASSERT_EQ (results[0].getSample (ch, j), results[1].getSample (ch, j))
                    << c.name << ", channel " << ch << " at " << j;
    }
}

TEST (OfflineResampler, CancelStopsWithinAChunkAndLeavesNoAudio)
{
    // Cancel after a given number of progress reports: the conversion reports
    // no further chunk, returns false and leaves an empty destination; a
    // cancel that is already set converts nothing. A refusing frames
    // function stops it the same way.
    const int chunk = OfflineResampler::kChunkFrames;
    const auto source = test::makeWhiteNoise (2, 8 * chunk, 0.5, 5);
    // With 0 the cancel is set from the start; 1 and 3 stop midway, since 8 chunks of source at
    // 96000 / 44100 make 17.4 chunks of output, or 18 reports if left to finish.
    for (const int after : {0, 1, 3})
        for (const bool threaded : {true, false})
        {
            const test::ThreadingScope threading (threaded);
            int reports = 0;
            // Starts with a size, so that the zeros below show the buffer was emptied. A cancelled
            // conversion differs here from a refused one, which leaves its destination untouched.
            juce::AudioBuffer<float> out (2, 10);
            const bool converted = OfflineResampler::convert (
                source, 44100.0, 96000.0, out, [&] (float) { ++reports; }, [&] { return reports >= after; });
            EXPECT_FALSE (converted) << after << (threaded ? " threaded" : " single");
            EXPECT_EQ (reports, after) << (threaded ? "threaded" : "single");
            EXPECT_EQ (out.getNumChannels(), 0);
            EXPECT_EQ (out.getNumSamples(), 0);

            // The function accepts as many chunks as after says and refuses the next. With after =
            // 1 it returns true, then false, and one report has been made, so a chunk must be
            // handed on before it is reported.
            int handedOn = 0;
            reports = 0;
            EXPECT_FALSE (OfflineResampler::convert (
                source, 44100.0, 96000.0, out, [&] (float) { ++reports; }, {},
                [&] (int, int) { return ++handedOn <= after; }));
            EXPECT_EQ (reports, after) << "a refused chunk is not reported";
            EXPECT_EQ (out.getNumSamples(), 0);
        }
}

TEST (OfflineResampler, StreamedConversionEqualsTheWholeOneBitForBit)
{
    // The source pushed in blocks of several sizes, on one core or two: every
    // chunk handed on must hold exactly the frames the whole conversion makes,
    // in order, near both ends too, and the window must move on correctly
    // where the source is longer than it (the downsampling case).
    struct Case
    {
        const char* name;
        int channels, frames;
        double from, to;
    };
    const int chunk = OfflineResampler::kChunkFrames;
    const Case cases[] = {
        {"44.1k to 192k, stereo", 2, 3 * chunk + 123, 44100.0, 192000.0},
        {"48k to 44.1k, stereo", 2, 5 * chunk + 7, 48000.0, 44100.0},
        {"8k to 192k, mono", 1, 7000, 8000.0, 192000.0},
        {"192k to 8k, stereo, longer than the window", 2, 2'000'000, 192000.0, 8000.0},
        {"44.1k to 96k, three channels", 3, chunk + 17, 44100.0, 96000.0},
        {"same rate, stereo", 2, 2 * chunk + 5, 48000.0, 48000.0},
        {"one frame, 44.1k to 48k", 2, 1, 44100.0, 48000.0},
    };
    for (const auto& c : cases)
    {
        const auto source = test::makeWhiteNoise (c.channels, c.frames, 0.5, 7);
        juce::AudioBuffer<float> whole;
        ASSERT_TRUE (OfflineResampler::convert (source, c.from, c.to, whole)) << c.name;
        // Single frames, two middling sizes, one of them odd, and the whole source in one push.
        // How the source is cut up must not show in the output.
        for (const int block : {1, 2048, 4099, c.frames})
            for (const bool threaded : {true, false})
            {
                if (block == 1 && c.frames > 100'000)
                    continue;
                const test::ThreadingScope threading (threaded);
                const auto name = juce::String (c.name) + ", blocks of " + juce::String (block)
                                  + (threaded ? ", two cores" : ", one core");
                // Declared before the stream because the receiver holds references to this buffer,
                // next and name, and push calls it until the last chunk is out.
                juce::AudioBuffer<float> streamed (c.channels, whole.getNumSamples());
                int next = 0;
                OfflineResampler::Stream stream;
                ASSERT_TRUE (stream.prepare (c.channels, c.frames, c.from, c.to,
                                             [&] (juce::AudioBuffer<float>& out, int start, int count)
                                             {
                                                 EXPECT_EQ (start, next) << name;
                                                 EXPECT_LE (count, chunk) << name;
                                                 // The chunk lies at frame 0 of the buffer passed in,
                                                 // unlike with convert, where the frames function
                                                 // finds it at start in the destination.
                                                 for (int ch = 0; ch < c.channels; ++ch)
                                                     streamed.copyFrom (ch, start, out, ch, 0, count);
                                                 next = start + count;
                                                 return true;
                                             }))
                    << name;
                for (int start = 0; start < c.frames; start += block)
                {
                    // The stream must not report completion while source frames are outstanding.
                    // After the loop it must be finished without any flush call, so the last push
                    // has to deliver the tail as well.
                    EXPECT_FALSE (stream.finished()) << name;
                    ASSERT_TRUE (stream.push (source, start, std::min (block, c.frames - start))) << name;
                }
                ASSERT_TRUE (stream.finished()) << name;
                ASSERT_EQ (next, whole.getNumSamples()) << name;
                // memcmp compares bits, so even 0.0 and -0.0 count as different, which == would
                // let pass.
                for (int ch = 0; ch < c.channels; ++ch)
                    ASSERT_EQ (std::memcmp (streamed.getReadPointer (ch), whole.getReadPointer (ch),
                                            sizeof (float) * static_cast<size_t> (whole.getNumSamples())),
                               0)
                        << name << ", channel " << ch;
            }
    }
}

TEST (OfflineResampler, StreamRefusesWhatItCannotConvertAndStopsWhenTold)
{
    // One object serves all the steps, so a refused prepare or a refused push must not keep a
    // later prepare from working.
    OfflineResampler::Stream stream;
    // Accepts each chunk, so a false result in the steps that use it comes from the stream and not
    // from the receiver.
    const auto keep = [] (juce::AudioBuffer<float>&, int, int) { return true; };
    EXPECT_FALSE (stream.prepare (2, 1000, 0.0, 48000.0, keep));
    EXPECT_FALSE (stream.prepare (2, 1000, 44100.0, std::nan (""), keep));
    EXPECT_FALSE (stream.prepare (0, 1000, 44100.0, 48000.0, keep));
    EXPECT_FALSE (stream.prepare (2, 0, 44100.0, 48000.0, keep));
    EXPECT_FALSE (stream.prepare (2, 5, 96000.0, 8000.0, keep)) << "an empty result";

    // Frames beyond the prepared length are refused.
    const auto source = test::makeWhiteNoise (2, 3000, 0.5, 9);
    ASSERT_TRUE (stream.prepare (2, 2000, 44100.0, 48000.0, keep));
    EXPECT_TRUE (stream.push (source, 0, 1500));
    // 1500 + 1000 = 2500 exceeds the prepared 2000, although the buffer itself holds 3000 frames:
    // the limit is the length given to prepare.
    EXPECT_FALSE (stream.push (source, 1500, 1000));

    // A receiver that says stop is told of no further chunk.
    const int chunk = OfflineResampler::kChunkFrames;
    const auto longer = test::makeWhiteNoise (2, 4 * chunk, 0.5, 9);
    int received = 0;
    // Returns true for the first chunk and false for the second. The source makes 4.35 chunks of
    // output, so a single push would otherwise deliver 5, and a count that stays at 2 shows that
    // delivery stopped at once.
    ASSERT_TRUE (stream.prepare (2, longer.getNumSamples(), 44100.0, 48000.0,
                                 [&] (juce::AudioBuffer<float>&, int, int) { return ++received < 2; }));
    EXPECT_FALSE (stream.push (longer, 0, longer.getNumSamples()));
    EXPECT_EQ (received, 2);
    EXPECT_FALSE (stream.finished());
}
