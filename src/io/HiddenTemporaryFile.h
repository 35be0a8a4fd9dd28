#pragma once

#include <juce_core/juce_core.h>

namespace lathewise
{
/** Names for the hidden temporary files written beside a target and moved
    onto it when complete. The library's own scheme (".", the name without its
    extension, "_temp", up to 8 hex digits, the extension) makes a name up to
    14 bytes longer than the target's, so a target whose name is legal could
    not get a temporary file at all; here the part taken from the target's name
    is shortened (at a character boundary) until the whole fits kMaxNameBytes. */
class HiddenTemporaryFile
{
public:
    HiddenTemporaryFile() = delete;

    /** The longest file name, in bytes, of the file systems this runs on. */
    static constexpr int kMaxNameBytes = 255;

    /** True when the file's own name fits kMaxNameBytes. */
    static bool nameFits (const juce::File& file);

    /** A hidden file beside target that does not exist yet, its name at most
        kMaxNameBytes long. */
    static juce::File beside (const juce::File& target);
};
} // namespace lathewise
