#include "PictureRequest.h"

#include "RequestFailure.h"
#include "io/HiddenTemporaryFile.h"
#include "io/JsonWriter.h"
#include "io/PlacedFiles.h"

#include <sys/stat.h>

namespace lathewise
{
namespace
{
bool occupied (const juce::File& file)
{
    struct stat status
    {
    };
    return ::lstat (file.getFullPathName().toRawUTF8(), &status) == 0;
}
} // namespace

bool PictureRequest::isAsked (const juce::var& request)
{
    const auto& picture = request["picture"];
    if (picture.isVoid() || picture.isUndefined())
        return false;
    if (! picture.isBool())
        throw RequestFailure (RequestFailure::kInvalidRequestMessage,
                              "\"picture\" must be true or false; the request's is "
                                  + JsonWriter::toString (picture, true));
    return static_cast<bool> (picture);
}

juce::File PictureRequest::analysisFile (const juce::var& request)
{
    const auto text = RequestContext::textOf (request, "picturePath");
    if (text.isEmpty())
        throw RequestFailure (kPathMessage, "the request asks for a picture but names no \"picturePath\"");
    const auto file = RequestContext::pathFromText (text);
    if (! file.hasFileExtension (".svg"))
        throw RequestFailure (kPathMessage, file.getFullPathName() + " does not end in .svg");
    if (! HiddenTemporaryFile::nameFits (file))
        throw RequestFailure (kPathMessage, file.getFileName() + " is longer than "
                                                + juce::String (HiddenTemporaryFile::kMaxNameBytes) + " bytes");
    return file;
}

void PictureRequest::checkFree (const juce::File& file, const RequestContext& context)
{
    const auto path = file.getFullPathName();
    if (file == context.inputFile)
        throw RequestFailure (kPathMessage, path + " is the input file");
    if (file == context.lockFile)
        throw RequestFailure (kPathMessage, path + " is the job's lock file");
    if (occupied (file))
        throw RequestFailure (kPathMessage, path + " already exists");
}

void PictureRequest::place (const TimelinePicture::Content& content, const juce::File& file)
{
    if (const auto made = file.getParentDirectory().createDirectory(); made.failed())
        throw RequestFailure (kNotSavedMessage, "cannot create the folder "
                                                    + file.getParentDirectory().getFullPathName() + ": "
                                                    + made.getErrorMessage());
    juce::TemporaryFile temp (file, HiddenTemporaryFile::beside (file));
    juce::String detail;
    if (! TimelinePicture::write (content, temp.getFile(), detail))
        throw RequestFailure (kNotSavedMessage, detail);
    PlacedFiles placement;
    if (! placement.place (temp.getFile(), file))
        throw RequestFailure (kNotSavedMessage,
                              occupied (file) ? file.getFullPathName() + " appeared while the song was measured"
                                              : "the finished file could not be moved onto " + file.getFullPathName());
    placement.keep();
}
} // namespace lathewise
