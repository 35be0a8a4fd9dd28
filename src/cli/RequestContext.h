#pragma once

#include "audio/AudioFileManager.h"
#include "settings/ParameterState.h"

#include <juce_core/juce_core.h>

namespace lathewise
{
/** What the driver hands a command once the common steps are done: the parsed
    request, the loaded song and the validated settings. The driver owns all
    of it for the length of the run. */
struct RequestContext
{
    const juce::var& request;
    juce::File inputFile;
    juce::File lockFile;
    AudioFileManager& audio;
    ParameterState& settings;

    /** A request key read as text (numbers as their decimal text, missing as ""). */
    juce::String text (const char* key) const { return request[key].toString(); }

    /** A request path: absolute as given, otherwise against the working folder. */
    static juce::File pathFromText (const juce::String& text);
};
} // namespace lathewise
