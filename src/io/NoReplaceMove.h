#pragma once

#include <juce_core/juce_core.h>

namespace lathewise
{
/** Moves a finished file onto its destination only if nothing is there: a
    file that another program created at the destination in the meantime is
    never replaced. Atomic (renameat2 with RENAME_NOREPLACE); on filesystems
    without it, a hard link followed by removing the source name. */
class NoReplaceMove
{
public:
    static bool move (const juce::File& source, const juce::File& destination);
};
} // namespace lathewise
