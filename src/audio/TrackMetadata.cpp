/*
 * Turns a record into the key and value pairs written to a WAV file, and caps the length of tag
 * text. The cap is not applied during the conversion, so fields must be bounded when they are
 * filled.
 */
#include "TrackMetadata.h"

namespace lathewise
{
namespace
{
// INFO identifiers as the audio library's WAV writer knows them.
constexpr const char* kInfoTitle = "INAM";
constexpr const char* kInfoArtist = "IART";
constexpr const char* kInfoProduct = "IPRD";
constexpr const char* kInfoGenre = "GENR";
constexpr const char* kInfoDateCreated = "ICRD";
constexpr const char* kInfoComment = "ICMT";
constexpr const char* kInfoSoftware = "ISFT";
constexpr const char* kSoftwareName = "Lathewise";
} // namespace

juce::StringPairArray TrackMetadata::toWavMetadata() const
{
    juce::StringPairArray pairs (true);

    // Points at the members rather than copying them; the order here is the order of the pairs.
    const std::pair<const char*, const juce::String*> fields[] = {
        {kInfoTitle, &title}, {kInfoArtist, &artist},    {kInfoProduct, &album},
        {kInfoGenre, &genre}, {kInfoDateCreated, &date}, {kInfoComment, &comment},
    };

    for (const auto& [key, value] : fields)
        if (value->isNotEmpty())
            pairs.set (key, *value);

    pairs.set (kInfoSoftware, kSoftwareName);
    return pairs;
}
juce::String TrackMetadata::bounded (const juce::String& text)
{
    // Walks at most the kept characters, whatever the text's length.
    auto end = text.getCharPointer();
    for (int i = 0; i < kMaxFieldCharacters && ! end.isEmpty(); ++i)
        ++end;
    // A text of exactly 4096 characters has reached its terminator and is returned whole; one of
    // 5000 keeps its first 4096.
    return end.isEmpty() ? text : juce::String (text.getCharPointer(), end);
}
} // namespace lathewise
