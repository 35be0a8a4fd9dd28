/*
 * Decides whether two paths lead to one file, by asking the file system first and by comparing
 * paths only when that cannot answer. The path comparison follows the last name's symlinks hop by
 * hop in creationPath, then has canonicalFolder resolve the folder part.
 */
#include "FileIdentity.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace lathewise
{
namespace
{
constexpr int kMaxSymlinkHops = 40; // the system's own limit (ELOOP)

/** The folder made canonical through realpath when it exists, as given otherwise. */
juce::String canonicalFolder (const juce::String& folder)
{
    char resolved[PATH_MAX];
    // realpath fails for a folder that does not exist, so such a path is compared by its spelling.
    if (::realpath (folder.toRawUTF8(), resolved) != nullptr)
        return juce::String::fromUTF8 (resolved);
    return folder;
}
} // namespace

juce::String FileIdentity::creationPath (const juce::File& file)
{
    auto path = file.getFullPathName();
    for (int hop = 0; hop < kMaxSymlinkHops; ++hop)
    {
        struct stat info
        {
        };
        // lstat looks at the link itself. It fails where nothing exists yet, which ends the loop
        // at a dangling link's target, the place a new file would go.
        if (::lstat (path.toRawUTF8(), &info) != 0 || ! S_ISLNK (info.st_mode))
            break;
        char target[PATH_MAX];
        const auto length = ::readlink (path.toRawUTF8(), target, sizeof (target) - 1);
        if (length <= 0)
            break;
        // readlink adds no terminating zero, so the text is taken by its length.
        const auto text = juce::String::fromUTF8 (target, static_cast<int> (length));
        // A relative target counts from the link's own folder: /a/link pointing to ../b/x becomes
        // /b/x.
        path = juce::File (path).getParentDirectory().getChildFile (text).getFullPathName();
    }
    const juce::File resolved (path);
    return canonicalFolder (resolved.getParentDirectory().getFullPathName()) + "/" + resolved.getFileName();
}

bool FileIdentity::same (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    struct stat first
    {
    };
    struct stat second
    {
    };
    const bool firstExists = ::stat (a.getFullPathName().toRawUTF8(), &first) == 0;
    const bool secondExists = ::stat (b.getFullPathName().toRawUTF8(), &second) == 0;
    // Inode numbers are unique only within one device, so both must match.
    if (firstExists && secondExists)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    return creationPath (a) == creationPath (b);
}
} // namespace lathewise
