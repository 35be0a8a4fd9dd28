#pragma once

#include "RequestContext.h"
#include "picture/TimelinePicture.h"

#include <juce_core/juce_core.h>

namespace lathewise
{
/** What a request asks of the timeline's picture: "picture": true draws it,
    beside each delivery of a render (NAME.ext.svg, placed with the delivery)
    or, for "analyze" and "smart", at "picturePath", a new ".svg" file. */
class PictureRequest
{
public:
    static constexpr const char* kPathMessage =
        "Choose a new .svg file for the picture; existing files are never overwritten.";
    static constexpr const char* kNotSavedMessage = "The picture could not be saved. No partial files were kept.";

    /** Whether the request asks for a picture: "picture" is true. Absent,
        null and false ask for none; any other value makes the request
        invalid (RequestFailure). */
    static bool isAsked (const juce::var& request);

    /** The file an analysis' picture is written to, checked with the request
        (before the lock and the audio): "picturePath" names a file ending in
        ".svg" (any letter case) whose name fits the file system. Throws
        RequestFailure with kPathMessage and a detail saying why. */
    static juce::File analysisFile (const juce::var& request);

    /** Nothing may be at file yet, nor may it be the input or the lock.
        Throws RequestFailure with kPathMessage. */
    static void checkFree (const juce::File& file, const RequestContext& context);

    /** Draws content into a hidden temporary file beside file and moves it
        there, never over anything. Throws RequestFailure with
        kNotSavedMessage when it cannot, leaving nothing behind. */
    static void place (const TimelinePicture::Content& content, const juce::File& file);
};
} // namespace lathewise
