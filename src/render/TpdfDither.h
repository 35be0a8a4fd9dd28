#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace lathewise
{
/** Quantisation to a short word length with triangular (TPDF) dither: the sum
    of two independent uniform values of one LSB each is added before
    rounding, which makes the quantisation error a steady noise (about -98 dBFS
    at 16 bits) instead of distortion that follows the music. The noise is
    seeded, so the same render writes the same samples every time. */
class TpdfDither
{
public:
    /** The seed every delivery starts from, whatever its round or song. */
    static constexpr juce::int64 kSeed = 0x4c617468;
    /** Frames quantised per writer call. */
    static constexpr int kChunkFrames = 2048;

    /** Quantises to bitsPerSample (2 to 24). Sized here, never while writing. */
    explicit TpdfDither (int bitsPerSample, juce::int64 seed = kSeed);

    /** count frames of the first two channels of block from start, dithered
        and rounded to the word length, handed to the writer as the audio
        library's left-justified 32-bit integers. False when the writer fails. */
    bool write (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& block, int start, int count);

    /** One sample as the signed integer of the word length, dithered. */
    int quantise (float sample) noexcept;

private:
    juce::Random random;
    int bits;
    double scale; // full scale in LSBs: 2^(bits - 1)
    std::vector<int> left, right;
};
} // namespace lathewise
