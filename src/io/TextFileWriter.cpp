#include "TextFileWriter.h"

#include "HiddenTemporaryFile.h"

namespace lathewise
{
bool TextFileWriter::replaceWithText (const juce::File& target, const juce::String& text, const char* lineEnd)
{
    juce::MemoryOutputStream bytes;
    if (! bytes.writeText (text, false, false, lineEnd))
        return false;

    juce::TemporaryFile temp (target, HiddenTemporaryFile::beside (target));
    {
        juce::FileOutputStream out (temp.getFile());
        if (! out.openedOk() || ! out.write (bytes.getData(), bytes.getDataSize()))
            return false;
        out.flush();
        // A short write (the disk filled up part-way through a buffer) leaves the
        // status untouched; the length on disk tells.
        if (out.getStatus().failed() || temp.getFile().getSize() != static_cast<juce::int64> (bytes.getDataSize()))
            return false;
    }
    return temp.overwriteTargetFileWithTemporary();
}
} // namespace lathewise
