#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace lathewise
{
/** The delivery kinds and their quality choices: bits per sample for WAV,
    kilobits per second for the lossy kinds. */
class ExportFormat
{
public:
    enum class Kind : int
    {
        Wav = 0,
        Mp3 = 1,
        M4a = 2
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
    /** MP3 and M4A: encoded with loss, delivered with headroom, verified with a length tolerance. */
    static bool isLossy (Kind kind) noexcept { return kind != Kind::Wav; }
    /** Kind label, " - ", quality label: "WAV - 24-bit (studio)". */
    static juce::String describe (Kind kind, int qualityIndex);

private:
    static const std::vector<QualityOption> wavOptions;
    static const std::vector<QualityOption> mp3Options;
    static const std::vector<QualityOption> m4aOptions;
};
} // namespace lathewise
