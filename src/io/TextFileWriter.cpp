/*
 * Writes text to a file and confirms that every byte arrived. replaceWithText fills a hidden
 * temporary file beside the target through writeInto and moves it over the target only after that
 * succeeded, so a failed write leaves the old contents alone. The overloads without detail discard
 * the failure reason.
 */
#include "TextFileWriter.h"

#include "HiddenTemporaryFile.h"

namespace lathewise
{
bool TextFileWriter::replaceWithText (const juce::File& target, const juce::String& text, const char* lineEnd)
{
    juce::String detail;
    return replaceWithText (target, text, lineEnd, detail);
}

bool TextFileWriter::replaceWithText (const juce::File& target, const juce::String& text, const char* lineEnd,
                                      juce::String& detail)
{
    // TemporaryFile deletes its file when it goes out of scope, so the early return leaves no
    // remnant behind.
    juce::TemporaryFile temp (target, HiddenTemporaryFile::beside (target));
    if (! writeInto (temp.getFile(), text, lineEnd, detail))
        return false;
    if (temp.overwriteTargetFileWithTemporary())
        return true;
    detail = "the finished file could not be moved onto " + target.getFullPathName();
    return false;
}

bool TextFileWriter::writeInto (const juce::File& file, const juce::String& text, const char* lineEnd)
{
    juce::String detail;
    return writeInto (file, text, lineEnd, detail);
}

bool TextFileWriter::writeInto (const juce::File& file, const juce::String& text, const char* lineEnd,
                                juce::String& detail)
{
    const auto path = file.getFullPathName();
    juce::MemoryOutputStream bytes;
    // Encoded in memory first, as UTF-8 without a byte order mark, so the exact size is known for
    // the comparison at the end.
    if (! bytes.writeText (text, false, false, lineEnd))
    {
        detail = "the text for " + path + " could not be prepared";
        return false;
    }

    juce::FileOutputStream out (file);
    // FileOutputStream opens an existing file at its end. Going to 0 before truncating, which cuts
    // at the current position, empties it.
    if (! out.openedOk() || ! out.setPosition (0) || out.truncate().failed()
        || ! out.write (bytes.getData(), bytes.getDataSize()))
    {
        detail = "cannot write " + path + ": " + out.getStatus().getErrorMessage();
        return false;
    }
    // The stream buffers its writes, so the status and the size on disk mean something only after
    // this.
    out.flush();
    // A short write (the disk filled up part-way through a buffer) leaves the
    // status untouched; the length on disk tells.
    if (out.getStatus().failed())
    {
        detail = "cannot write " + path + ": " + out.getStatus().getErrorMessage();
        return false;
    }
    if (file.getSize() != static_cast<juce::int64> (bytes.getDataSize()))
    {
        detail = "only " + juce::String (file.getSize()) + " of " + juce::String (bytes.getDataSize()) + " bytes of "
                 + path + " reached the disk";
        return false;
    }
    return true;
}
} // namespace lathewise
