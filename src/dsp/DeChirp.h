#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>

namespace lathewise
{
/** Removes steady, narrow whistles above 7.5 kHz (the kind synthetic music
    generators leave behind) and leaves broadband brightness alone.

    Every 2048 samples the unprocessed input of both channels is analysed with
    a 2048-point FFT; narrow peaks standing well above their surroundings
    become candidates, up to four are tracked from frame to frame, and each
    tracked whistle is cut by a very narrow peaking filter (Q 34) whose depth
    and frequency glide towards their targets, redesigned every 64 samples.
    Both channels get the same notches. The stage only cuts; below an amount
    of 0.0001 it is bypassed and its state cleared. */
class DeChirp
{
public:
    /** One spectral peak found in a frame. */
    struct Candidate
    {
        float frequencyHz = 0.0f;
        float prominenceDb = 0.0f; // above the local surroundings, >= 0
        float levelDb = -160.0f;   // relative to a full-scale sine, >= -160
    };

    /** One tracked whistle and the peaking filter that cuts it. */
    struct NotchSlot
    {
        float frequencyHz = 0.0f; // tracked frequency; > 0 means the slot is in use
        float prominenceDb = 0.0f;
        float targetFrequencyHz = 10000.0f;
        float currentFrequencyHz = 10000.0f;
        float targetDepthDb = 0.0f; // 0 or negative
        float currentDepthDb = 0.0f;
        int hits = 0;   // confidence, 0..8
        int misses = 0; // consecutive frames without a match
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        std::array<float, 2> z1{};
        std::array<float, 2> z2{};

        void clear() noexcept { *this = NotchSlot{}; }

        /** Designs the peaking filter at the current frequency and depth. */
        void updateCoefficients (double sampleRate) noexcept;

        /** Transposed direct form II, single precision, state per channel 0/1. */
        float processSample (int channel, float x) noexcept
        {
            const float y = b0 * x + z1[(size_t)channel];
            z1[(size_t)channel] = b1 * x - a1 * y + z2[(size_t)channel];
            z2[(size_t)channel] = b2 * x - a2 * y;
            return y;
        }
    };

    static constexpr int kFftOrder = 11;
    static constexpr int kFrameSize = 1 << kFftOrder; // analysis hop and length, samples
    static constexpr int kMaxCandidates = 12;
    static constexpr int kNumSlots = 4;
    static constexpr int kCoefficientIntervalSamples = 64;
    static constexpr float kBypassAmount = 0.0001f;

    DeChirp();

    void prepare (double sampleRate);
    void reset();

    /** Clamps to 0..1; below kBypassAmount the stage also resets, so it starts
        clean when switched on again. */
    void setAmount (float newAmount);

    /** In place on channel 0 and, when present, channel 1. */
    void process (juce::AudioBuffer<float>& buffer);

    float getAmount() const noexcept { return amount; }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    using CandidateList = std::array<Candidate, kMaxCandidates>;

    /** Both channels' magnitude spectra of the frame, the louder per bin in spectrum 0. */
    void linkSpectra();
    void analyzeFrame();
    /** Inserts candidate among the count kept, by descending score. */
    static void insertByScore (CandidateList& candidates, std::array<float, kMaxCandidates>& scores, int& count,
                               const Candidate& candidate, float score) noexcept;
    void updateTracking (const CandidateList& candidates, int count);
    void followWhistles (const CandidateList& candidates, int count, std::array<bool, kMaxCandidates>& claimed);
    void openNotches (const CandidateList& candidates, int count, const std::array<bool, kMaxCandidates>& claimed);
    void setDepthTargets();
    void updateNotchCoefficients();

    // configuration
    double sampleRate = 44100.0;
    float amount = 0.0f;
    juce::dsp::FFT fft{kFftOrder};
    std::array<float, kFrameSize> window{};
    float windowSum = 0.0f; // S: a full-scale sine's peak magnitude is S / 2

    // running state
    int writePosition = 0;
    int coefficientCountdown = 0;
    std::array<std::array<float, kFrameSize>, 2> rings{};
    std::array<std::array<float, 2 * kFrameSize>, 2> spectra{};
    std::array<NotchSlot, kNumSlots> slots{};
};
} // namespace lathewise
