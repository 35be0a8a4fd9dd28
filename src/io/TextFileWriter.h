#pragma once

#include <juce_core/juce_core.h>

namespace lathewise
{
/** Writes text files and says whether every byte reached the disk.

    juce::File::replaceWithText reports success whatever happened to the bytes:
    its output stream writes them only when it is destroyed, where a full disk or
    a file-size limit goes unnoticed, and the empty or cut-off file is then moved
    over the target. Here the bytes are flushed, the stream's status and the
    file's length checked, and a target is replaced only by a complete file. */
class TextFileWriter
{
public:
    TextFileWriter() = delete;

    /** Writes into a hidden temporary file beside the target and moves it into
        place when all of it is there. UTF-8 without a byte-order mark; every
        line end in text becomes lineEnd (nullptr keeps them as they are). False
        leaves the target untouched and no temporary file behind. */
    static bool replaceWithText (const juce::File& target, const juce::String& text, const char* lineEnd);

    /** The same; on false, detail names the file and the system's reason. */
    static bool replaceWithText (const juce::File& target, const juce::String& text, const char* lineEnd,
                                 juce::String& detail);

    /** The same bytes written straight into file (emptied first), for a caller
        that moves its own hidden temporary file into place later, as the
        render does with the report once the master is placed. */
    static bool writeInto (const juce::File& file, const juce::String& text, const char* lineEnd);
    static bool writeInto (const juce::File& file, const juce::String& text, const char* lineEnd, juce::String& detail);
};
} // namespace lathewise
