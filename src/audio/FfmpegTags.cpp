#include "FfmpegTags.h"

#include "FfmpegLibrary.h"
#include "TrackMetadata.h"

#include "io/Utf8Text.h"

namespace lathewise
{
namespace
{
/** The key a tag is reported under: the six usual ones in lower case (FFmpeg
    keeps Vorbis comment keys as the file spells them), every other as is. */
juce::String reportedKey (const char* key)
{
    // Tags come from the file: not necessarily valid UTF-8.
    const auto text = Utf8Text::fromCString (key);
    for (const char* usual : {"title", "artist", "album", "genre", "date", "comment"})
        if (text.equalsIgnoreCase (usual))
            return usual;
    return text;
}
} // namespace

void FfmpegTags::addTo (const AVDictionary* tags, juce::StringPairArray& pairs)
{
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = ffmpeg().av_dict_get (tags, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr)
    {
        const auto key = reportedKey (entry->key);
        if (! pairs.containsKey (key))
            pairs.set (key, TrackMetadata::bounded (Utf8Text::fromCString (entry->value)));
    }
}

} // namespace lathewise
