#include "PlacedFiles.h"

#include "NoReplaceMove.h"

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
    // is the placed file's.
    struct stat identity
    {
    };
    if (::lstat (temporary.getFullPathName().toRawUTF8(), &identity) != 0)
        return false;
    if (! NoReplaceMove::move (temporary, destination))
        return false;
    placed.push_back ({destination, identity.st_dev, identity.st_ino});
    return true;
}

void PlacedFiles::keep()
{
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
    placed.clear();
}
} // namespace lathewise
