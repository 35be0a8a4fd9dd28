#include "SmallVolume.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace lathewise::test
{
SmallVolume::SmallVolume (const juce::File& folder, juce::int64 bytes) : path (folder.getFullPathName()), size (bytes)
{
    folder.createDirectory();
    const auto options = "size=" + juce::String (bytes);
    mounted = ::mount ("tmpfs", path.toRawUTF8(), "tmpfs", 0, options.toRawUTF8()) == 0;
    if (! mounted)
        why = std::strerror (errno);
}

SmallVolume::~SmallVolume()
{
    if (mounted)
        ::umount (path.toRawUTF8());
}

bool SmallVolume::leaveFree (juce::int64 freeBytes) const
{
    const auto filler = juce::File (path).getChildFile ("filler");
    filler.deleteFile();
    juce::MemoryBlock zeros (static_cast<size_t> (size - freeBytes), true);
    return filler.replaceWithData (zeros.getData(), zeros.getSize());
}
} // namespace lathewise::test
