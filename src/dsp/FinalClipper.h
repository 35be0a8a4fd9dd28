#pragma once

#include "dsp/AntialiasedTanh.h"
#include "dsp/DcBlocker.h"
#include "core/LinearRamp.h"
#include "core/FinalCharacter.h"
#include "dsp/StateVariableFilter.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

namespace lathewise
{
/** The final character stage: the master drive followed by one of five static
    curves, from a plain gain (CleanSafe) to strong, asymmetric tanh saturation.
    All five paths run on every sample and the output is a weighted mix of them
    whose weights glide over 20 ms when the mode changes, so a mode switch never
    clicks; the drive glides over 35 ms. The curves are anti-aliased by their
    antiderivative (AntialiasedTanh) rather than by oversampling. The mode may be
    set from another thread; everything else belongs to the processing thread. */
class FinalClipper
{
public:
    static constexpr int kNumModes = 5;
    static constexpr int kMaxChannels = 2;
    static constexpr double kDriveRampSec = 0.035;
    static constexpr double kModeFadeSec = 0.02;
    static constexpr float kMinDriveDb = -12.0f;
    static constexpr float kMaxDriveDb = 18.0f;
    static constexpr double kTapeLowPassHz = 14000.0;
    static constexpr double kTapeBandPassHz = 80.0;
    static constexpr float kTapeBandPassResonance = 0.3f;
    static constexpr float kTapeLift = 0.08f;
    static constexpr int kFilterBlockSize = 512;
    /** Frames the resting-path run takes per step (stack scratch, no allocation). */
    static constexpr int kPathChunk = 256;

    /** Curve drive k and bias b of each mode; CleanSafe's pair is unused. */
    struct Curve
    {
        float drive;
        float bias;
    };
    static constexpr std::array<Curve, kNumModes> kCurves{{
        {1.0f, 0.0f},   // CleanSafe: linear
        {1.25f, 0.0f},  // AnalogConsole
        {1.55f, 0.18f}, // WarmTube
        {1.35f, 0.0f},  // MagneticTape, fed the tape-coloured input
        {1.85f, -0.1f}, // SoftClip
    }};

    FinalClipper();

    /** Prepares the tape filters, sets the ramp lengths, starts the drive at the
        current drive gain and the weights on the requested mode. */
    void prepare (double sampleRate);

    /** Clears filters, curve histories and DC blockers and settles the weights
        on the active mode; the drive ramp is left as it is. */
    void reset();

    /** Clamped to 0 .. 4; may be called from any thread, taken up at the next sample. */
    void setMode (FinalCharacter mode) noexcept;

    /** Clamped to -12 .. 18 dB; the drive glides to it over 35 ms. */
    void setDriveDb (float driveDb) noexcept;

    /** In place on channels 0 and 1; further channels pass untouched. */
    void process (juce::AudioBuffer<float>& buffer);

    /** For an owner whose mode never changes after the first process call
        (an offline render with fixed settings): while the weights rest on one
        mode, only that mode's path runs (and the tape filters only for
        MagneticTape). The other paths' weights are exactly 0, so the output is
        the same as with every path running; their histories go stale, which
        would only matter to a later crossfade. Off by default. */
    void setSkipResting (bool shouldSkip) noexcept { skipResting = shouldSkip; }

    /** The curve path of one mode for one sample of one channel: x is driven, run
        through the mode's curve and returned as the driven x plus the curve's
        deviation from a straight line, so small signals come out undelayed.
        CleanSafe returns the driven x. Advances that path's curve history. */
    float shapeForMode (FinalCharacter mode, float x, float drive, int channel) noexcept;

    FinalCharacter getRequestedMode() const noexcept;
    float getDriveGain() const noexcept { return driveGain; }

private:
    static int clampMode (int mode) noexcept;
    void settleWeightsOnActiveMode() noexcept;
    void clearPathState() noexcept;
    bool weightsRestOnActiveMode() const noexcept;
    void processActivePathOnly (std::array<float*, kMaxChannels>& channels, int numChannels, int numSamples);
    void drivePath (const std::array<float*, kMaxChannels>& channels, int numChannels, int start, int count, bool tape,
                    const float* drives, std::array<std::array<float, kPathChunk>, kMaxChannels>& driven) noexcept;

    std::atomic<int> requestedMode{static_cast<int> (FinalCharacter::AnalogConsole)};
    bool primed = false;
    bool skipResting = false;
    int activeMode = static_cast<int> (FinalCharacter::AnalogConsole);
    float driveGain = 1.0f;
    LinearRamp driveRamp;
    std::array<LinearRamp, kNumModes> modeWeights;

    std::array<StateVariableFilter, kMaxChannels> tapeLowPass;
    std::array<StateVariableFilter, kMaxChannels> tapeBandPass;
    std::array<std::array<DcBlocker, kNumModes>, kMaxChannels> dcBlockers{};
    std::array<std::array<AntialiasedTanh, kNumModes>, kMaxChannels> shapers{};
};
} // namespace lathewise
