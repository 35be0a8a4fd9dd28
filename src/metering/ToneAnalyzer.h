#pragma once

#include "core/ProgressAndCancel.h"
#include "core/RealFft.h"
#include "core/ToneProfile.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace lathewise
{
/** Reads a song's long-term tone and width (ToneProfile) from a two-channel
    stream fed block by block: Hann-windowed frames of mid and side, one
    after the other, whose spectra are summed into the third-octave bands, then
    averaged over the frames of the loud part. The loud part is gated as
    integrated loudness gates its blocks (-70 absolute, 10 dB below the mean
    of the rest), on each frame's unweighted power, so a quiet intro or a
    fade does not colour the reading. */
class ToneAnalyzer
{
public:
    /** The frames are long enough for bins at most this far apart, Hz (the
        31.5 Hz band is 7.3 Hz wide). */
    static constexpr double kMaxBinSpacingHz = 3.0;
    static constexpr float kAbsoluteGateLufs = -70.0f;
    static constexpr float kRelativeGateDb = -10.0f;
    /** How often the whole-buffer analysis reads its cancel flag, in frames. */
    static constexpr int kBlockFrames = 16384;

    ToneAnalyzer();
    ~ToneAnalyzer();

    /** Sizes everything for the rate and a stream of about expectedFrames
        (a longer one still works, growing its list of frames), and starts a
        measurement. */
    void prepare (double sampleRate, long long expectedFrames);

    /** Feeds numSamples frames of left and right (the same pointer twice for mono). */
    void process (const float* left, const float* right, int numSamples);

    /** Ends the measurement (the last frame padded with silence) and reads it
        against the stream's integrated loudness; a loudness at or below the
        absolute gate reads as not measurable. */
    ToneProfile finish (float integratedLufs);

    /** The profile of a whole buffer (channel 0 and channel min(channels, 2) - 1),
        whose integrated loudness is integratedLufs. A cancel before any block
        returns a profile that is not measurable; progress gets the share done. */
    static ToneProfile analyze (const juce::AudioBuffer<float>& buffer, double sampleRate, float integratedLufs,
                                const std::atomic<bool>* cancel, const ProgressFunction& progress = {});

    /** The transform's length at a rate: the shortest power of two whose bins
        lie at most kMaxBinSpacingHz apart. */
    static int frameLengthFor (double sampleRate);

private:
    /** What one frame contributes: its power in each band (both channels
        together, mean square) and its mid and side powers. */
    struct FrameReading
    {
        ToneBands::Curve bandPower{};
        ToneBands::Curve sideBandPower{}; // the side signal's part of bandPower
        double midPower = 0.0;
        double sidePower = 0.0;

        double totalPower() const { return 2.0 * (midPower + sidePower); }
    };

    /** The bins of one band: first to last, whole but for the two at its
        edges, which it shares with its neighbours by their width on each side. */
    struct BandBins
    {
        int first = 1, last = 0; // none
        float firstWeight = 1.0f, lastWeight = 1.0f;

        float sum (const float* power) const noexcept;
    };

    void analyseFrame();
    void prepareBins (double sampleRate);
    float spectrumOf (const std::vector<float>& frame, std::vector<float>& power);

    int frameLength = 0;
    std::unique_ptr<RealFft> fft;
    std::vector<float> window;
    double powerScale = 0.0; // one-sided |X|^2 to mean-square power
    std::array<BandBins, ToneBands::kCount> bandBins{};

    std::vector<float> mid, side; // the frame being filled
    int filled = 0;               // samples fed since the last frame was read
    std::vector<float> midPowers, sidePowers, bothPowers;
    std::vector<FrameReading> frames;
};
} // namespace lathewise
