/*
 * Holds the fixed quality tables and turns a kind, a quality index and a sample rate into labels
 * and bit rates. Callers pass indexes, not entries, and quality resolves them for the other
 * functions. For the lossy kinds, writtenBitRateKbps weighs the chosen value against the ceiling
 * from maxBitRateKbps, and the describe overload that takes a rate puts the result into words.
 */
#include "ExportFormat.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
// Position matters in these tables: callers select by index, and entry 0 is the fallback for a bad
// one, so no table may be empty.
const std::vector<ExportFormat::QualityOption> ExportFormat::wavOptions{{"24-bit (studio)", 24}, {"16-bit (CD)", 16}};
const std::vector<ExportFormat::QualityOption> ExportFormat::mp3Options{
    {"320 kbps", 320}, {"256 kbps", 256}, {"192 kbps", 192}};
const std::vector<ExportFormat::QualityOption> ExportFormat::m4aOptions{
    {"256 kbps", 256}, {"192 kbps", 192}, {"128 kbps", 128}};
const std::vector<ExportFormat::QualityOption> ExportFormat::flacOptions{{"24-bit (studio)", 24}, {"16-bit (CD)", 16}};

const std::vector<ExportFormat::QualityOption>& ExportFormat::qualityOptions (Kind kind)
{
    switch (kind)
    {
    case Kind::Mp3:
        return mp3Options;
    case Kind::M4a:
        return m4aOptions;
    case Kind::Flac:
        return flacOptions;
    case Kind::Wav:
        break;
    }
    return wavOptions;
}

const ExportFormat::QualityOption& ExportFormat::quality (Kind kind, int qualityIndex)
{
    const auto& options = qualityOptions (kind);
    // For MP3, whose indexes run 0 to 2, both -1 and 3 give the 320 kbps entry instead of reading
    // outside the table.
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
    case Kind::Flac:
        return "FLAC";
    case Kind::Wav:
        break;
    }
    return "WAV";
}

const std::vector<int>& ExportFormat::deliveryRates()
{
    static const std::vector<int> rates{32000, 44100, 48000, 88200, 96000, 176400, 192000};
    return rates;
}

bool ExportFormat::kindForExtension (const juce::String& extension, Kind& kind)
{
    // The extension must include its dot: ".Mp3" matches, "mp3" does not. On false, kind keeps the
    // value it came in with.
    for (const auto candidate : {Kind::Wav, Kind::Flac, Kind::Mp3, Kind::M4a})
        if (extension.equalsIgnoreCase ("." + label (candidate)))
        {
            kind = candidate;
            return true;
        }
    return false;
}

juce::String ExportFormat::describe (Kind kind, int qualityIndex)
{
    return label (kind) + " - " + quality (kind, qualityIndex).label;
}

juce::String ExportFormat::describe (Kind kind, int qualityIndex, double sampleRate)
{
    const int asked = quality (kind, qualityIndex).value;
    const int written = writtenBitRateKbps (kind, qualityIndex, sampleRate);
    // The lossless test is needed because their written rate is 0, which would differ from the bit
    // depth and be shown as kbps.
    if (! isLossy (kind) || written == asked)
        return describe (kind, qualityIndex);
    return label (kind) + " - " + juce::String (written) + " kbps (" + juce::String (asked) + " kbps asked)";
}

int ExportFormat::maxBitRateKbps (Kind kind, double sampleRate)
{
    constexpr int kMpeg1TopKbps = 320;
    constexpr int kMpeg2TopKbps = 160;
    constexpr int kMpeg25TopKbps = 64;
    constexpr double kAacBitsPerStereoSample = 6144.0 * 2.0 / 1024.0;
    switch (kind)
    {
    case Kind::Mp3:
        return sampleRate >= 32000.0 ? kMpeg1TopKbps : sampleRate >= 16000.0 ? kMpeg2TopKbps : kMpeg25TopKbps;
    case Kind::M4a:
        // The constant works out to 12 bits per stereo sample. Rounding down keeps the figure
        // within the limit: 22050 Hz gives 264.6, so 264.
        return static_cast<int> (std::floor (kAacBitsPerStereoSample * sampleRate / 1000.0));
    case Kind::Wav:
    case Kind::Flac:
        break;
    }
    return 0;
}

int ExportFormat::writtenBitRateKbps (Kind kind, int qualityIndex, double sampleRate)
{
    if (! isLossy (kind))
        return 0;
    // An MP3 asked for at 320 kbps is written at 160 for 22050 Hz, and at the full 320 for 44100
    // Hz.
    return std::min (quality (kind, qualityIndex).value, maxBitRateKbps (kind, sampleRate));
}
} // namespace lathewise
