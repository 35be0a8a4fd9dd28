#pragma once

#include "render/TpdfDither.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <optional>
#include <vector>

namespace lathewise
{
class DeliveryMeasurement;

/** The float master as the integer words of a PCM delivery: each sample is
    rounded to the nearest step of the word length and clamped to the word's
    range. Below 24 bits TPDF dither is added before the rounding; at 24 bits
    nothing is added, so a sample that is already a 24-bit step (every sample
    a neutral render passes on from a 24-bit source) is written exactly as it
    was read. (The audio library's own float writer scales by 2^31 - 1 and
    truncates to 24 bits, which takes one step off every positive sample at
    or above half of full scale.) */
class PcmQuantiser
{
public:
    /** Frames quantised per writer call. */
    static constexpr int kChunkFrames = 2048;
    /** Word lengths below this are dithered. */
    static constexpr int kUnditheredBits = 24;

    /** Quantises to bitsPerSample (2 to 24). Sized here, never while writing. */
    explicit PcmQuantiser (int bitsPerSample, juce::int64 ditherSeed = TpdfDither::kSeed);

    /** count frames of the first two channels of block from start, quantised,
        handed to the writer as the audio library's left-justified 32-bit
        integers, and then to measurement, when there is one. False when the
        writer fails. */
    bool write (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& block, int start, int count,
                DeliveryMeasurement* measurement = nullptr);

    /** One sample as the signed integer of the word length. */
    int quantise (float sample) noexcept;

private:
    std::optional<TpdfDither> dither;
    int bits;
    double scale; // full scale in steps: 2^(bits - 1)
    std::vector<int> left, right;
};
} // namespace lathewise
