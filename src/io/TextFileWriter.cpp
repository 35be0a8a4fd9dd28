#include "TextFileWriter.h"

#include "HiddenTemporaryFile.h"

namespace lathewise
{
bool TextFileWriter::replaceWithText (const juce::File& target, const juce::String& text, const char* lineEnd)
{
    juce::TemporaryFile temp (target, HiddenTemporaryFile::beside (target));
    return writeInto (temp.getFile(), text, lineEnd) && temp.overwriteTargetFileWithTemporary();
}

bool TextFileWriter::writeInto (const juce::File& file, const juce::String& text, const char* lineEnd)
{
    juce::MemoryOutputStream bytes;
    if (! bytes.writeText (text, false, false, lineEnd))
        return false;

    juce::FileOutputStream out (file);
    if (! out.openedOk() || ! out.setPosition (0) || out.truncate().failed()
        || ! out.write (bytes.getData(), bytes.getDataSize()))
        return false;
    out.flush();
    // A short write (the disk filled up part-way through a buffer) leaves the
    // status untouched; the length on disk tells.
    return ! out.getStatus().failed() && file.getSize() == static_cast<juce::int64> (bytes.getDataSize());
}
} // namespace lathewise
