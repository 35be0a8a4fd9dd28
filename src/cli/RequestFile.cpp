#include "RequestFile.h"

#include "io/JsonReader.h"
#include "settings/ParameterState.h"

#include <cerrno>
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
        std::set<std::string, std::less<>> names{"lock",       "input", "parameters", "command", "output",
                                                 "presetName", "title", "artist",     "quality", "sampleRate"};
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

bool readBounded (int fd, std::vector<char>& bytes)
{
    struct stat info
    {
    };
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size < 0
        || static_cast<unsigned long long> (info.st_size) > RequestFile::kMaxBytes)
        return false;

    // One byte more than its size tells a file that grew since fstat.
    const auto size = static_cast<std::size_t> (info.st_size);
    bytes.resize (size + 1);
    std::size_t filled = 0;
    for (;;)
    {
        const auto got = ::read (fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        filled += static_cast<std::size_t> (got);
        if (filled > size)
            return false;
    }
    bytes.resize (filled);
    return true;
}
} // namespace

bool RequestFile::read (const juce::File& file, juce::var& request)
{
    const Descriptor descriptor{::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    std::vector<char> bytes;
    return descriptor.fd >= 0 && readBounded (descriptor.fd, bytes) && parse (bytes.data(), bytes.size(), request);
}

bool RequestFile::parse (const char* bytes, std::size_t size, juce::var& request)
{
    const auto& keys = readKeys();
    juce::var parsed;
    if (JsonReader::parse (bytes, size, parsed, [&keys] (std::string_view key) { return keys.count (key) > 0; })
            .failed()
        || parsed.getDynamicObject() == nullptr || parsed.isArray())
        return false;
    request = parsed;
    return true;
}
} // namespace lathewise
