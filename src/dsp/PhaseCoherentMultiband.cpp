#include "PhaseCoherentMultiband.h"

#include "core/EngineLimits.h"

#include "core/Decibels.h"
#include "core/FrequencyLimit.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace lathewise
{
namespace
{
constexpr int kMinChunkSize = 16;
// The convolution head covers the whole kernel (kKernelTaps rounded up to a
// power of two), so each crossover runs as one partition at the block size: at
// 2048-frame blocks one 4096-point transform pair per block and channel instead
// of a 256-tap head plus eight 512-point tail transform pairs. Half the cost,
// the same response up to float rounding (tests hold it to a direct
// convolution); JUCE's FFT is its plain fallback here, so the number of
// transforms is what costs.
constexpr int kHeadSizeSamples = 1024;
constexpr double kAmountGlideSec = 0.04;

// Crossovers: the nominal frequency, capped at a fraction of the sample rate so
// the bands stay ordered and meaningful at 8 kHz (300, 1280 and 2880 Hz there).
constexpr std::array<double, 3> kCrossoverHz{300.0, 1400.0, 6500.0};
constexpr std::array<double, 3> kCrossoverMaxRatio{0.06, 0.16, 0.36};

// Envelope time constants in seconds, bands 0 (lows) to 3 (highs).
constexpr std::array<double, 4> kAttackSec{0.038, 0.028, 0.016, 0.008};
constexpr std::array<double, 4> kReleaseSec{0.24, 0.19, 0.135, 0.095};

constexpr float kThresholdDb = -18.0f;
constexpr float kKneeDb = 8.0f;
constexpr float kRatioPerAmount = 1.25f; // ratio = 1 + 1.25 x amount
constexpr float kBypassAmount = 1.0e-7f; // at or below: the output is the delayed input
constexpr float kEnvelopeFloorPower = 1.0e-12f;
constexpr float kSilentGainDb = -100.0f;

// Envelope power at which the knee starts (level = threshold - knee/2). Below
// it every band gain is exactly 1, so the logarithm is skipped.
const float kKneeStartPower = std::pow (10.0f, (kThresholdDb - 0.5f * kKneeDb) / 10.0f);

constexpr double kHalfPowerAmplitude = 0.7071067811865476;
constexpr int kBisectionSteps = 18;
constexpr double kBracketBins = 8.0; // the bisection bracket, in kernel-length bins around the cutoff

// One trial kernel at design frequency f (Hz): windowed sinc, taps stored as
// float, scaled to unity DC gain (sum in double, reciprocal in float).
void designKernel (PhaseCoherentMultiband::Kernel& kernel, double designHz, double sampleRate)
{
    constexpr int centre = PhaseCoherentMultiband::kLatencySamples;
    constexpr double last = PhaseCoherentMultiband::kKernelTaps - 1;
    const double pi = juce::MathConstants<double>::pi;
    const double nu = std::clamp (designHz / sampleRate, 0.0001, 0.499);

    double sum = 0.0;
    for (int n = 0; n < PhaseCoherentMultiband::kKernelTaps; ++n)
    {
        const int m = n - centre;
        const double sinc = m == 0 ? 2.0 * nu : std::sin (2.0 * pi * nu * m) / (pi * m);
        const double window = 0.42 - 0.5 * std::cos (2.0 * pi * n / last) + 0.08 * std::cos (4.0 * pi * n / last);
        kernel[(size_t)n] = static_cast<float> (sinc * window);
        sum += static_cast<double> (kernel[(size_t)n]);
    }

    const float scale = 1.0f / static_cast<float> (sum);
    for (auto& tap : kernel)
        tap *= scale;
}

std::complex<double> kernelResponse (const PhaseCoherentMultiband::Kernel& kernel, double frequencyHz,
                                     double sampleRate)
{
    const double w = 2.0 * juce::MathConstants<double>::pi * frequencyHz / sampleRate;
    std::complex<double> sum{0.0, 0.0};
    for (int n = 0; n < PhaseCoherentMultiband::kKernelTaps; ++n)
        sum += static_cast<double> (kernel[(size_t)n]) * std::polar (1.0, -w * n);
    return sum;
}
} // namespace

static_assert (kHeadSizeSamples >= PhaseCoherentMultiband::kKernelTaps);

PhaseCoherentMultiband::PhaseCoherentMultiband()
    : engines{juce::dsp::Convolution{juce::dsp::Convolution::NonUniform{kHeadSizeSamples}, loaderQueue},
              juce::dsp::Convolution{juce::dsp::Convolution::NonUniform{kHeadSizeSamples}, loaderQueue},
              juce::dsp::Convolution{juce::dsp::Convolution::NonUniform{kHeadSizeSamples}, loaderQueue}}
{
}

void PhaseCoherentMultiband::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = std::max (newSampleRate, EngineLimits::kMinSampleRateHz);
    chunkSize = std::max (maximumBlockSize, kMinChunkSize);

    for (size_t i = 0; i < kernels.size(); ++i)
    {
        crossoverHz[i] =
            limitDesignFrequency (std::min (kCrossoverMaxRatio[i] * sampleRate, kCrossoverHz[i]), sampleRate);
        buildLowPass (kernels[i], crossoverHz[i], sampleRate);
    }

    // With no message thread, the order matters. loadImpulseResponse only
    // queues the kernel for the loader thread; Convolution::prepare first runs
    // everything queued, synchronously, and then builds and installs the engine
    // for these settings. So the kernel is in force from the very first sample.
    // Loading after prepare (or relying on reset) would swap it in later, with
    // a crossfade, at a sample nobody can predict. The kernel is given at the
    // processing rate, so JUCE neither resamples nor rescales it.
    const juce::dsp::ProcessSpec processSpec{sampleRate, static_cast<juce::uint32> (chunkSize), 2};
    for (size_t i = 0; i < engines.size(); ++i)
    {
        juce::AudioBuffer<float> impulse (1, kKernelTaps);
        impulse.copyFrom (0, 0, kernels[i].data(), kKernelTaps);
        engines[i].loadImpulseResponse (std::move (impulse), sampleRate, juce::dsp::Convolution::Stereo::no,
                                        juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        engines[i].prepare (processSpec);
        workBuffers[i].setSize (2, chunkSize);
    }

    for (size_t b = 0; b < envelopes.size(); ++b)
    {
        attackCoefficients[b] = static_cast<float> (std::exp (-1.0 / (kAttackSec[b] * sampleRate)));
        releaseCoefficients[b] = static_cast<float> (std::exp (-1.0 / (kReleaseSec[b] * sampleRate)));
    }

    smoothedAmount.setLengthFromTime (sampleRate, kAmountGlideSec);
    reset();
}

void PhaseCoherentMultiband::reset()
{
    for (auto& ring : dryRings)
        ring.fill (0.0f);
    dryWriteIndex = 0;
    envelopes.fill (0.0f);

    for (auto& engine : engines)
        engine.reset();
    for (auto& work : workBuffers)
        work.clear();

    smoothedAmount.setCurrentAndTarget (amount);
}

void PhaseCoherentMultiband::setAmount (float newAmount)
{
    amount = std::clamp (newAmount, 0.0f, 1.0f);
    smoothedAmount.setTarget (amount);
}

void PhaseCoherentMultiband::process (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    if (buffer.getNumChannels() < 1 || numSamples < 1 || chunkSize < 1)
        return;

    for (int start = 0; start < numSamples; start += chunkSize)
        processChunk (buffer, start, std::min (chunkSize, numSamples - start));
}

void PhaseCoherentMultiband::processChunk (juce::AudioBuffer<float>& buffer, int start, int count)
{
    const bool stereo = buffer.getNumChannels() >= 2;

    // The three low-passed copies of the chunk, each delayed by the kernels' 256
    // samples; a bypass that lasts the whole render never reads them.
    const bool bandsUnused =
        skipResting && ! smoothedAmount.isSmoothing() && smoothedAmount.getCurrentValue() <= kBypassAmount;
    for (size_t i = 0; i < engines.size() && ! bandsUnused; ++i)
    {
        auto& work = workBuffers[i];
        work.copyFrom (0, 0, buffer, 0, start, count);
        if (stereo)
            work.copyFrom (1, 0, buffer, 1, start, count);
        else
            work.clear (1, 0, count);

        juce::dsp::AudioBlock<float> block (work);
        auto chunk = block.getSubBlock (0, static_cast<size_t> (count));
        engines[i].process (juce::dsp::ProcessContextReplacing<float> (chunk));
    }

    float* io[2] = {buffer.getWritePointer (0, start), stereo ? buffer.getWritePointer (1, start) : nullptr};
    const float* low[3][2];
    for (size_t i = 0; i < engines.size(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            low[i][ch] = workBuffers[i].getReadPointer (ch);

    const int numChannels = stereo ? 2 : 1;
    std::array<float, kNumBands> gains{};

    for (int j = 0; j < count; ++j)
    {
        const float smoothed = smoothedAmount.getNextValue();

        // Dry path: the input 256 samples ago, aligned with the kernels' delay.
        const int readIndex =
            dryWriteIndex < kLatencySamples ? dryWriteIndex + kLatencySamples + 1 : dryWriteIndex - kLatencySamples;
        float delayed[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            dryRings[(size_t)ch][(size_t)dryWriteIndex] = ch < numChannels ? io[ch][j] : 0.0f;
            delayed[ch] = dryRings[(size_t)ch][(size_t)readIndex];
        }
        if (++dryWriteIndex == kDryRingLength)
            dryWriteIndex = 0;

        // Full-band detector on the delayed input, not on the bands.
        const float power =
            stereo ? std::max (delayed[0] * delayed[0], delayed[1] * delayed[1]) : delayed[0] * delayed[0];
        // The one-pole of EnvelopeFollower, four of them on one detector, in
        // its retention form (y = x + k (y - x), k = exp(-1 / (t fs))); the
        // follower steps by the complement, which rounds differently, so this
        // form keeps every multiband render as it was.
        for (size_t b = 0; b < envelopes.size(); ++b)
        {
            const float k = power > envelopes[b] ? attackCoefficients[b] : releaseCoefficients[b];
            envelopes[b] = power + k * (envelopes[b] - power);
        }

        if (smoothed <= kBypassAmount)
        {
            for (int ch = 0; ch < numChannels; ++ch)
                io[ch][j] = delayed[ch];
            continue;
        }

        const float ratio = std::max (1.0f + kRatioPerAmount * smoothed, 1.0f);
        for (size_t b = 0; b < gains.size(); ++b)
            gains[b] = bandGain (envelopes[b], ratio);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float l1 = low[0][ch][j];
            const float l2 = low[1][ch][j];
            const float l3 = low[2][ch][j];
            const float band0 = l1;
            const float band1 = l2 - l1;
            const float band2 = l3 - l2;
            const float band3 = delayed[ch] - l3;
            io[ch][j] = ((gains[0] * band0 + gains[1] * band1) + gains[2] * band2) + gains[3] * band3;
        }
    }
}

float PhaseCoherentMultiband::bandGain (float envelopePower, float ratio) const noexcept
{
    if (envelopePower <= kKneeStartPower)
        return 1.0f;

    const float levelDb = 10.0f * std::log10 (std::max (envelopePower, kEnvelopeFloorPower));
    const float gainDb = compressionGainDb (levelDb, kThresholdDb, ratio, kKneeDb);
    return gainDb <= kSilentGainDb ? 0.0f : Decibels::toGain (gainDb);
}

float PhaseCoherentMultiband::compressionGainDb (float levelDb, float thresholdDb, float ratio, float kneeDb)
{
    const float over = levelDb - thresholdDb;
    const float halfKnee = 0.5f * kneeDb;
    if (over <= -halfKnee)
        return 0.0f;

    const float slope = 1.0f - 1.0f / std::max (ratio, 1.0f);
    if (over >= halfKnee)
        return -slope * over;

    const float intoKnee = over + halfKnee;
    return -slope * intoKnee * intoKnee / (2.0f * kneeDb);
}

void PhaseCoherentMultiband::buildLowPass (Kernel& kernel, double cutoffHz, double rate)
{
    const double bracketHz = kBracketBins * rate / kKernelTaps;
    double lo = std::max (cutoffHz - bracketHz, 1.0);
    double hi = limitDesignFrequency (cutoffHz + bracketHz, rate);

    for (int step = 0; step < kBisectionSteps; ++step)
    {
        const double mid = 0.5 * (lo + hi);
        designKernel (kernel, mid, rate);
        if (std::abs (kernelResponse (kernel, cutoffHz, rate)) < kHalfPowerAmplitude)
            lo = mid;
        else
            hi = mid;
    }

    designKernel (kernel, 0.5 * (lo + hi), rate);
}

double PhaseCoherentMultiband::getCrossoverFrequencyHz (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, kNumCrossovers) ? crossoverHz[(size_t)index] : 0.0;
}

float PhaseCoherentMultiband::getCrossoverMagnitudeDb (int index, double frequencyHz) const
{
    constexpr double floorDb = -160.0;
    if (! juce::isPositiveAndBelow (index, kNumCrossovers))
        return static_cast<float> (floorDb);

    const double magnitude = std::abs (kernelResponse (kernels[(size_t)index], frequencyHz, sampleRate));
    return static_cast<float> (Decibels::fromGainFloored (magnitude, floorDb));
}

float PhaseCoherentMultiband::getBandReconstructionResidualDb (double frequencyHz) const
{
    constexpr double floorDb = -300.0;
    const auto h1 = kernelResponse (kernels[0], frequencyHz, sampleRate);
    const auto h2 = kernelResponse (kernels[1], frequencyHz, sampleRate);
    const auto h3 = kernelResponse (kernels[2], frequencyHz, sampleRate);
    const auto delay =
        std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * frequencyHz * kLatencySamples / sampleRate);
    const double residual = std::abs (h1 + (h2 - h1) + (h3 - h2) + (delay - h3) - delay);
    return static_cast<float> (Decibels::fromGainFloored (residual, floorDb));
}

int PhaseCoherentMultiband::getLoadedKernelLength (int index) const
{
    return juce::isPositiveAndBelow (index, kNumCrossovers) ? engines[(size_t)index].getCurrentIRSize() : 0;
}
} // namespace lathewise
