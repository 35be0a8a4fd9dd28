#include "ExportFormat.h"

namespace lathewise
{
const std::vector<ExportFormat::QualityOption> ExportFormat::wavOptions{{"24-bit (studio)", 24}, {"16-bit (CD)", 16}};
const std::vector<ExportFormat::QualityOption> ExportFormat::mp3Options{
    {"320 kbps", 320}, {"256 kbps", 256}, {"192 kbps", 192}};
const std::vector<ExportFormat::QualityOption> ExportFormat::m4aOptions{
    {"256 kbps", 256}, {"192 kbps", 192}, {"128 kbps", 128}};

const std::vector<ExportFormat::QualityOption>& ExportFormat::qualityOptions (Kind kind)
{
    switch (kind)
    {
    case Kind::Mp3:
        return mp3Options;
    case Kind::M4a:
        return m4aOptions;
    case Kind::Wav:
        break;
    }
    return wavOptions;
}

const ExportFormat::QualityOption& ExportFormat::quality (Kind kind, int qualityIndex)
{
    const auto& options = qualityOptions (kind);
    if (qualityIndex < 0 || qualityIndex >= static_cast<int> (options.size()))
        qualityIndex = 0;
    return options[static_cast<size_t> (qualityIndex)];
}

juce::String ExportFormat::label (Kind kind)
{
    switch (kind)
    {
    case Kind::Mp3:
        return "MP3";
    case Kind::M4a:
        return "M4A";
    case Kind::Wav:
        break;
    }
    return "WAV";
}

juce::String ExportFormat::describe (Kind kind, int qualityIndex)
{
    return label (kind) + " - " + quality (kind, qualityIndex).label;
}
} // namespace lathewise
