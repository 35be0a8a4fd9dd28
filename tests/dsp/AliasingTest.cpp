// How much a full-scale sine sweep through each nonlinear stage, at its
// strongest setting, folds back into the audible band, at 48 kHz and at the
// higher rates. The saturating curves run at the song's rate at every rate,
// anti-aliased by their antiderivative; the limiter's detection interpolates
// to 176.4 or 192 kHz (4x at 48 kHz, 2x at 96 kHz, 1x at 192 kHz). At a higher
// rate a stage must fold no more into 20 Hz to 20 kHz than it does at 48 kHz.
//
// The sweep is stepped: every tone lies on a bin of the analysis (a whole
// number of cycles in the window, an odd number, so that no alias of a low
// harmonic can fall on a harmonic's bin), and each tone's steady output is
// transformed whole, without a window, by FFTW. Its harmonics then sit exactly
// on multiples of the tone's bin, and every other bin of the audible band holds
// what was folded back (and the float rounding, far below it).
#include "dsp/AnalogLifeSaturator.h"
#include "dsp/Exciter.h"
#include "dsp/FinalClipper.h"
#include "dsp/TruePeakLimiter.h"
#include "dsp/WarmthSaturator.h"

#include "BlockProcessing.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

using namespace lathewise;

namespace
{
/** The analysis bin at every rate: 32768 points at 48 kHz. */
constexpr double kBinHz = 48000.0 / 32768.0;
constexpr double kAudibleLowHz = 20.0;
constexpr double kAudibleHighHz = 20000.0;
constexpr double kLowestToneHz = 50.0;
constexpr double kHighestToneHz = 20000.0;
constexpr int kTones = 19;
/** Long enough for every filter, DC blocker and the limiter's release to
    settle into the tone's steady state. */
constexpr double kSettleSec = 1.0;
constexpr int kBlock = 512;

using Process = std::function<void (juce::AudioBuffer<float>&)>;

/** A stage set up at its strongest, as a process call on blocks. */
struct Stage
{
    std::string name;
    std::function<Process (double rate)> make;
};

template <typename Owned> Process processOf (std::shared_ptr<Owned> stage)
{
    return [stage] (juce::AudioBuffer<float>& block) { stage->process (block); };
}

template <typename Saturator> Process saturatorAt (double rate)
{
    auto stage = std::make_shared<Saturator>();
    stage->setAmount (1.0f);
    stage->prepare (rate);
    return processOf (stage);
}

Process exciterAt (double rate, Exciter::Band band)
{
    auto stage = std::make_shared<Exciter>();
    stage->setAmount (1.0f);
    stage->prepare (rate, band);
    return processOf (stage);
}

Process finalCharacterAt (double rate, FinalCharacter mode)
{
    auto stage = std::make_shared<FinalClipper>();
    stage->setSkipResting (true); // the resting mode's path alone: the same output, sooner
    stage->setMode (mode);
    stage->setDriveDb (FinalClipper::kMaxDriveDb);
    stage->prepare (rate);
    return processOf (stage);
}

Process limiterAt (double rate)
{
    auto stage = std::make_shared<TruePeakLimiter>();
    stage->setCeilingDbTP (-12.0f);
    stage->setEnabled (true);
    stage->prepare (rate, 2, kBlock);
    return processOf (stage);
}

/** Odd whole numbers of bins, log-spaced over the sweep. */
std::vector<int> toneBins()
{
    std::vector<int> bins;
    for (int t = 0; t < kTones; ++t)
    {
        const double hz = kLowestToneHz * std::pow (kHighestToneHz / kLowestToneHz, t / (kTones - 1.0));
        bins.push_back (2 * static_cast<int> (std::lround ((hz / kBinHz - 1.0) / 2.0)) + 1);
    }
    return bins;
}

/** The power of every bin of the window's transform, relative to that of a
    full-scale sine on a bin. */
std::vector<double> binPowers (const float* samples, int n)
{
    std::vector<double> input (samples, samples + n);
    std::vector<fftw_complex> spectrum (static_cast<size_t> (n / 2 + 1));
    auto* plan = fftw_plan_dft_r2c_1d (n, input.data(), spectrum.data(), FFTW_ESTIMATE);
    fftw_execute (plan);
    fftw_destroy_plan (plan);
    const double fullScale = (n / 2.0) * (n / 2.0);
    std::vector<double> powers (spectrum.size());
    for (size_t b = 0; b < spectrum.size(); ++b)
        powers[b] = (spectrum[b][0] * spectrum[b][0] + spectrum[b][1] * spectrum[b][1]) / fullScale;
    return powers;
}

/** What one tone's steady output holds in the audible band off its harmonics'
    bins, relative to a full-scale sine. */
double foldedBack (const Stage& stage, double rate, int toneBin)
{
    const int window = static_cast<int> (std::lround (rate / kBinHz));
    const int settle = static_cast<int> (kSettleSec * rate);
    juce::AudioBuffer<float> buffer (2, settle + window);
    const double w = 2.0 * std::numbers::pi * toneBin / window;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto x = static_cast<float> (std::sin (w * i));
        buffer.setSample (0, i, x);
        buffer.setSample (1, i, x);
    }
    auto process = stage.make (rate);
    for (int start = 0; start < buffer.getNumSamples(); start += kBlock)
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start,
                                        std::min (kBlock, buffer.getNumSamples() - start));
        process (block);
    }

    const auto powers = binPowers (buffer.getReadPointer (0, settle), window);
    double folded = 0.0;
    const auto first = static_cast<size_t> (std::ceil (kAudibleLowHz / kBinHz));
    const auto last = static_cast<size_t> (std::floor (kAudibleHighHz / kBinHz));
    for (size_t b = first; b <= last && b < powers.size(); ++b)
        if (b % static_cast<size_t> (toneBin) != 0)
            folded += powers[b];
    return folded;
}

/** The whole sweep's folded-back energy, in dB relative to one full-scale tone. */
double sweepAliasingDb (const Stage& stage, double rate)
{
    double total = 0.0;
    for (int bin : toneBins())
        total += foldedBack (stage, rate, bin);
    return 10.0 * std::log10 (std::max (total, 1e-30));
}
} // namespace

TEST (Aliasing, NoStageFoldsMoreIntoTheAudibleBandAtHigherRatesThanAt48kHz)
{
    const Stage stages[] = {
        {"warmth saturator, amount 1", saturatorAt<WarmthSaturator>},
        {"analog-life saturator, amount 1", saturatorAt<AnalogLifeSaturator>},
        {"warm exciter, amount 1", [] (double rate) { return exciterAt (rate, Exciter::Band::warm); }},
        {"air exciter, amount 1", [] (double rate) { return exciterAt (rate, Exciter::Band::air); }},
        {"final character AnalogConsole, +18 dB",
         [] (double rate) { return finalCharacterAt (rate, FinalCharacter::AnalogConsole); }},
        {"final character WarmTube, +18 dB",
         [] (double rate) { return finalCharacterAt (rate, FinalCharacter::WarmTube); }},
        {"final character MagneticTape, +18 dB",
         [] (double rate) { return finalCharacterAt (rate, FinalCharacter::MagneticTape); }},
        {"final character SoftClip, +18 dB",
         [] (double rate) { return finalCharacterAt (rate, FinalCharacter::SoftClip); }},
        {"true-peak limiter, -12 dBTP", limiterAt},
    };
    for (const auto& stage : stages)
    {
        const double at48 = sweepAliasingDb (stage, 48000.0);
        const double at96 = sweepAliasingDb (stage, 96000.0);
        const double at192 = sweepAliasingDb (stage, 192000.0);
        EXPECT_LE (at96, at48) << stage.name;
        EXPECT_LE (at192, at48) << stage.name;
        RecordProperty (stage.name,
                        std::to_string (at48) + " / " + std::to_string (at96) + " / " + std::to_string (at192) + " dB");
        std::printf ("%s: folded into 20 Hz - 20 kHz over the sweep %.1f dB at 48 kHz, %.1f dB at 96 kHz, "
                     "%.1f dB at 192 kHz (re one full-scale tone)\n",
                     stage.name.c_str(), at48, at96, at192);
    }
}
