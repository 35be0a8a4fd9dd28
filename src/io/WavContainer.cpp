#include "WavContainer.h"

namespace lathewise
{
namespace
{
constexpr juce::int64 kRiffHeaderBytes = 12;
constexpr juce::int64 kChunkHeaderBytes = 8;
constexpr juce::uint32 kRf64SizePlaceholder = 0xffffffffu;
constexpr juce::uint32 kMinDs64Bytes = 28;

bool readId (juce::InputStream& in, char (&id)[4])
{
    return in.read (id, 4) == 4;
}

bool idIs (const char (&id)[4], const char* expected)
{
    return std::memcmp (id, expected, 4) == 0;
}
} // namespace

bool WavContainer::hasCompleteDataChunk (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;

    const auto fileSize = in.getTotalLength();
    char riff[4], wave[4];
    if (fileSize < kRiffHeaderBytes || ! readId (in, riff) || ! (idIs (riff, "RIFF") || idIs (riff, "RF64")))
        return false;
    in.readInt(); // the RIFF size is not trusted; the chunks are walked instead
    if (! readId (in, wave) || ! idIs (wave, "WAVE"))
        return false;

    juce::uint64 rf64DataSize = 0;
    while (in.getPosition() <= fileSize - kChunkHeaderBytes)
    {
        char id[4];
        if (! readId (in, id))
            return false;
        const auto size = static_cast<juce::uint32> (in.readInt());
        const auto remaining = static_cast<juce::uint64> (fileSize - in.getPosition());

        juce::uint64 payload = size;
        if (idIs (id, "data") && size == kRf64SizePlaceholder && idIs (riff, "RF64"))
            payload = rf64DataSize;
        if (payload > remaining)
            return false;

        if (idIs (id, "data"))
            return payload != 0;

        if (idIs (id, "ds64") && size >= kMinDs64Bytes)
        {
            const auto start = in.getPosition();
            in.readInt64(); // RIFF size
            rf64DataSize = static_cast<juce::uint64> (in.readInt64());
            if (! in.setPosition (start))
                return false;
        }

        if (! in.setPosition (in.getPosition() + static_cast<juce::int64> (size + (size & 1u))))
            return false;
    }
    return false;
}
} // namespace lathewise
