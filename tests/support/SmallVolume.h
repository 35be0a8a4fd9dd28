#pragma once

#include <juce_core/juce_core.h>

namespace lathewise::test
{
/** A tmpfs of a given size mounted at folder for the object's life, so that a
    filler file can leave a run exactly the free space a case asks for (only
    root may mount). */
class SmallVolume
{
public:
    SmallVolume (const juce::File& folder, juce::int64 bytes);
    ~SmallVolume();
    SmallVolume (const SmallVolume&) = delete;
    SmallVolume& operator= (const SmallVolume&) = delete;

    bool isMounted() const noexcept { return mounted; }
    const juce::String& whyNot() const noexcept { return why; }

    /** Fills the volume with one file so that freeBytes remain. */
    bool leaveFree (juce::int64 freeBytes) const;

private:
    juce::String path, why;
    juce::int64 size = 0;
    bool mounted = false;
};
} // namespace lathewise::test
