#include "ParallelSaturator.h"

#include "core/FrequencyLimit.h"

namespace lathewise
{
void ParallelSaturator::prepare (double sampleRate, juce::dsp::StateVariableTPTFilterType filterType, double cutoffHz,
                                 bool blockDc)
{
    blockResidueDc = blockDc;
    const juce::dsp::ProcessSpec processSpec{sampleRate, static_cast<juce::uint32> (kFilterBlockSize), 1};
    for (auto& f : filters)
    {
        f.setType (filterType);
        f.prepare (processSpec);
        f.setCutoffFrequency (static_cast<float> (limitDesignFrequency (cutoffHz, sampleRate)));
    }

    amountRamp.setLengthFromTime (sampleRate, kAmountRampSec);
    amountRamp.setCurrentAndTarget (amount);
    reset();
}

void ParallelSaturator::reset()
{
    for (auto& f : filters)
        f.reset();
    for (auto& curve : curves)
        curve.reset();
    for (auto& blocker : residueBlockers)
        blocker.reset();
}

// n must not exceed kChunk, the size of dry; process cuts the buffer to ensure this, so 600
// samples arrive as 256, 256 and 88.
void ParallelSaturator::curveResidues (size_t ch, const float* inputs, float* residues, int n, const float* drives,
                                       float bias, bool steady) noexcept
{
    auto& curve = curves[ch];
    std::array<float, kChunk> dry;
    curve.halfSampleDelayed (inputs, dry.data(), n);
    // Steady means every drive equals drives[0], so one value serves the block; during a glide
    // each sample needs its own.
    if (steady)
        curve.processBlock (inputs, residues, n, drives[0], bias);
    else
        for (int i = 0; i < n; ++i)
            residues[i] = curve.process (inputs[i], drives[i], bias);
    for (int i = 0; i < n; ++i)
        residues[i] = residues[i] - dry[(size_t)i];
}

void ParallelSaturator::setAmount (float newAmount) noexcept
{
    amount = std::clamp (newAmount, 0.0f, 1.0f);
    // Only the target moves here; process advances the ramp and derives drive and mix from the
    // same value, so they glide together.
    amountRamp.setTarget (amount);
}
} // namespace lathewise
