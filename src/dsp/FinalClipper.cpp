#include "FinalClipper.h"

#include "core/Decibels.h"
#include "core/FrequencyLimit.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
namespace
{
constexpr int kCleanSafe = static_cast<int> (FinalCharacter::CleanSafe);
constexpr int kMagneticTape = static_cast<int> (FinalCharacter::MagneticTape);
constexpr int kLastMode = static_cast<int> (FinalCharacter::SoftClip);
// Floor for the sum that process() divides by, so the division stays finite.
constexpr float kMinWeightSum = 1.0e-6f;
} // namespace

FinalClipper::FinalClipper()
{
    for (auto& filter : tapeLowPass)
        filter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    for (auto& filter : tapeBandPass)
        filter.setType (juce::dsp::StateVariableTPTFilterType::bandpass);
}

int FinalClipper::clampMode (int mode) noexcept
{
    // The result indexes the weights, curves, shapers and DC blockers, so an enum value cast from
    // an outside integer must not get past this point.
    return std::clamp (mode, kCleanSafe, kLastMode);
}

void FinalClipper::prepare (double sampleRate)
{
    const juce::dsp::ProcessSpec processSpec{sampleRate, static_cast<juce::uint32> (kFilterBlockSize), 1};
    // 14 kHz is above half of a 28 kHz or lower rate.
    const auto lowPassHz = static_cast<float> (limitDesignFrequency (kTapeLowPassHz, sampleRate));
    const auto bandPassHz = static_cast<float> (limitDesignFrequency (kTapeBandPassHz, sampleRate));

    for (auto& filter : tapeLowPass)
    {
        filter.prepare (processSpec);
        filter.setCutoffFrequency (lowPassHz);
    }
    for (auto& filter : tapeBandPass)
    {
        filter.prepare (processSpec);
        filter.setCutoffFrequency (bandPassHz);
        filter.setResonance (kTapeBandPassResonance);
    }

    driveRamp.setLengthFromTime (sampleRate, kDriveRampSec);
    driveRamp.setCurrentAndTarget (driveGain);

    // A provisional choice: with primed cleared below, the first process() reads the request
    // again, so a setMode() in between takes effect without a fade.
    activeMode = clampMode (requestedMode.load (std::memory_order_acquire));
    for (auto& weight : modeWeights)
        weight.setLengthFromTime (sampleRate, kModeFadeSec);
    settleWeightsOnActiveMode();
    primed = false;

    for (auto& filter : tapeLowPass)
        filter.reset();
    for (auto& filter : tapeBandPass)
        filter.reset();
    clearPathState();
}

void FinalClipper::reset()
{
    for (auto& filter : tapeLowPass)
        filter.reset();
    for (auto& filter : tapeBandPass)
        filter.reset();
    clearPathState();
    // Settles on the mode already in use, not on the requested one. A request still pending fades
    // in at the next process().
    settleWeightsOnActiveMode();
}

void FinalClipper::settleWeightsOnActiveMode() noexcept
{
    // Ends any fade at once, with one weight at 1 and the others at 0.
    for (int m = 0; m < kNumModes; ++m)
        modeWeights[(size_t)m].setCurrentAndTarget (m == activeMode ? 1.0f : 0.0f);
}

void FinalClipper::clearPathState() noexcept
{
    for (auto& channel : shapers)
        for (auto& shaper : channel)
            shaper.reset();
    for (auto& channel : dcBlockers)
        for (auto& blocker : channel)
            blocker = {};
}

bool FinalClipper::weightsRestOnActiveMode() const noexcept
{
    for (int m = 0; m < kNumModes; ++m)
    {
        const auto& weight = modeWeights[(size_t)m];
        // Both tests are needed: during a fade the target already matches the new mode while the
        // weight is still moving.
        if (weight.isSmoothing() || weight.getTargetValue() != (m == activeMode ? 1.0f : 0.0f))
            return false;
    }
    return true;
}

// With the weights resting on one mode the mix is norm = 1 / 1 times
// 1 * v[active] plus zero-weighted terms, which is v[active] itself. The path
// runs a chunk at a time so that the curve can take the chunk's logarithms
// together; the arithmetic per sample is shapeForMode's. The recursive filters
// take both channels in one loop, so that their two dependency chains overlap.
void FinalClipper::processActivePathOnly (std::array<float*, kMaxChannels>& channels, int numChannels, int numSamples)
{
    const int mode = activeMode;
    const auto& curve = kCurves[(size_t)mode];
    std::array<float, kPathChunk> drives;
    std::array<std::array<float, kPathChunk>, kMaxChannels> driven, dry, shaped;

    for (int start = 0; start < numSamples; start += kPathChunk)
    {
        const int count = std::min (kPathChunk, numSamples - start);
        for (int i = 0; i < count; ++i)
            drives[(size_t)i] = driveRamp.getNextValue();

        if (mode == kCleanSafe)
        {
            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < count; ++i)
                    channels[(size_t)c][start + i] = drives[(size_t)i] * channels[(size_t)c][start + i];
            continue;
        }

        drivePath (channels, numChannels, start, count, mode == kMagneticTape, drives.data(), driven);

        for (int c = 0; c < numChannels; ++c)
        {
            auto& shaper = shapers[(size_t)c][(size_t)mode];
            shaper.halfSampleDelayed (driven[(size_t)c].data(), dry[(size_t)c].data(), count);
            shaper.processBlock (driven[(size_t)c].data(), shaped[(size_t)c].data(), count, curve.drive, curve.bias);
        }

        // The DC blockers' memory in named copies, so that it stays in
        // registers while the two channels' recursions run side by side.
        auto leftBlocker = dcBlockers[0][(size_t)mode], rightBlocker = dcBlockers[1][(size_t)mode];
        const auto path = [&] (size_t c, int i)
        { return driven[c][(size_t)i] + (shaped[c][(size_t)i] - dry[c][(size_t)i]); };
        float* left = channels[0] + start;
        if (numChannels > 1)
        {
            float* right = channels[1] + start;
            for (int i = 0; i < count; ++i)
            {
                left[i] = leftBlocker.process (path (0, i));
                right[i] = rightBlocker.process (path (1, i));
            }
        }
        else
            for (int i = 0; i < count; ++i)
                left[i] = leftBlocker.process (path (0, i));
        dcBlockers[0][(size_t)mode] = leftBlocker;
        dcBlockers[1][(size_t)mode] = rightBlocker;
    }
}

// The driven input of count samples from start, through the tape colour
// first for MagneticTape; the filters' memory in named copies and both
// channels side by side, as in the DC blockers above.
void FinalClipper::drivePath (const std::array<float*, kMaxChannels>& channels, int numChannels, int start, int count,
                              bool tape, const float* drives,
                              std::array<std::array<float, kPathChunk>, kMaxChannels>& driven) noexcept
{
    if (! tape)
    {
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < count; ++i)
                driven[(size_t)c][(size_t)i] = channels[(size_t)c][start + i] * drives[i];
        return;
    }
    auto leftBand = tapeBandPass[0], rightBand = tapeBandPass[1];
    auto leftLow = tapeLowPass[0], rightLow = tapeLowPass[1];
    const float* left = channels[0] + start;
    if (numChannels > 1)
    {
        const float* right = channels[1] + start;
        for (int i = 0; i < count; ++i)
        {
            const auto l = leftLow.processSample (left[i] + kTapeLift * leftBand.processSample (left[i]));
            const auto r = rightLow.processSample (right[i] + kTapeLift * rightBand.processSample (right[i]));
            driven[0][(size_t)i] = l * drives[i];
            driven[1][(size_t)i] = r * drives[i];
        }
    }
    else
        for (int i = 0; i < count; ++i)
            driven[0][(size_t)i] =
                leftLow.processSample (left[i] + kTapeLift * leftBand.processSample (left[i])) * drives[i];
    tapeBandPass = {leftBand, rightBand};
    tapeLowPass = {leftLow, rightLow};
}

void FinalClipper::setMode (FinalCharacter mode) noexcept
{
    // Clamped before the store, so getRequestedMode() reports a mode that exists.
    requestedMode.store (clampMode (static_cast<int> (mode)), std::memory_order_seq_cst);
}

FinalCharacter FinalClipper::getRequestedMode() const noexcept
{
    return static_cast<FinalCharacter> (requestedMode.load (std::memory_order_acquire));
}

void FinalClipper::setDriveDb (float driveDb) noexcept
{
    const auto db = std::clamp (driveDb, kMinDriveDb, kMaxDriveDb);
    // Kept apart from the ramp so that prepare() can start the ramp at this gain without a glide.
    driveGain = Decibels::toGain (db);
    driveRamp.setTarget (driveGain);
}

float FinalClipper::shapeForMode (FinalCharacter mode, float x, float drive, int channel) noexcept
{
    const auto m = clampMode (static_cast<int> (mode));
    const auto a = x * drive;
    auto& shaper = shapers[(size_t)channel][(size_t)m];

    if (m == kCleanSafe)
    {
        // The curve's result is dropped; the call only moves the history on.
        shaper.process (a, 1.0f, 0.0f);
        return a;
    }

    // The anti-aliased curve lags half a sample; subtracting a dry signal that
    // lags the same leaves only the curve's deviation from a straight line,
    // which is added to the undelayed input.
    const auto dry = shaper.hasPreviousInput() ? (a + shaper.getPreviousInput()) / 2.0f : a;
    const auto& curve = kCurves[(size_t)m];
    // Runs after dry is computed, because it replaces the previous input that dry reads. With a
    // previous input of 0.2 and a = 0.4, dry is 0.3; if the curve gives 0.28, the result is 0.4 -
    // 0.02 = 0.38.
    const auto y = shaper.process (a, curve.drive, curve.bias);
    return a + (y - dry);
}

void FinalClipper::process (juce::AudioBuffer<float>& buffer)
{
    const int numChannels = std::min (buffer.getNumChannels(), kMaxChannels);
    const int numSamples = buffer.getNumSamples();

    // The first block after prepare starts directly in the requested mode.
    if (! primed)
    {
        activeMode = clampMode (requestedMode.load (std::memory_order_acquire));
        settleWeightsOnActiveMode();
        // Set before the check for an empty block, so even an empty first block fixes the starting
        // mode and later changes fade.
        primed = true;
    }

    if (numSamples < 1)
        return;

    std::array<float*, kMaxChannels> channels{};
    for (int c = 0; c < numChannels; ++c)
        channels[(size_t)c] = buffer.getWritePointer (c);

    // A pending request forces the full loop, which is where fades start. Once the short route is
    // taken, the request is not read again until the next block.
    if (skipResting && clampMode (requestedMode.load (std::memory_order_acquire)) == activeMode
        && weightsRestOnActiveMode())
    {
        processActivePathOnly (channels, numChannels, numSamples);
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        // Read once per frame, so a change may begin in the middle of a block but both channels
        // switch on the same sample.
        const auto requested = clampMode (requestedMode.load (std::memory_order_acquire));
        if (requested != activeMode)
        {
            activeMode = requested;
            // Targets move while current values stay, so a change during a fade continues from the
            // weights reached so far. At 48 kHz the 20 ms fade lasts 960 samples.
            for (int m = 0; m < kNumModes; ++m)
                modeWeights[(size_t)m].setTarget (m == activeMode ? 1.0f : 0.0f);
        }

        // The drive and weight ramps advance outside the channel loop, so their timing does not
        // depend on the channel count and continues even with no channels.
        const auto drive = driveRamp.getNextValue();

        std::array<float, kNumModes> w{};
        for (size_t m = 0; m < kNumModes; ++m)
            w[m] = modeWeights[m].getNextValue();
        // In a fade between two modes the weights add up to about 1, for example 0.75 + 0.25, and
        // the division takes out rounding drift.
        const auto norm = 1.0f / std::max (w[0] + w[1] + w[2] + w[3] + w[4], kMinWeightSum);

        for (int c = 0; c < numChannels; ++c)
        {
            auto& sample = channels[(size_t)c][i];
            // Copied because every path needs the input, while sample is overwritten at the end.
            const auto x = sample;

            // Tape colour: a broad lift around 80 Hz, then a 14 kHz roll-off. Both
            // filters run whatever the mode, so the tape path is ready to fade in.
            const auto bp = tapeBandPass[(size_t)c].processSample (x);
            const auto tape = tapeLowPass[(size_t)c].processSample (x + kTapeLift * bp);

            const auto clean = drive * x;
            // Mode 0 does not go through shapeForMode() here, so its history is set directly,
            // without evaluating a curve.
            shapers[(size_t)c][kCleanSafe].setPreviousInput (clean);

            std::array<float, kNumModes> v{};
            v[0] = clean;
            for (int m = 1; m < kNumModes; ++m)
            {
                const auto u = shapeForMode (static_cast<FinalCharacter> (m), m == kMagneticTape ? tape : x, drive, c);
                // Each path feeds its own blocker even at weight 0, so its memory is current when
                // the path fades in.
                v[(size_t)m] = dcBlockers[(size_t)c][(size_t)m].process (u);
            }

            auto mix = w[0] * v[0];
            mix += w[1] * v[1];
            mix += w[2] * v[2];
            mix += w[3] * v[3];
            mix += w[4] * v[4];
            // With weights of 0.75 and 0.25 on paths giving 0.4 and 0.6, the output is 0.3 + 0.15
            // = 0.45.
            sample = norm * mix;
        }
    }
}
} // namespace lathewise
