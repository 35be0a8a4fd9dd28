#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace lathewise
{
/** The delivery kinds and their quality choices: bits per sample for WAV and
    FLAC, kilobits per second for the lossy kinds. */
class ExportFormat
{
public:
    enum class Kind : int
    {
        Wav = 0,
        Mp3 = 1,
        M4a = 2,
        Flac = 3
    };

    struct QualityOption
    {
        juce::String label;
        int value = 0;
    };

    static const std::vector<QualityOption>& qualityOptions (Kind kind);
    /** The selected entry; an index outside the list selects entry 0. */
    static const QualityOption& quality (Kind kind, int qualityIndex);
    static juce::String label (Kind kind);
    /** MP3 and M4A: encoded with loss, so delivered with headroom and rates of
        at most 48 kHz. */
    static bool isLossy (Kind kind) noexcept { return kind == Kind::Mp3 || kind == Kind::M4a; }
    /** The kind delivered to a file with this extension (".wav", ".flac",
        ".mp3", ".m4a", in any letter case); false for any other. */
    static bool kindForExtension (const juce::String& extension, Kind& kind);
    /** The delivery rates a caller may ask for, in Hz, ascending. */
    static const std::vector<int>& deliveryRates();
    /** Kind label, " - ", quality label: "WAV - 24-bit (studio)". */
    static juce::String describe (Kind kind, int qualityIndex);
    /** The same, naming the bit rate a lossy kind writes at sampleRate:
        "MP3 - 64 kbps (320 kbps asked)" when the rate cannot carry the quality. */
    static juce::String describe (Kind kind, int qualityIndex, double sampleRate);

    /** The most a lossy kind carries at sampleRate, in kbit/s: an MP3 frame
        of MPEG-2.5 (8 to 12 kHz) at most 64, of MPEG-2 (16 to 24 kHz) at most
        160; an AAC frame at most 6144 bits per channel every 1024 samples,
        12 bits per stereo sample. 0 for a lossless kind. */
    static int maxBitRateKbps (Kind kind, double sampleRate);
    /** The bit rate a lossy kind is written at: the quality's, or the most the
        rate carries when that is lower. 0 for a lossless kind. */
    static int writtenBitRateKbps (Kind kind, int qualityIndex, double sampleRate);

private:
    static const std::vector<QualityOption> wavOptions;
    static const std::vector<QualityOption> mp3Options;
    static const std::vector<QualityOption> m4aOptions;
    static const std::vector<QualityOption> flacOptions;
};
} // namespace lathewise
