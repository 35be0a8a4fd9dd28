#pragma once

#include "RequestContext.h"
#include "metering/LoudnessAnalyzer.h"

namespace lathewise
{
/** "analyze" measures the loaded song; "smart" measures it and lets the
    mastering advisor rewrite the settings as a starting point. */
class AnalyzeCommand
{
public:
    static void run (RequestContext& context, bool smart);

    /** The "analysis" object of a result line; sourceChannels is the channel
        count of the file measured, before a mono file was doubled. */
    static juce::var analysis (const LoudnessAnalyzer::Result& result, int sourceChannels);

    /** The song's length in seconds, 0 without audio or a usable rate. */
    static double durationOf (const AudioFileManager& audio);
};
} // namespace lathewise
