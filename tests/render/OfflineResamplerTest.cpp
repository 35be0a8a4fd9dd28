#include "render/OfflineResampler.h"

#include "ToneMeasures.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

using namespace lathewise;

namespace
{
constexpr double kPi = juce::MathConstants<double>::pi;

/** RMS difference in dB between y and the sine amplitude x sin(2 pi f j / rate),
    over y[from .. to). */
double rmsErrorDb (const float* y, int from, int to, double rate, double frequencyHz, double amplitude)
{
    double sum = 0.0;
    for (int j = from; j < to; ++j)
    {
        const double ideal = amplitude * std::sin (2.0 * kPi * frequencyHz * j / rate);
        const double d = static_cast<double> (y[j]) - ideal;
        sum += d * d;
    }
    return 10.0 * std::log10 (std::max (sum / (to - from), 1e-30));
}

double toDb (double amplitude)
{
    return 20.0 * std::log10 (std::max (amplitude, 1e-30));
}

// Frames kept away from each end: the 256-tap kernel reaches 128 input
// samples, and edge clamping distorts those positions.
constexpr int kEdgeMargin = 400;
} // namespace

TEST (OfflineResampler, OutputLengthIsTheFlooredRatioOrZero)
{
    struct Case
    {
        const char* name;
        int n;
        double from, to;
        int expected;
    };
    const Case cases[] = {
        {"48k to 44.1k", 48000, 48000.0, 44100.0, 44100},
        {"44.1k to 48k", 44100, 44100.0, 48000.0, 48000},
        {"44.1k to 96k, one sample", 1, 44100.0, 96000.0, 2},
        {"96k to 8k, eleven samples", 11, 96000.0, 8000.0, 0},
        {"44.1k to 48k, odd length", 1001, 44100.0, 48000.0, 1089}, // 48000*1001/44100 = 1089.52
        {"zero samples", 0, 44100.0, 48000.0, 0},
        {"negative samples", -5, 44100.0, 48000.0, 0},
        {"zero source rate", 100, 0.0, 48000.0, 0},
        {"negative target rate", 100, 44100.0, -48000.0, 0},
        {"NaN rate", 100, std::nan (""), 48000.0, 0},
        {"result beyond int", 120000000, 8000.0, 192000.0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ (OfflineResampler::outputLengthFor (c.n, c.from, c.to), c.expected) << c.name;
}

TEST (OfflineResampler, SinesKeepFrequencyLengthAndLevel)
{
    struct Case
    {
        const char* name;
        double from, to, toneHz;
        int frames;
        double maxErrorDb; // RMS error against the ideal sine at the output rate
    };
    // The 1024 phases are taken without interpolation, so an output position
    // is off by up to 1/1024 input sample: the error against the ideal sine is
    // that phase jitter and grows 6 dB per octave of tone frequency. Bounds are
    // the measured figures plus about 3 dB (measured: 1 kHz -86, 5 kHz -72,
    // 10 kHz -66, 20 kHz -60 dBFS at 44.1 <-> 48 kHz; ratios of 2 use exact
    // phases only and reach -138 dBFS).
    const Case cases[] = {
        {"44.1k to 48k, 60 Hz", 44100.0, 48000.0, 60.0, 44100, -107.0},
        {"48k to 44.1k, 60 Hz", 48000.0, 44100.0, 60.0, 48000, -107.0},
        {"44.1k to 48k, 1 kHz", 44100.0, 48000.0, 1000.0, 22050, -83.0},
        {"48k to 44.1k, 1 kHz", 48000.0, 44100.0, 1000.0, 48000, -82.5},
        {"44.1k to 96k, 1 kHz", 44100.0, 96000.0, 1000.0, 22050, -83.0},
        {"96k to 44.1k, 1 kHz", 96000.0, 44100.0, 1000.0, 48000, -88.5},
        {"44.1k to 48k, 5 kHz", 44100.0, 48000.0, 5000.0, 22050, -69.0},
        {"44.1k to 48k, 10 kHz", 44100.0, 48000.0, 10000.0, 22050, -63.0},
        {"48k to 44.1k, 10 kHz", 48000.0, 44100.0, 10000.0, 48000, -62.5},
        {"44.1k to 48k, 20 kHz", 44100.0, 48000.0, 20000.0, 22050, -57.0},
        {"48k to 44.1k, 20 kHz", 48000.0, 44100.0, 20000.0, 48000, -56.5},
        {"48k to 96k, 5 kHz", 48000.0, 96000.0, 5000.0, 24000, -134.0},
        {"96k to 48k, 5 kHz", 96000.0, 48000.0, 5000.0, 48000, -134.0},
    };
    constexpr double amplitude = 1.0;
    for (const auto& c : cases)
    {
        const auto source = test::makeSine (2, c.frames, c.from, c.toneHz, amplitude);
        juce::AudioBuffer<float> out;
        ASSERT_TRUE (OfflineResampler::convert (source, c.from, c.to, out)) << c.name;
        const auto expectedLength = static_cast<int> (std::floor (c.to * c.frames / c.from));
        ASSERT_EQ (out.getNumSamples(), expectedLength) << c.name;
        ASSERT_EQ (out.getNumSamples(), OfflineResampler::outputLengthFor (c.frames, c.from, c.to)) << c.name;
        ASSERT_EQ (out.getNumChannels(), 2) << c.name;

        const int span = out.getNumSamples() - 2 * kEdgeMargin;
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* y = out.getReadPointer (ch);
            // Lock-in at the expected frequency of the output rate: a tone at the
            // wrong frequency would read near zero.
            const double level = test::toneAmplitude (y + kEdgeMargin, span, c.to, c.toneHz);
            EXPECT_NEAR (toDb (level), 0.0, 0.001) << c.name;
            const double errorDb =
                rmsErrorDb (y, kEdgeMargin, out.getNumSamples() - kEdgeMargin, c.to, c.toneHz, amplitude);
            EXPECT_LT (errorDb, c.maxErrorDb) << c.name;
            if (ch == 0)
                std::printf ("[ figure ] %-26s RMS error %.1f dBFS, level %+.5f dB\n", c.name, errorDb, toDb (level));
        }
    }
}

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
        for (int j = 0; j < out.getNumSamples(); ++j)
            ASSERT_NEAR (out.getSample (0, j), 0.5f, 2.0e-7f) << c.name << " at " << j;
    }
}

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
    juce::AudioBuffer<float> sentinel (1, 3);
    sentinel.clear();
    sentinel.setSample (0, 1, 0.75f);

    struct Case
    {
        const char* name;
        int channels, frames;
        double from, to;
        bool ok;
        int expectedLength;
    };
    const Case cases[] = {
        {"rates within 1e-6 Hz copy exactly", 2, 1000, 44100.0, 44100.0000005, true, 1000},
        {"same rate with no samples copies", 2, 0, 48000.0, 48000.0, true, 0},
        {"one sample up to 96k", 1, 1, 44100.0, 96000.0, true, 2},
        {"eleven samples down to 8k", 1, 11, 96000.0, 8000.0, false, 0},
        {"no samples", 1, 0, 44100.0, 48000.0, false, 0},
        {"no channels", 0, 100, 44100.0, 48000.0, false, 0},
        {"zero source rate", 1, 100, 0.0, 48000.0, false, 0},
        {"negative target rate", 1, 100, 44100.0, -1.0, false, 0},
        {"infinite target rate", 1, 100, 44100.0, std::numeric_limits<double>::infinity(), false, 0},
    };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> source (c.channels, c.frames);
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
    const int afterFirstUp = OfflineResampler::cachedTableCount();
    ASSERT_TRUE (OfflineResampler::convert (source, 37000.0, 53000.0, up));
    EXPECT_EQ (OfflineResampler::cachedTableCount(), afterFirstUp);
}

TEST (OfflineResampler, DownsamplingRejectsTonesAboveTheNewNyquistFrequency)
{
    // Tones above the target's Nyquist frequency fold back to |f - k x target|;
    // the lock-in reads what is left at that alias frequency.
    struct Case
    {
        const char* name;
        double from, to, toneHz;
        double minRejectionDb;
    };
    const Case cases[] = {
        {"96k to 44.1k, 23 kHz", 96000.0, 44100.0, 23000.0, 60.0},
        {"96k to 44.1k, 30 kHz", 96000.0, 44100.0, 30000.0, 100.0},
        {"96k to 44.1k, 40 kHz", 96000.0, 44100.0, 40000.0, 100.0},
        {"48k to 44.1k, 23 kHz", 48000.0, 44100.0, 23000.0, 60.0},
        {"192k to 48k, 60 kHz", 192000.0, 48000.0, 60000.0, 100.0},
    };
    for (const auto& c : cases)
    {
        const int frames = static_cast<int> (c.from / 2);
        const auto source = test::makeSine (1, frames, c.from, c.toneHz, 1.0);
        juce::AudioBuffer<float> out;
        ASSERT_TRUE (OfflineResampler::convert (source, c.from, c.to, out)) << c.name;
        double alias = std::fmod (c.toneHz, c.to);
        if (alias > c.to / 2)
            alias = c.to - alias;
        const int span = out.getNumSamples() - 2 * kEdgeMargin;
        const double left = test::toneAmplitude (out.getReadPointer (0) + kEdgeMargin, span, c.to, alias);
        const double rejectionDb = -toDb (left);
        std::printf ("[ figure ] %-22s alias at %.0f Hz rejected by %.1f dB\n", c.name, alias, rejectionDb);
        EXPECT_GT (rejectionDb, c.minRejectionDb) << c.name;
    }
}
