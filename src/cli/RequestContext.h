#pragma once

#include "audio/AudioFileManager.h"
#include "settings/ParameterState.h"

#include <juce_core/juce_core.h>

namespace lathewise
{
class ReferenceTrack;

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
    /** The reference track the request names, loaded; nullptr when it names none. */
    ReferenceTrack* reference = nullptr;

    /** A request key read as text: a string as it is, a number as its decimal
        text; anything else (missing, null, true, an object, an array) as "", so
        no object's heap address or "[Array]" becomes a title or a path. */
    juce::String text (const char* key) const { return textOf (request, key); }

    static juce::String textOf (const juce::var& request, const char* key);

    /** A request path: absolute as given, otherwise against the working folder. */
    static juce::File pathFromText (const juce::String& text);
};
} // namespace lathewise
