#include "NoReplaceMove.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace lathewise
{
bool NoReplaceMove::move (const juce::File& source, const juce::File& destination)
{
    const auto from = source.getFullPathName();
    const auto to = destination.getFullPathName();
    if (::renameat2 (AT_FDCWD, from.toRawUTF8(), AT_FDCWD, to.toRawUTF8(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false; // EEXIST above all: somebody's file is there now

    // link() also refuses an existing destination.
    if (::link (from.toRawUTF8(), to.toRawUTF8()) != 0)
        return false;
    ::unlink (from.toRawUTF8());
    return true;
}
} // namespace lathewise
