#include "metering/PreciseTruePeakMeter.h"

#include "AllocationCounter.h"
#include "FftTruePeak.h"
#include "LoudnessSignals.h"
#include "audio/AudioFileManager.h"
#include "metering/TruePeakMeter.h"

#include <gtest/gtest.h>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

using lathewise::PreciseTruePeakMeter;

namespace
{
constexpr double kToleranceDb = 0.05;

double toDb (double amplitude)
{
    return 20.0 * std::log10 (amplitude);
}

double preciseReading (const juce::AudioBuffer<float>& buffer, int meterChannels)
{
    PreciseTruePeakMeter meter;
    meter.prepare (meterChannels);
    meter.process (buffer);
    meter.flush();
    return meter.getMaxTruePeakDb();
}

double fourTimesReading (const juce::AudioBuffer<float>& buffer)
{
    lathewise::TruePeakMeter meter (buffer.getNumChannels());
    meter.process (buffer);
    return meter.getMaxTruePeakDb();
}

/** Removes everything above fraction of the Nyquist frequency (signal taken as one period). */
void bandLimit (std::vector<double>& x, double fraction)
{
    const int n = static_cast<int> (x.size());
    std::vector<std::complex<double>> spectrum (static_cast<size_t> (n / 2 + 1));
    auto* forward =
        fftw_plan_dft_r2c_1d (n, x.data(), reinterpret_cast<fftw_complex*> (spectrum.data()), FFTW_ESTIMATE);
    fftw_execute (forward);
    fftw_destroy_plan (forward);
    for (size_t k = 0; k < spectrum.size(); ++k)
        if (static_cast<double> (k) > fraction * static_cast<double> (n / 2))
            spectrum[k] = 0.0;
    auto* inverse =
        fftw_plan_dft_c2r_1d (n, reinterpret_cast<fftw_complex*> (spectrum.data()), x.data(), FFTW_ESTIMATE);
    fftw_execute (inverse);
    fftw_destroy_plan (inverse);
    for (double& v : x)
        v /= n;
}

/** The ideal band-limited peak of every channel by 64x FFT interpolation; the
    grid misses a crest at 0.95 of Nyquist by at most 0.003 dB. */
double idealPeakDb (const juce::AudioBuffer<float>& buffer)
{
    return lathewise::test::fftTruePeakDb (buffer, 64);
}

/** Raised-cosine fades of the given length at both ends. */
void fadeEnds (std::vector<double>& x, int fade)
{
    const int n = static_cast<int> (x.size());
    for (int i = 0; i < fade; ++i)
    {
        const double gain = 0.5 - 0.5 * std::cos (std::numbers::pi * i / fade);
        x[static_cast<size_t> (i)] *= gain;
        x[static_cast<size_t> (n - 1 - i)] *= gain;
    }
}

/** A limiter's kind of material: the source band-limited to 0.95 of Nyquist,
    driven into a hard clip at clipLevel, then band-limited to 0.95 of Nyquist
    again, so the flattened crests overshoot between the samples. Silence
    surrounds the audio, so the signal as one period is the signal alone. */
juce::AudioBuffer<float> clippedProgramme (std::vector<std::vector<double>> sources, double drive, double clipLevel)
{
    constexpr int kPad = 2048;
    constexpr int kFade = 512;
    const int frames = static_cast<int> (sources.front().size()) + 2 * kPad;
    juce::AudioBuffer<float> buffer (static_cast<int> (sources.size()), frames);
    for (size_t ch = 0; ch < sources.size(); ++ch)
    {
        fadeEnds (sources[ch], kFade);
        std::vector<double> x (static_cast<size_t> (kPad), 0.0);
        x.insert (x.end(), sources[ch].begin(), sources[ch].end());
        x.resize (static_cast<size_t> (frames), 0.0);
        bandLimit (x, 0.95);
        for (double& v : x)
            v = std::clamp (drive * v, -clipLevel, clipLevel);
        bandLimit (x, 0.95);
        for (int i = 0; i < frames; ++i)
            buffer.setSample (static_cast<int> (ch), i, static_cast<float> (x[static_cast<size_t> (i)]));
    }
    return buffer;
}

std::vector<std::vector<double>> gaussianNoise (int channels, int frames, unsigned seed)
{
    std::mt19937 engine (seed);
    std::normal_distribution<double> normal (0.0, 0.25);
    std::vector<std::vector<double>> noise (static_cast<size_t> (channels));
    for (auto& channel : noise)
        for (int i = 0; i < frames; ++i)
            channel.push_back (normal (engine));
    return noise;
}

/** Frames from the middle of a song in the shared dependency folder, or nothing
    when the song is not there. */
std::vector<std::vector<double>> musicExcerpt (const char* relativePath, int frames)
{
    const auto file = juce::File (LATHEWISE_SOURCE_DIR).getChildFile (relativePath);
    juce::AudioFormatManager formats;
    lathewise::AudioFileManager::registerBasicFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (file.existsAsFile() ? formats.createReaderFor (file) : nullptr);
    if (reader == nullptr || reader->lengthInSamples < 2 * frames)
        return {};
    juce::AudioBuffer<float> excerpt (2, frames);
    reader->read (&excerpt, 0, frames, reader->lengthInSamples / 2, true, true);
    std::vector<std::vector<double>> channels (2);
    for (int ch = 0; ch < 2; ++ch)
        channels[static_cast<size_t> (ch)].assign (excerpt.getReadPointer (ch), excerpt.getReadPointer (ch) + frames);
    return channels;
}

struct Programme
{
    const char* name;
    juce::AudioBuffer<float> audio;
    double idealPeakDb;
};

void addProgramme (std::vector<Programme>& programmes, const char* name, juce::AudioBuffer<float> audio)
{
    const double ideal = idealPeakDb (audio);
    programmes.push_back ({name, std::move (audio), ideal});
}

/** Made once per test run: the oracle's FFTs are the slow part. */
const std::vector<Programme>& densePrograms()
{
    static const std::vector<Programme> programmes = []
    {
        std::vector<Programme> made;
        addProgramme (made, "stereo noise clipped 12 dB deep",
                      clippedProgramme (gaussianNoise (2, 61440, 3), 4.0, 0.25));
        addProgramme (made, "stereo noise clipped 6 dB deep", clippedProgramme (gaussianNoise (2, 61440, 4), 2.0, 0.5));
        addProgramme (made, "mono noise clipped 9 dB deep", clippedProgramme (gaussianNoise (1, 28672, 5), 2.8, 0.4));
        // A real song when the dependency folder has one (22.05 kHz MP3).
        auto music = musicExcerpt (".deps/songs-mp3/usr/share/games/asc/music/frontiers.mp3", 61440);
        if (! music.empty())
            addProgramme (made, "song excerpt driven 12 dB into a clip",
                          clippedProgramme (std::move (music), 4.0, 0.25));
        return made;
    }();
    return programmes;
}
} // namespace

TEST (PreciseTruePeakMeter, ReadsTheCrestOfSinesBetweenTheirSamples)
{
    // Sines whose samples fall a fixed distance from every crest: a quarter-rate
    // sine at phase pi/4 has all its samples at +-sqrt(1/2) of the crest; a sine
    // at k/N of the rate (k, N coprime) puts its samples at N evenly spaced
    // phases, and an offset of pi/N keeps them pi/N away from the crest. The
    // crest itself is the amplitude. The meter depends on the rate only through
    // the frequency relative to it, so every rate must read the same.
    struct Case
    {
        const char* name;
        double rateHz;
        double cyclesPerSample; // frequency / rate
        double phaseRad;
        double samplePeakRatio; // the largest sample relative to the crest
    };
    const double pi = std::numbers::pi;
    const Case cases[] = {
        {"quarter rate, 44.1 kHz", 44100.0, 0.25, pi / 4.0, std::sqrt (0.5)},
        {"quarter rate, 48 kHz", 48000.0, 0.25, pi / 4.0, std::sqrt (0.5)},
        {"quarter rate, 96 kHz", 96000.0, 0.25, pi / 4.0, std::sqrt (0.5)},
        {"0.9 of Nyquist, 44.1 kHz", 44100.0, 9.0 / 20.0, pi / 20.0, std::cos (pi / 20.0)},
        {"0.9 of Nyquist, 48 kHz", 48000.0, 9.0 / 20.0, pi / 20.0, std::cos (pi / 20.0)},
        {"0.9 of Nyquist, 96 kHz", 96000.0, 9.0 / 20.0, pi / 20.0, std::cos (pi / 20.0)},
        {"0.95 of Nyquist, 44.1 kHz", 44100.0, 19.0 / 40.0, pi / 40.0, std::cos (pi / 40.0)},
        {"0.95 of Nyquist, 48 kHz", 48000.0, 19.0 / 40.0, pi / 40.0, std::cos (pi / 40.0)},
        {"0.95 of Nyquist, 96 kHz", 96000.0, 19.0 / 40.0, pi / 40.0, std::cos (pi / 40.0)},
    };
    constexpr double kCrest = 0.8;
    for (const auto& c : cases)
    {
        // Long fades keep the switch-on from adding any overshoot of its own.
        const auto sine =
            lathewise::test::makeFadedSine (c.rateHz, 0.5, c.cyclesPerSample * c.rateHz, kCrest, c.phaseRad, 0.1);
        const double samplePeak = sine.getMagnitude (0, 0, sine.getNumSamples());
        EXPECT_NEAR (samplePeak, kCrest * c.samplePeakRatio, 1e-3) << c.name << ": the samples miss the crest";
        EXPECT_NEAR (preciseReading (sine, 2), toDb (kCrest), kToleranceDb) << c.name;
    }
}

TEST (PreciseTruePeakMeter, MatchesFftInterpolationOnDenseClippedProgramme)
{
    for (const auto& p : densePrograms())
    {
        const double ideal = p.idealPeakDb;
        const double samplePeak = toDb (p.audio.getMagnitude (0, p.audio.getNumSamples()));
        EXPECT_GT (ideal - samplePeak, 0.3) << p.name << ": the programme has large inter-sample overs";
        EXPECT_NEAR (preciseReading (p.audio, p.audio.getNumChannels()), ideal, kToleranceDb) << p.name;
    }
}

TEST (PreciseTruePeakMeter, TheSharedFourTimesInterpolationReadsDenseClippedProgrammeLow)
{
    // What the precise meter is for: the 4x filter the limiter and the streaming
    // meter share misses overs on material like a limiter's output.
    for (const auto& p : densePrograms())
    {
        const double ideal = p.idealPeakDb;
        const double precise = preciseReading (p.audio, p.audio.getNumChannels());
        const double fourTimes = fourTimesReading (p.audio);
        EXPECT_LT (fourTimes, ideal - 0.1) << p.name << ": 4x reads " << fourTimes << ", ideal " << ideal;
        EXPECT_GT (precise, fourTimes + 0.1) << p.name;
    }
}

TEST (PreciseTruePeakMeter, ReadingDoesNotDependOnBlockSizes)
{
    const auto programme = densePrograms().front().audio;
    const double whole = preciseReading (programme, 2);

    const int sizes[] = {1, 7, 255, 256, 257, 1000, 3, 4099, 64};
    PreciseTruePeakMeter meter;
    meter.prepare (2);
    int start = 0;
    for (int i = 0; start < programme.getNumSamples(); ++i)
    {
        const int count = std::min (sizes[i % std::size (sizes)], programme.getNumSamples() - start);
        juce::AudioBuffer<float> block (2, count);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, programme, ch, start, count);
        meter.process (block);
        start += count;
    }
    meter.flush();
    EXPECT_EQ (meter.getMaxTruePeakDb(), whole);
}

TEST (PreciseTruePeakMeter, EachHopHoldsTheIdealPeakOfItsOwnStretch)
{
    constexpr int kHop = 8192; // several hops per programme, boundaries inside the loud part
    for (const auto& p : densePrograms())
    {
        const int frames = p.audio.getNumSamples();
        const int points = (frames + kHop - 1) / kHop;
        PreciseTruePeakMeter meter;
        meter.prepare (p.audio.getNumChannels());
        meter.setHops (kHop, points);
        // Calls that straddle the hops' boundaries and the meter's chunks.
        for (int start = 0; start < frames; start += 3001)
        {
            const int count = std::min (3001, frames - start);
            meter.process (juce::AudioBuffer<float> (const_cast<float* const*> (p.audio.getArrayOfReadPointers()),
                                                     p.audio.getNumChannels(), start, count));
        }
        meter.flush();
        const auto hops = meter.getHopPeaksDb();
        const auto ideal = lathewise::test::fftHopTruePeaksDb (p.audio, kHop, 64);
        ASSERT_EQ (hops.size(), ideal.size()) << p.name;
        for (size_t i = 0; i < hops.size(); ++i)
            if (ideal[i] > -90.0)
                EXPECT_NEAR (hops[i], ideal[i], kToleranceDb) << p.name << ", hop " << i;
        // The hops together are the whole reading, to the last bit.
        EXPECT_EQ (static_cast<double> (*std::max_element (hops.begin(), hops.end())),
                   static_cast<double> (static_cast<float> (meter.getMaxTruePeakDb())))
            << p.name;
        EXPECT_NEAR (meter.getMaxTruePeakDb(), preciseReading (p.audio, p.audio.getNumChannels()), 1e-9) << p.name;
    }
}

TEST (PreciseTruePeakMeter, AnImpulseCountsForTheHopOfItsSample)
{
    // A lone sample reads as itself (the interpolation's crest sits on it)
    // in its own hop. A neighbouring hop holds the band-limited signal
    // between its own samples: the hop before an impulse on its next sample
    // nearly as high (the crest itself counts for the impulse's hop), other
    // neighbours a lobe of the ringing; hops further away nothing.
    constexpr int kHop = 1000;
    for (const int at : {0, 1, 999, 1000, 1001, 2999})
    {
        juce::AudioBuffer<float> buffer (2, 4000);
        buffer.clear();
        buffer.setSample (1, at, 0.5f);
        PreciseTruePeakMeter meter;
        meter.prepare (2);
        meter.setHops (kHop, 4);
        meter.process (buffer);
        meter.flush();
        const auto hops = meter.getHopPeaksDb();
        const auto own = at / kHop;
        for (int i = 0; i < static_cast<int> (hops.size()); ++i)
        {
            const auto reading = hops[static_cast<size_t> (i)];
            if (i == own)
                EXPECT_NEAR (reading, toDb (0.5), 0.01) << "impulse at " << at;
            else if (i == own - 1 && at % kHop == 0)
                EXPECT_NEAR (reading, toDb (0.5), 0.3) << "impulse at " << at << ", the hop before";
            else if (std::abs (i - own) == 1)
                EXPECT_LT (reading, toDb (0.5) - 12.0) << "impulse at " << at << ", hop " << i;
            else
                EXPECT_LT (reading, toDb (0.5) - 40.0) << "impulse at " << at << ", hop " << i;
        }
    }
}

TEST (PreciseTruePeakMeter, EdgeCases)
{
    juce::AudioBuffer<float> silence (2, 5000);
    silence.clear();
    juce::AudioBuffer<float> impulse (1, 5000);
    impulse.clear();
    impulse.setSample (0, 2000, -0.5f);
    juce::AudioBuffer<float> rightOnly (2, 5000);
    rightOnly.clear();
    rightOnly.setSample (1, 1234, 0.25f);
    juce::AudioBuffer<float> lastSample (2, 3000);
    lastSample.clear();
    lastSample.setSample (0, 2999, 0.8f);
    juce::AudioBuffer<float> nearTheEnd (1, 3000);
    nearTheEnd.clear();
    nearTheEnd.setSample (0, 2970, 0.7f);

    struct Case
    {
        const char* name;
        int meterChannels;
        const juce::AudioBuffer<float>* buffer;
        double expectedDb;
        double tolerance;
    };
    const Case cases[] = {
        {"fresh meter", 2, nullptr, -100.0, 0.0},
        {"digital silence", 2, &silence, -100.0, 0.0},
        {"single negative impulse (its peak is the sample)", 1, &impulse, toDb (0.5), 0.01},
        {"peak on the right channel only", 2, &rightOnly, toDb (0.25), 0.01},
        {"right channel not metered by a mono meter", 1, &rightOnly, -100.0, 0.0},
        {"zero channels behave as one", 0, &impulse, toDb (0.5), 0.01},
        {"the very last sample, reached by the flush", 2, &lastSample, toDb (0.8), 0.01},
        {"30 samples before the end, reached by the flush", 1, &nearTheEnd, toDb (0.7), 0.01},
    };
    for (const auto& c : cases)
    {
        const double reading = c.buffer == nullptr ? [&]
        {
            PreciseTruePeakMeter meter;
            meter.prepare (c.meterChannels);
            return meter.getMaxTruePeakDb();
        }()
                                                   : preciseReading (*c.buffer, c.meterChannels);
        EXPECT_NEAR (reading, c.expectedDb, c.tolerance) << c.name;
    }
}

TEST (PreciseTruePeakMeter, TheEndOfTheSignalNeedsTheFlush)
{
    juce::AudioBuffer<float> tail (2, 3000);
    tail.clear();
    tail.setSample (1, 2990, 0.9f);
    PreciseTruePeakMeter meter;
    meter.prepare (2);
    meter.process (tail);
    // Only the interpolated points before it have seen the sample, through the
    // filter's far taps; the sample itself is still inside the delay.
    EXPECT_LT (meter.getMaxTruePeakDb(), toDb (0.9) - 20.0) << "still inside the interpolation's delay";
    meter.flush();
    EXPECT_NEAR (meter.getMaxTruePeakDb(), toDb (0.9), 0.01);
}

TEST (PreciseTruePeakMeter, ResetStartsAgain)
{
    const auto loud = lathewise::test::makeFadedSine (48000.0, 0.2, 12000.0, 0.9, std::numbers::pi / 4.0, 0.05);
    const auto quiet = lathewise::test::makeFadedSine (48000.0, 0.2, 12000.0, 0.1, std::numbers::pi / 4.0, 0.05);
    PreciseTruePeakMeter meter;
    meter.prepare (2);
    meter.process (loud);
    meter.flush();
    meter.reset();
    meter.process (quiet);
    meter.flush();
    EXPECT_NEAR (meter.getMaxTruePeakDb(), toDb (0.1), kToleranceDb);
}

TEST (PreciseTruePeakMeter, ProcessAndFlushAllocateNothing)
{
    const auto programme = densePrograms().front().audio;
    PreciseTruePeakMeter meter;
    meter.prepare (2);
    meter.setHops (4096, 64);
    lathewise::test::AllocationCounter counter;
    meter.process (programme);
    meter.flush();
    EXPECT_EQ (counter.count(), 0u);
}

TEST (PreciseTruePeakMeter, TwoThreadsMeteringTheTwoChannelsHoldEveryHopsPeak)
{
    // Short hops, so that the two channels' threads reach the same hops at
    // the same time again and again; each hop must still hold the larger
    // of both channels' peaks, as metering one channel after the other does.
    const auto& programme = densePrograms().front().audio;
    constexpr int kHop = 64;
    const int frames = programme.getNumSamples();
    const int points = (frames + kHop - 1) / kHop;
    const auto meterChannel = [&] (PreciseTruePeakMeter& meter, int channel)
    {
        for (int start = 0; start < frames; start += 512)
            meter.processChannel (channel, programme.getReadPointer (channel, start), std::min (512, frames - start));
    };
    PreciseTruePeakMeter alone, together;
    for (auto* meter : {&alone, &together})
    {
        meter->prepare (2);
        meter->setHops (kHop, points);
    }
    meterChannel (alone, 0);
    meterChannel (alone, 1);
    std::thread left ([&] { meterChannel (together, 0); });
    meterChannel (together, 1);
    left.join();
    alone.flush();
    together.flush();
    EXPECT_EQ (together.getHopPeaksDb(), alone.getHopPeaksDb());
}
