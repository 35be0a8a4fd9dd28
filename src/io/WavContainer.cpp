#include "WavContainer.h"

namespace lathewise
{
namespace
{
constexpr juce::int64 kRiffHeaderBytes = 12;
constexpr juce::int64 kChunkHeaderBytes = 8;
constexpr juce::uint32 kRf64SizePlaceholder = 0xffffffffu;
constexpr juce::uint32 kMinDs64Bytes = 28;
constexpr juce::uint32 kMinFormatBytes = 16;
constexpr juce::uint32 kMinExtensibleBytes = 24;
constexpr int kFormatExtensible = 0xfffe;

bool readId (juce::InputStream& in, char (&id)[4])
{
    return in.read (id, 4) == 4;
}

bool idIs (const char (&id)[4], const char* expected)
{
    return std::memcmp (id, expected, 4) == 0;
}

/** The sizes a format chunk states, in bytes and bits. */
struct FrameLayout
{
    int channels = 0;
    int blockAlign = 0;
    int bitsPerSample = 0;
    int validBits = 0; // an extensible format's; 0 when not stated

    /** Read from the start of a format chunk's body of size bytes. */
    bool read (juce::InputStream& in, juce::uint32 size)
    {
        if (size < kMinFormatBytes)
            return false;
        const int tag = static_cast<juce::uint16> (in.readShort());
        channels = static_cast<juce::uint16> (in.readShort());
        in.readInt(); // sample rate
        in.readInt(); // bytes per second
        blockAlign = static_cast<juce::uint16> (in.readShort());
        bitsPerSample = static_cast<juce::uint16> (in.readShort());
        if (tag == kFormatExtensible && size >= kMinExtensibleBytes)
        {
            in.readShort(); // extension size
            validBits = static_cast<juce::uint16> (in.readShort());
        }
        return true;
    }

    /** Whole frames of samples that fit their containers. */
    bool isSound() const
    {
        return channels > 0 && bitsPerSample > 0 && blockAlign > 0 && blockAlign % channels == 0
               && bitsPerSample <= 8 * blockAlign / channels && validBits <= 8 * blockAlign / channels;
    }
};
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
    juce::uint64 dataBytes = 0;
    bool haveData = false;
    FrameLayout layout;
    bool haveFormat = false;

    // Every chunk is walked to the end: a second data chunk is audio no
    // reader of the first one plays.
    while (in.getPosition() <= fileSize - kChunkHeaderBytes)
    {
        char id[4];
        if (! readId (in, id))
            return false;
        const auto size = static_cast<juce::uint32> (in.readInt());
        const auto start = in.getPosition();
        const auto remaining = static_cast<juce::uint64> (fileSize - start);

        juce::uint64 payload = size;
        if (idIs (id, "data") && size == kRf64SizePlaceholder && idIs (riff, "RF64"))
            payload = rf64DataSize;
        if (payload > remaining)
            return false;

        if (idIs (id, "data"))
        {
            if (haveData)
                return false;
            haveData = true;
            dataBytes = payload;
        }
        else if (idIs (id, "fmt ") && ! haveFormat)
            haveFormat = layout.read (in, size);
        else if (idIs (id, "ds64") && size >= kMinDs64Bytes)
        {
            in.readInt64(); // RIFF size
            rf64DataSize = static_cast<juce::uint64> (in.readInt64());
        }

        const auto next = start + static_cast<juce::int64> (payload + (payload & 1u));
        if (next >= fileSize)
            break;
        if (! in.setPosition (next))
            return false;
    }

    // The data chunk holds whole frames: a partial one is a sample cut off.
    return haveData && dataBytes != 0 && haveFormat && layout.isSound()
           && dataBytes % static_cast<juce::uint64> (layout.blockAlign) == 0;
}
} // namespace lathewise
