#pragma once

#include <juce_core/juce_core.h>

namespace lathewise
{
/** Whether two paths are one file, whatever their spelling: a symlink, a hard
    link or a path through a linked folder names the same file as its target. */
class FileIdentity
{
public:
    FileIdentity() = delete;

    /** Where both exist, the same device and inode. Otherwise the same place
        that opening each with O_CREAT would create: every symlink on the way
        followed, a dangling one included. */
    static bool same (const juce::File& a, const juce::File& b);

    /** The path a file would be created at: the last name's symlinks followed
        (at most 40, like the system), the folder's path made canonical where
        the folder exists. */
    static juce::String creationPath (const juce::File& file);
};
} // namespace lathewise
