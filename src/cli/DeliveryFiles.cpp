#include "DeliveryFiles.h"

#include "audio/FfmpegAudioWriter.h"
#include "io/HiddenTemporaryFile.h"
#include "io/TextFileWriter.h"
#include "picture/TimelinePicture.h"
#include "render/ExportRun.h"
#include "render/ExportPipeline.h"
#include "render/OfflineRenderer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lathewise
{
namespace
{
/** Why nothing can be created in folder, asked of the system once the
    renderer could not create its file there; empty when a file can be made. */
juce::String whyNoFileIn (const juce::File& folder)
{
    const auto probe = HiddenTemporaryFile::beside (folder.getChildFile ("master"));
    const int fd = ::open (probe.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return "cannot create a file in " + folder.getFullPathName() + ": " + juce::String (std::strerror (errno));
    ::close (fd);
    probe.deleteFile();
    return {};
}
} // namespace

/** A move onto a taken name would be refused, or would write where a link points. */
bool DeliveryFiles::occupied (const juce::File& file)
{
    struct stat status
    {
    };
    return ::lstat (file.getFullPathName().toRawUTF8(), &status) == 0;
}

juce::String DeliveryFiles::appeared (const juce::File& file)
{
    return file.getFullPathName() + " appeared while the master was rendering";
}

juce::String DeliveryFiles::obstacle (const juce::File& file, const juce::Array<juce::File>& inputs,
                                      const juce::File& lockFile)
{
    const auto path = file.getFullPathName();
    if (inputs.contains (file))
        return path + " is the input file";
    if (file == lockFile)
        return path + " is the job's lock file";
    if (occupied (file))
        return path + " already exists";
    if (! HiddenTemporaryFile::nameFits (file))
        return file.getFileName() + " is longer than " + juce::String (HiddenTemporaryFile::kMaxNameBytes) + " bytes";
    return {};
}

juce::String DeliveryFiles::whyRenderFailed (const juce::File& output, const juce::Result& folder,
                                             const juce::String& error)
{
    const auto parent = output.getParentDirectory();
    if (folder.failed())
    {
        // The library's text is that of the first ancestor it could not make
        // ("File exists" for a file in the way); the folder's own is clearer.
        const bool made = ::mkdir (parent.getFullPathName().toRawUTF8(), 0777) == 0;
        return "cannot create the folder " + parent.getFullPathName() + ": "
               + (made ? folder.getErrorMessage() : juce::String (std::strerror (errno)));
    }
    if (error == FfmpegAudioWriter::kCannotCreateFileMessage)
        return whyNoFileIn (parent);
    if (error == ExportPipeline::kCannotPlaceMasterMessage && occupied (output))
        return appeared (output);
    if (const auto report = OfflineRenderer::reportFileFor (output);
        error == ExportPipeline::kReportNotSavedMessage && occupied (report))
        return appeared (report);
    if (const auto picture = TimelinePicture::fileFor (output);
        error == ExportRun::kPictureNotSavedMessage && occupied (picture))
        return appeared (picture);
    return {};
}

bool DeliveryFiles::placeText (const juce::File& file, const juce::String& text, PlacedFiles& placement,
                               juce::String& detail, const char* lineEnd)
{
    juce::TemporaryFile temp (file, HiddenTemporaryFile::beside (file));
    if (! TextFileWriter::writeInto (temp.getFile(), text, lineEnd, detail))
        return false;
    if (placement.place (temp.getFile(), file))
        return true;
    detail = occupied (file) ? appeared (file) : "the finished file could not be moved onto " + file.getFullPathName();
    return false;
}
} // namespace lathewise
