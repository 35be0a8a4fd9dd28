#include "ToneAnalyzer.h"

#include "core/AddressSpaceHeadroom.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
namespace
{
/** Address space a transform's planning takes at most (the longest, at
    192 kHz, is 65536 points), bytes. */
constexpr size_t kPlanHeadroomBytes = size_t{16} << 20;

/** 10 log10(power), the loudness formula's offset aside. */
double powerDb (double power)
{
    return power > 0.0 ? 10.0 * std::log10 (power) : -300.0;
}

/** The sum of n values in double, in four running sums, so that the adds
    do not wait on one another. */
double sumOf (const float* values, int n) noexcept
{
    double sums[4] = {};
    int k = 0;
    for (; k + 4 <= n; k += 4)
        for (int j = 0; j < 4; ++j)
            sums[j] += static_cast<double> (values[k + j]);
    for (; k < n; ++k)
        sums[0] += static_cast<double> (values[k]);
    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

void splitMidSide (const float* __restrict left, const float* __restrict right, int n, float* __restrict mid,
                   float* __restrict side) noexcept
{
    for (int j = 0; j < n; ++j)
    {
        mid[j] = 0.5f * (left[j] + right[j]);
        side[j] = 0.5f * (left[j] - right[j]);
    }
}

/** The frame power at the absolute gate: loudness = 10 log10(power) - 0.691. */
double absoluteGatePower()
{
    return std::pow (10.0, (static_cast<double> (ToneAnalyzer::kAbsoluteGateLufs) + 0.691) / 10.0);
}
} // namespace

ToneAnalyzer::ToneAnalyzer() = default;
ToneAnalyzer::~ToneAnalyzer() = default;

int ToneAnalyzer::frameLengthFor (double sampleRate)
{
    int length = 256;
    while (sampleRate / length > kMaxBinSpacingHz)
        length *= 2;
    return length;
}

void ToneAnalyzer::prepare (double sampleRate, long long expectedFrames)
{
    // FFTW's planner ends the process when it cannot allocate: a shortage
    // must show as an allocation failure before it plans.
    AddressSpaceHeadroom::require (kPlanHeadroomBytes, "the tone's FFT plan");
    frameLength = frameLengthFor (sampleRate);
    const int bins = frameLength / 2;
    fft = std::make_unique<RealFft> (frameLength);

    // A periodic Hann window, its mean square taken into the power scale.
    window.resize (static_cast<size_t> (frameLength));
    double sumSquares = 0.0;
    for (int i = 0; i < frameLength; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / frameLength);
        window[static_cast<size_t> (i)] = static_cast<float> (w);
        sumSquares += w * w;
    }
    // Parseval: the one-sided bins' |X|^2, doubled, over N * sum(w^2) is the
    // frame's mean square.
    powerScale = 2.0 / (static_cast<double> (frameLength) * sumSquares);
    prepareBins (sampleRate);

    mid.assign (static_cast<size_t> (frameLength), 0.0f);
    side.assign (static_cast<size_t> (frameLength), 0.0f);
    midPowers.assign (static_cast<size_t> (bins + 1), 0.0f);
    sidePowers.assign (static_cast<size_t> (bins + 1), 0.0f);
    bothPowers.assign (static_cast<size_t> (bins + 1), 0.0f);
    filled = 0;
    frames.clear();
    frames.reserve (static_cast<size_t> (std::max (0LL, expectedFrames) / frameLength + 2));
}

void ToneAnalyzer::prepareBins (double sampleRate)
{
    const double spacing = sampleRate / frameLength;
    for (int b = 0; b < ToneBands::kCount; ++b)
    {
        auto& bins = bandBins[static_cast<size_t> (b)];
        bins = {};
        // Bin k covers (k - 1/2 .. k + 1/2) spacing; the band the edges' span.
        const double low = ToneBands::lowerEdgeHz (b) / spacing, high = ToneBands::upperEdgeHz (b) / spacing;
        const int first = std::max (1, static_cast<int> (std::floor (low + 0.5)));
        const int last = std::min (frameLength / 2, static_cast<int> (std::ceil (high - 0.5)));
        if (last < first)
            continue; // above half the rate
        const auto overlap = [low, high] (int k)
        { return static_cast<float> (std::min (high, k + 0.5) - std::max (low, k - 0.5)); };
        bins = {first, last, overlap (first), overlap (last)};
    }
}

float ToneAnalyzer::BandBins::sum (const float* power) const noexcept
{
    if (last < first)
        return 0.0f;
    if (last == first)
        return firstWeight * power[first];
    return static_cast<float> (firstWeight * power[first] + lastWeight * power[last]
                               + sumOf (power + first + 1, last - first - 1));
}

void ToneAnalyzer::process (const float* left, const float* right, int numSamples)
{
    for (int i = 0; i < numSamples;)
    {
        const int count = std::min (numSamples - i, frameLength - filled);
        splitMidSide (left + i, right + i, count, mid.data() + filled, side.data() + filled);
        filled += count;
        i += count;
        if (filled == frameLength)
            analyseFrame();
    }
}

float ToneAnalyzer::spectrumOf (const std::vector<float>& frame, std::vector<float>& power)
{
    juce::FloatVectorOperations::multiply (fft->timeData(), frame.data(), window.data(), frameLength);
    fft->forward();
    const auto scale = static_cast<float> (powerScale);
    const auto* bins = fft->bins();
    power[0] = 0.0f; // the offset is no part of the tone
    const int nyquist = frameLength / 2;
    for (int k = 1; k <= nyquist; ++k)
    {
        const float re = bins[k].real(), im = bins[k].imag();
        power[static_cast<size_t> (k)] = (re * re + im * im) * scale;
    }
    // The Nyquist bin has no mirror image to double it.
    power[static_cast<size_t> (nyquist)] *= 0.5f;
    return static_cast<float> (sumOf (power.data() + 1, nyquist));
}

void ToneAnalyzer::analyseFrame()
{
    FrameReading reading;
    reading.midPower = spectrumOf (mid, midPowers);
    reading.sidePower = spectrumOf (side, sidePowers);
    // Left and right together: L^2 + R^2 = 2 (M^2 + S^2).
    const int bins = frameLength / 2 + 1;
    juce::FloatVectorOperations::add (bothPowers.data(), midPowers.data(), sidePowers.data(), bins);
    juce::FloatVectorOperations::multiply (bothPowers.data(), 2.0f, bins);
    for (size_t b = 0; b < bandBins.size(); ++b)
    {
        reading.bandPower[b] = bandBins[b].sum (bothPowers.data());
        reading.sideBandPower[b] = 2.0f * bandBins[b].sum (sidePowers.data());
    }
    frames.push_back (reading);
    // Frames follow each other without overlap: over the hundreds of frames
    // of a song the window's weight on each sample averages out, at half the
    // work of overlapped frames.
    filled = 0;
}

ToneProfile ToneAnalyzer::finish (float integratedLufs)
{
    if (frameLength == 0)
        return {};
    if (filled > 0)
    {
        std::fill (mid.begin() + filled, mid.end(), 0.0f);
        std::fill (side.begin() + filled, side.end(), 0.0f);
        analyseFrame();
    }

    ToneProfile profile;
    if (! (integratedLufs > kAbsoluteGateLufs))
        return profile;

    const double absoluteGate = absoluteGatePower();
    double sum = 0.0;
    int count = 0;
    for (const auto& frame : frames)
        if (frame.totalPower() > absoluteGate)
        {
            sum += frame.totalPower();
            ++count;
        }
    if (count == 0)
        return profile;
    const double relativeGate = std::max (absoluteGate, sum / count * std::pow (10.0, kRelativeGateDb / 10.0));

    std::array<double, ToneBands::kCount> bandSums{}, sideBandSums{};
    double midSum = 0.0, sideSum = 0.0;
    int loud = 0;
    for (const auto& frame : frames)
        if (frame.totalPower() > relativeGate)
        {
            for (size_t b = 0; b < bandSums.size(); ++b)
            {
                bandSums[b] += frame.bandPower[b];
                sideBandSums[b] += frame.sideBandPower[b];
            }
            midSum += frame.midPower;
            sideSum += frame.sidePower;
            ++loud;
        }
    if (loud == 0)
        return profile;

    for (size_t b = 0; b < bandSums.size(); ++b)
    {
        profile.bandsDb[b] =
            std::max (ToneProfile::kBandFloorDb, static_cast<float> (powerDb (bandSums[b] / loud) - integratedLufs));
        profile.sideShare[b] = bandSums[b] > 0.0 ? static_cast<float> (sideBandSums[b] / bandSums[b]) : 0.0f;
    }
    profile.widthRatio = midSum > 0.0
                             ? static_cast<float> (std::min<double> (ToneProfile::kMaxWidthRatio, sideSum / midSum))
                         : sideSum > 0.0 ? ToneProfile::kMaxWidthRatio
                                         : 0.0f;
    profile.measurable = true;
    return profile;
}

ToneProfile ToneAnalyzer::analyze (const juce::AudioBuffer<float>& buffer, double sampleRate, float integratedLufs,
                                   const std::atomic<bool>* cancel, const ProgressFunction& progress)
{
    if (buffer.getNumSamples() == 0 || buffer.getNumChannels() == 0 || ! (sampleRate > 0.0))
        return {};
    ToneAnalyzer analyzer;
    analyzer.prepare (sampleRate, buffer.getNumSamples());
    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getReadPointer (std::min (buffer.getNumChannels(), 2) - 1);
    const int total = buffer.getNumSamples();
    for (int start = 0; start < total; start += kBlockFrames)
    {
        if (cancel != nullptr && cancel->load (std::memory_order_acquire))
            return {};
        const int count = std::min (kBlockFrames, total - start);
        analyzer.process (left + start, right + start, count);
        if (progress)
            progress (static_cast<float> (static_cast<double> (start + count) / total));
    }
    return analyzer.finish (integratedLufs);
}
} // namespace lathewise
