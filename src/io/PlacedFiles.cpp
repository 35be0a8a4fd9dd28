#include "PlacedFiles.h"

#include "NoReplaceMove.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lathewise
{
PlacedFiles::~PlacedFiles()
{
    withdraw();
}

bool PlacedFiles::place (const juce::File& temporary, const juce::File& destination)
{
    // A rename (or a link) keeps the inode, so the temporary file's identity
    // is the placed file's. Holding it open keeps the inode from being freed
    // and given to a file created at the name later.
    const int fd = ::open (temporary.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat identity
    {
    };
    if (fd < 0 || ::fstat (fd, &identity) != 0 || ! NoReplaceMove::move (temporary, destination))
    {
        if (fd >= 0)
            ::close (fd);
        return false;
    }
    placed.push_back ({destination, identity.st_dev, identity.st_ino, fd});
    return true;
}

void PlacedFiles::keep()
{
    for (const auto& file : placed)
        ::close (file.descriptor);
    placed.clear();
}

void PlacedFiles::withdraw()
{
    for (auto it = placed.rbegin(); it != placed.rend(); ++it)
    {
        const auto path = it->file.getFullPathName();
        struct stat now
        {
        };
        if (::lstat (path.toRawUTF8(), &now) == 0 && now.st_dev == it->device && now.st_ino == it->inode)
            ::unlink (path.toRawUTF8());
    }
    keep();
}
} // namespace lathewise
