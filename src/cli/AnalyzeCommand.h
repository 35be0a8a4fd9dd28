#pragma once

#include "RequestContext.h"
#include "core/Timeline.h"
#include "metering/LoudnessAnalyzer.h"
#include "picture/TimelinePicture.h"

namespace lathewise
{
/** "analyze" measures the loaded song; "smart" measures it and lets the
    mastering advisor rewrite the settings as a starting point. */
class AnalyzeCommand
{
public:
    static void run (RequestContext& context, bool smart);

    /** The members an analysis adds to a request, checked before any audio
        is read: "picture" and its "picturePath". Throws RequestFailure. */
    static void checkRequest (const juce::var& request);

    /** The files an analysis of request writes: its picture, when it asks for one. */
    static juce::Array<juce::File> filesWritten (const juce::var& request);

    /** What a picture of timeline shows around it: the title and artist (the
        request's, else the song's tags, else its file name), the engine's
        version, the target and the ceiling the settings hold. */
    static TimelinePicture::Content pictureOf (const RequestContext& context, const Timeline& timeline,
                                               const juce::String& title, const juce::String& artist);

    /** The "analysis" object of a result line; sourceChannels is the channel
        count of the file measured, before a mono file was doubled. */
    static juce::var analysis (const LoudnessAnalyzer::Result& result, int sourceChannels);

    /** The song's length in seconds, 0 without audio or a usable rate. */
    static double durationOf (const AudioFileManager& audio);
};
} // namespace lathewise
