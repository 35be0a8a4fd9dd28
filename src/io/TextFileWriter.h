#pragma once

#include <juce_core/juce_core.h>

namespace lathewise
{
/** Replaces a file with text and says whether every byte reached the disk.

    juce::File::replaceWithText reports success whatever happened to the bytes:
    its output stream writes them only when it is destroyed, where a full disk or
    a file-size limit goes unnoticed, and the empty or cut-off file is then moved
    over the target. This writes into a hidden temporary file beside the target,
    flushes, checks the stream's status and the file's length, and moves the
    temporary file into place only when all of it is there. */
class TextFileWriter
{
public:
    TextFileWriter() = delete;

    /** UTF-8 without a byte-order mark; every line end in text becomes lineEnd
        (nullptr keeps them as they are). False leaves the target untouched and
        no temporary file behind. */
    static bool replaceWithText (const juce::File& target, const juce::String& text, const char* lineEnd);
};
} // namespace lathewise
