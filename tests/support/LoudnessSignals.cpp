#include "LoudnessSignals.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace lathewise::test
{
namespace
{
constexpr double kTwoPi = 2.0 * std::numbers::pi;

int framesFor (double seconds, double sampleRate)
{
    return static_cast<int> (std::lround (seconds * sampleRate));
}
} // namespace

juce::AudioBuffer<float> makeToneSequence (const std::vector<ToneSegment>& segments, double sampleRate,
                                           double frequencyHz)
{
    int total = 0;
    for (const auto& s : segments)
        total += framesFor (s.seconds, sampleRate);

    juce::AudioBuffer<float> buffer (2, total);
    int n = 0;
    for (const auto& s : segments)
    {
        const double amplitude = std::pow (10.0, s.peakDb / 20.0);
        const int end = n + framesFor (s.seconds, sampleRate);
        for (; n < end; ++n)
        {
            const auto v = static_cast<float> (amplitude * std::sin (kTwoPi * frequencyHz * n / sampleRate));
            buffer.setSample (0, n, v);
            buffer.setSample (1, n, v);
        }
    }
    return buffer;
}

juce::AudioBuffer<float> makeFadedSine (double sampleRate, double seconds, double frequencyHz, double peak,
                                        double phaseRad, double fadeSec)
{
    const int total = framesFor (seconds, sampleRate);
    const int fade = framesFor (fadeSec, sampleRate);
    juce::AudioBuffer<float> buffer (2, total);
    for (int n = 0; n < total; ++n)
    {
        double gain = 1.0;
        const int edge = std::min (n, total - 1 - n);
        if (edge < fade)
            gain = 0.5 - 0.5 * std::cos (std::numbers::pi * edge / fade);
        const auto v = static_cast<float> (gain * peak * std::sin (kTwoPi * frequencyHz * n / sampleRate + phaseRad));
        buffer.setSample (0, n, v);
        buffer.setSample (1, n, v);
    }
    return buffer;
}

juce::AudioBuffer<float> makeNoiseBurstProgramme (double sampleRate, double seconds, std::uint32_t seed)
{
    const int total = framesFor (seconds, sampleRate);
    juce::AudioBuffer<float> buffer (2, total);
    buffer.clear();
    juce::Random random (static_cast<juce::int64> (seed));

    // Programme-like spectrum: white noise through a 4th-order Butterworth
    // low-pass at a fifth of the rate (two sections), keeping the content clear
    // of the region near half the rate that no 4x interpolator resolves well.
    struct Section
    {
        double b0, b1, b2, a1, a2, z1 = 0.0, z2 = 0.0;
        double process (double x)
        {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };
    const double k = std::tan (std::numbers::pi * 0.2);
    std::vector<Section> sections;
    for (int ch = 0; ch < 2; ++ch)
        for (double q : {0.5411961001461971, 1.3065629648763766})
        {
            const double norm = 1.0 / (1.0 + k / q + k * k);
            const double b0 = k * k * norm;
            sections.push_back ({b0, 2.0 * b0, b0, 2.0 * (k * k - 1.0) * norm, (1.0 - k / q + k * k) * norm});
        }

    // Bursts that cycle through a quiet (-30 dBFS, 6 to 8 s), a middle (-20, 3 to
    // 5 s), a loud (-10, 6 to 8 s) and a middle level again, each followed by 0.1
    // to 0.6 s of digital silence. Long quiet and loud bursts keep the loudness
    // range's percentiles inside a level rather than between two.
    struct Burst
    {
        double levelDb, minSec;
    };
    const Burst cycle[] = {{-30.0, 6.0}, {-20.0, 3.0}, {-10.0, 6.0}, {-20.0, 3.0}};
    int n = 0;
    for (size_t i = 0; n < total; ++i)
    {
        const auto& b = cycle[i % std::size (cycle)];
        const int burst = framesFor (b.minSec + 2.0 * random.nextDouble(), sampleRate);
        const double amplitude = std::pow (10.0, b.levelDb / 20.0);
        const int end = std::min (total, n + burst);
        for (; n < end; ++n)
            for (size_t ch = 0; ch < 2; ++ch)
            {
                const double white = 2.0 * random.nextDouble() - 1.0;
                const double shaped = sections[2 * ch + 1].process (sections[2 * ch].process (white));
                buffer.setSample (static_cast<int> (ch), n, static_cast<float> (amplitude * shaped));
            }
        n += framesFor (0.1 + 0.5 * random.nextDouble(), sampleRate);
    }
    return buffer;
}

juce::AudioBuffer<float> makeDynamicProgramme (double sampleRate, double seconds, std::uint32_t seed)
{
    const int total = framesFor (seconds, sampleRate);
    juce::AudioBuffer<float> buffer (2, total);
    juce::Random random (static_cast<juce::int64> (seed));

    // A song's shape, repeated: a quiet verse (7 s at -30 dBFS), a 5 s build-up,
    // a loud chorus (7 s at -12 dBFS) and a 3 s fall. The held levels make the
    // loudness range's percentiles land inside a section rather than on a slope.
    constexpr double kQuietDb = -30.0, kLoudDb = -12.0;
    constexpr double kVerseSec = 7.0, kBuildSec = 5.0, kChorusSec = 7.0, kFallSec = 3.0;
    constexpr double kCycleSec = kVerseSec + kBuildSec + kChorusSec + kFallSec;
    const auto levelDbAt = [&] (double t)
    {
        const double c = std::fmod (t, kCycleSec);
        if (c < kVerseSec)
            return kQuietDb;
        if (c < kVerseSec + kBuildSec)
            return kQuietDb + (kLoudDb - kQuietDb) * (c - kVerseSec) / kBuildSec;
        if (c < kVerseSec + kBuildSec + kChorusSec)
            return kLoudDb;
        return kLoudDb + (kQuietDb - kLoudDb) * (c - kVerseSec - kBuildSec - kChorusSec) / kFallSec;
    };

    const double partialsHz[] = {55.0, 220.0, 660.0, 1870.0, 5200.0};
    double phases[std::size (partialsHz)];
    for (auto& phase : phases)
        phase = kTwoPi * random.nextDouble();
    double noiseState[2] = {0.0, 0.0};
    for (int n = 0; n < total; ++n)
    {
        const double t = n / sampleRate;
        const double envelope = std::pow (10.0, levelDbAt (t) / 20.0);
        for (int ch = 0; ch < 2; ++ch)
        {
            double v = 0.0;
            for (size_t p = 0; p < std::size (partialsHz); ++p)
                v += std::sin (kTwoPi * partialsHz[p] * (1.0 + 0.002 * ch) * t + phases[p])
                     / (1.0 + static_cast<double> (p));
            // Gently low-passed noise, independent per channel.
            noiseState[ch] = 0.7 * noiseState[ch] + 0.3 * (2.0 * random.nextDouble() - 1.0);
            v = 0.35 * v + 0.6 * noiseState[ch];
            buffer.setSample (ch, n, static_cast<float> (envelope * v));
        }
    }
    return buffer;
}
} // namespace lathewise::test
