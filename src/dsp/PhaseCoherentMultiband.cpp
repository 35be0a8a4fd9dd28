#include "PhaseCoherentMultiband.h"

#include "core/EngineLimits.h"

#include "core/Decibels.h"
#include "core/FrequencyLimit.h"
#include "core/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace lathewise
{
namespace
{
constexpr int kMinChunkSize = 16;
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

/** The soft-knee law past the threshold by overDb, for the slope
    1 - 1 / ratio: compressionGainDb's arithmetic, inlined into the band loop. */
inline float kneeGainDb (float overDb, float halfKneeDb, float kneeDb, float slope) noexcept
{
    if (overDb <= -halfKneeDb)
        return 0.0f;
    if (overDb >= halfKneeDb)
        return -slope * overDb;
    const float intoKnee = overDb + halfKneeDb;
    return -slope * intoKnee * intoKnee / (2.0f * kneeDb);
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

    // At 2048-frame chunks one 2560-point transform per chunk and channel,
    // and one inverse per crossover.
    crossovers.prepare ({kernels[0].data(), kernels[1].data(), kernels[2].data()}, kNumCrossovers, kKernelTaps,
                        chunkSize);
    for (auto& work : workBuffers)
        work.setSize (2, chunkSize);
    const auto chunkFrames = static_cast<size_t> (chunkSize);
    chunkAmounts.assign (chunkFrames, 0.0f);
    for (auto& delayed : chunkDelayed)
        delayed.assign (chunkFrames, 0.0f);
    chunkEnvelopes.assign (kNumBands * chunkFrames, 0.0f);
    chunkLevels.assign (kNumBands * chunkFrames, 0.0f);
    chunkGains.assign (kNumBands * chunkFrames, 1.0f);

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

    crossovers.reset();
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
    if (! bandsUnused)
        for (int ch = 0; ch < 2; ++ch)
        {
            float* lows[kNumCrossovers] = {workBuffers[0].getWritePointer (ch), workBuffers[1].getWritePointer (ch),
                                           workBuffers[2].getWritePointer (ch)};
            if (ch == 0 || stereo)
                crossovers.process (ch, buffer.getReadPointer (ch, start), count, lows);
            else
                for (auto* low : lows)
                    std::fill_n (low, count, 0.0f);
        }

    float* io[2] = {buffer.getWritePointer (0, start), stereo ? buffer.getWritePointer (1, start) : nullptr};
    const float* low[3][2];
    for (size_t i = 0; i < workBuffers.size(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            low[i][ch] = workBuffers[i].getReadPointer (ch);

    const int numChannels = stereo ? 2 : 1;
    if (followEnvelopes (io, numChannels, stereo, count))
        computeBandGains (count);

    for (int j = 0; j < count; ++j)
    {
        if (chunkAmounts[(size_t)j] <= kBypassAmount)
        {
            for (int ch = 0; ch < numChannels; ++ch)
                io[ch][j] = chunkDelayed[(size_t)ch][(size_t)j];
            continue;
        }
        const float* gains = chunkGains.data() + kNumBands * j;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float l1 = low[0][ch][j];
            const float l2 = low[1][ch][j];
            const float l3 = low[2][ch][j];
            const float band0 = l1;
            const float band1 = l2 - l1;
            const float band2 = l3 - l2;
            const float band3 = chunkDelayed[(size_t)ch][(size_t)j] - l3;
            io[ch][j] = ((gains[0] * band0 + gains[1] * band1) + gains[2] * band2) + gains[3] * band3;
        }
    }
}

bool PhaseCoherentMultiband::followEnvelopes (const float* const* io, int numChannels, bool stereo, int count) noexcept
{
    bool anyActive = false;
    for (int j = 0; j < count; ++j)
    {
        const float smoothed = smoothedAmount.getNextValue();
        chunkAmounts[(size_t)j] = smoothed;
        anyActive = anyActive || smoothed > kBypassAmount;

        // Dry path: the input 256 samples ago, aligned with the kernels' delay.
        const int readIndex =
            dryWriteIndex < kLatencySamples ? dryWriteIndex + kLatencySamples + 1 : dryWriteIndex - kLatencySamples;
        float delayed[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            dryRings[(size_t)ch][(size_t)dryWriteIndex] = ch < numChannels ? io[ch][j] : 0.0f;
            delayed[ch] = dryRings[(size_t)ch][(size_t)readIndex];
            chunkDelayed[(size_t)ch][(size_t)j] = delayed[ch];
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
            chunkEnvelopes[kNumBands * (size_t)j + b] = envelopes[b];
        }
    }
    return anyActive;
}

// Each gain is that of the soft-knee law for the band's envelope level: 1 up
// to the knee's start (no logarithm is needed to know it), 0 once the law asks
// for -100 dB or less.
void PhaseCoherentMultiband::computeBandGains (int count) noexcept
{
    const int values = kNumBands * count;
    VectorMath::powersToDecibels (chunkEnvelopes.data(), chunkLevels.data(), values, kEnvelopeFloorPower);
    constexpr float halfKnee = 0.5f * kKneeDb;
    for (int j = 0; j < count; ++j)
    {
        const float ratio = std::max (1.0f + kRatioPerAmount * chunkAmounts[(size_t)j], 1.0f);
        const float slope = 1.0f - 1.0f / std::max (ratio, 1.0f);
        for (int b = 0; b < kNumBands; ++b)
        {
            const auto at = static_cast<size_t> (kNumBands * j + b);
            chunkLevels[at] = kneeGainDb (chunkLevels[at] - kThresholdDb, halfKnee, kKneeDb, slope);
        }
    }
    VectorMath::decibelsToGains (chunkLevels.data(), chunkGains.data(), values);
    for (int at = 0; at < values; ++at)
    {
        if (chunkEnvelopes[(size_t)at] <= kKneeStartPower)
            chunkGains[(size_t)at] = 1.0f;
        else if (chunkLevels[(size_t)at] <= kSilentGainDb)
            chunkGains[(size_t)at] = 0.0f;
    }
}

float PhaseCoherentMultiband::compressionGainDb (float levelDb, float thresholdDb, float ratio, float kneeDb)
{
    return kneeGainDb (levelDb - thresholdDb, 0.5f * kneeDb, kneeDb, 1.0f - 1.0f / std::max (ratio, 1.0f));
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
    return juce::isPositiveAndBelow (index, kNumCrossovers) && crossovers.getFftSize() > 0 ? kKernelTaps : 0;
}
} // namespace lathewise
