#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>
#include <vector>

namespace lathewise
{
/** The files one delivery moved into place, each known by its device and
    inode (and held open, so the inode cannot be reused meanwhile). A delivery is whole or absent: until keep() is
   called, withdraw() (or the destructor) removes every file placed so far, but only while the name still holds the very
   file placed, so a file someone else put there since is never touched. Placing never replaces anything
   (NoReplaceMove). */
class PlacedFiles
{
public:
    PlacedFiles() = default;
    PlacedFiles (const PlacedFiles&) = delete;
    PlacedFiles& operator= (const PlacedFiles&) = delete;
    ~PlacedFiles();

    /** Moves the finished temporary file onto destination if nothing is there
        (a dangling symbolic link counts as something) and remembers it. False
        leaves destination and temporary as they were. */
    bool place (const juce::File& temporary, const juce::File& destination);

    /** The delivery is complete: what was placed stays. */
    void keep();

    /** Removes what was placed and not kept. */
    void withdraw();

private:
    struct Placed
    {
        juce::File file;
        dev_t device = 0;
        ino_t inode = 0;
        int descriptor = -1; // held open until kept or withdrawn
    };
    std::vector<Placed> placed;
};
} // namespace lathewise
