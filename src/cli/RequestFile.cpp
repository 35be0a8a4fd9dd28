#include "RequestFile.h"

#include "io/JsonReader.h"
#include "io/Utf8Text.h"
#include "settings/ParameterState.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lathewise
{
namespace
{
/** Every key a request or its settings object read: the request's own and
    those of the settings form, its bands included. */
const std::set<std::string, std::less<>>& readKeys()
{
    static const auto keys = []
    {
        std::set<std::string, std::less<>> names{"lock",       "input",     "parameters", "command",       "output",
                                                 "presetName", "title",     "artist",     "quality",       "sampleRate",
                                                 "deliveries", "reference", "tracks",     "albumLoudness", "gapless",
                                                 "album",      "picture",   "picturePath"};
        auto settings = ParameterState().toVar();
        for (auto* object : {settings.getDynamicObject(), settings["eq"][0].getDynamicObject()})
            for (const auto& property : object->getProperties())
                names.insert (property.name.toString().toStdString());
        return names;
    }();
    return keys;
}

/** Closes the descriptor on every path. */
struct Descriptor
{
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
};

bool readBounded (int fd, std::vector<char>& bytes, juce::String& detail)
{
    struct stat info
    {
    };
    // Asks the open descriptor, not the path, so the checks hold for the very file that is read.
    if (::fstat (fd, &info) != 0)
    {
        detail = juce::String ("cannot read it: ") + juce::String (std::strerror (errno));
        return false;
    }
    if (! S_ISREG (info.st_mode))
    {
        detail = "it is not a regular file";
        return false;
    }
    if (info.st_size < 0 || static_cast<unsigned long long> (info.st_size) > RequestFile::kMaxBytes)
    {
        detail = "it is larger than " + juce::String (static_cast<juce::int64> (RequestFile::kMaxBytes)) + " bytes";
        return false;
    }

    // One byte more than its size tells a file that grew since fstat.
    const auto size = static_cast<std::size_t> (info.st_size);
    // With 100 bytes reported the buffer holds 101: after 100 are read, a further read asks for
    // one more, and 0 means the end while 1 makes filled 101 and is refused. The spare byte also
    // keeps the requested length above zero, so a 0 result can only mean end of file.
    bytes.resize (size + 1);
    std::size_t filled = 0;
    for (;;)
    {
        const auto got = ::read (fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            detail = juce::String ("cannot read it: ") + juce::String (std::strerror (errno));
            return false;
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t> (got);
        if (filled > size)
        {
            detail = "it grew while it was read";
            return false;
        }
    }
    // A file that shrank ends early; only the bytes really read are kept.
    bytes.resize (filled);
    return true;
}
} // namespace

bool RequestFile::read (const juce::File& file, juce::var& request)
{
    juce::String detail;
    return read (file, request, detail);
}

bool RequestFile::read (const juce::File& file, juce::var& request, juce::String& detail)
{
    const auto path = file.getFullPathName();
    const Descriptor descriptor{::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (descriptor.fd < 0)
    {
        detail = path.isEmpty() ? juce::String ("the request file has no name")
                                : "cannot open " + path + ": " + juce::String (std::strerror (errno));
        return false;
    }
    std::vector<char> bytes;
    juce::String why;
    if (readBounded (descriptor.fd, bytes, why) && parse (bytes.data(), bytes.size(), request, why))
        return true;
    detail = path + ": " + why;
    return false;
}

bool RequestFile::parse (const char* bytes, std::size_t size, juce::var& request)
{
    juce::String detail;
    return parse (bytes, size, request, detail);
}

bool RequestFile::parse (const char* bytes, std::size_t size, juce::var& request, juce::String& detail)
{
    // JSON text is UTF-8: other bytes in a path would name another file, and in
    // a title they would be written as something else than what was sent.
    if (const auto bad = Utf8Text::firstInvalidByte (bytes, size); bad < size)
    {
        detail = "it is not UTF-8 text (byte " + juce::String (static_cast<juce::int64> (bad)) + ")";
        return false;
    }
    const auto& keys = readKeys();
    juce::var parsed;
    const auto parsing =
        JsonReader::parse (bytes, size, parsed, [&keys] (std::string_view key) { return keys.count (key) > 0; });
    if (parsing.failed())
    {
        detail = "it is not valid JSON: " + parsing.getErrorMessage().trimCharactersAtEnd (".");
        return false;
    }
    if (parsed.getDynamicObject() == nullptr || parsed.isArray())
    {
        detail = "it holds JSON but not one object";
        return false;
    }
    request = parsed;
    return true;
}
} // namespace lathewise
