#pragma once

#include "core/LinearRamp.h"
#include "dsp/SharedInputConvolver.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace lathewise
{
/** The chain's dynamics stage. Three symmetric 513-tap low-passes (300, 1400
    and 6500 Hz) split the signal into four bands whose differences sum back to
    the input delayed by exactly kLatencySamples; each band gets its own gain
    and the bands are added again. Because the split is complementary and
    linear-phase the stage is a pure delay whenever every gain is 1.

    One full-band detector (the delayed input's power) drives all four band
    envelopes; the bands differ only in the speed of their envelopes, slow in
    the lows and fast in the highs. Threshold -18 dBFS, soft knee 8 dB, ratio
    1:1 at amount 0 up to 2.25:1 at amount 1.

    The low-passes run as one frequency-domain convolution per chunk and
    channel, the chunk transformed once for all three
    (SharedInputConvolver); the per-sample loop only does the envelopes,
    the band arithmetic and the gains, whose logarithms and powers are taken a
    chunk at a time. Channels beyond the second pass unchanged and undelayed. */
class PhaseCoherentMultiband
{
public:
    static constexpr int kKernelTaps = 513;
    /** The kernels' group delay, (kKernelTaps - 1) / 2, at every sample rate. */
    static constexpr int kLatencySamples = 256;
    static constexpr int kNumCrossovers = 3;
    static constexpr int kNumBands = 4;
    using Kernel = std::array<float, kKernelTaps>;

    /** Designs the kernels, transforms them for the crossovers and sizes
        every buffer; allocates. Blocks handed to process may be of any size,
        they are cut into chunks of at most max (maximumBlockSize, 16). */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Clears all signal memory; the smoothed amount jumps to the amount. */
    void reset();

    /** Clamps to 0..1; the effective amount glides there over 40 ms. */
    void setAmount (float newAmount);

    /** In place on channels 0 and 1; delays them by kLatencySamples. */
    void process (juce::AudioBuffer<float>& buffer);

    float getAmount() const noexcept { return amount; }

    /** For an owner whose amount never changes after the first process call
        (an offline render with fixed settings): while the amount rests at the
        bypass amount the crossovers are not run, since the output is the
        delayed input whatever they give. */
    void setSkipResting (bool shouldSkip) noexcept { skipResting = shouldSkip; }

    double getSampleRate() const noexcept { return sampleRate; }

    /** Crossover frequency index 0..2 in Hz at the prepared sample rate. */
    double getCrossoverFrequencyHz (int index) const noexcept;

    /** Diagnostics for a host's display; the command-line chain never calls them.
        The magnitude in dB of crossover kernel index 0..2 at frequencyHz
        (floored at -160 dB, -160 for any other index). */
    float getCrossoverMagnitudeDb (int index, double frequencyHz) const;

    /** dB magnitude of (sum of the four band responses) - (the pure delay) at
        frequencyHz, floored at -300 dB: the numerical residue of the split. */
    float getBandReconstructionResidualDb (double frequencyHz) const;

    /** Length in samples of the impulse response crossover index 0..2 is
        running with right now: the kernel's once prepared, 0 before. */
    int getLoadedKernelLength (int index) const;

    /** A Blackman-windowed sinc whose response at cutoffHz is exactly -3.01 dB
        (amplitude 1/sqrt 2), normalised to unity gain at DC. */
    static void buildLowPass (Kernel& kernel, double cutoffHz, double sampleRate);

    /** Soft-knee downward compression: the gain in dB for a level in dB. */
    static float compressionGainDb (float levelDb, float thresholdDb, float ratio, float kneeDb);

private:
    void processChunk (juce::AudioBuffer<float>& buffer, int start, int count);
    /** The detector, envelopes and dry delay of count samples, in order;
        returns whether any sample is past the bypass amount. */
    bool followEnvelopes (const float* const* io, int numChannels, bool stereo, int count) noexcept;
    /** The band gains of the count samples whose envelopes are kept, four
        per sample, the logarithms and powers taken together (VectorMath). */
    void computeBandGains (int count) noexcept;

    static constexpr int kDryRingLength = 2 * kLatencySamples + 1;

    // configuration
    double sampleRate = 44100.0;
    float amount = 0.0f;
    int chunkSize = 0; // 0 until prepare: process passes audio through untouched
    bool skipResting = false;
    std::array<double, kNumCrossovers> crossoverHz{};
    std::array<Kernel, kNumCrossovers> kernels{};
    std::array<float, kNumBands> attackCoefficients{};
    std::array<float, kNumBands> releaseCoefficients{};

    SharedInputConvolver crossovers;

    // running state
    LinearRamp smoothedAmount;
    std::array<juce::AudioBuffer<float>, kNumCrossovers> workBuffers; // the low-passed chunk, per crossover
    std::array<std::array<float, kDryRingLength>, 2> dryRings{};
    int dryWriteIndex = 0;
    std::array<float, kNumBands> envelopes{};

    // Per chunk, sized in prepare: the smoothed amount and the delayed input
    // of each sample, its four envelopes and, from them, its four band gains.
    std::vector<float> chunkAmounts;
    std::array<std::vector<float>, 2> chunkDelayed;
    std::vector<float> chunkEnvelopes; // sample j, band b at 4 j + b
    std::vector<float> chunkLevels;
    std::vector<float> chunkGains;
};
} // namespace lathewise
