#pragma once

#include "io/PlacedFiles.h"

#include <juce_core/juce_core.h>

namespace lathewise
{
/** The rules every file a render or an album writes is held to: it never
    replaces anything, is never a source or the job's lock, has a name that can
    exist, and arrives through a hidden temporary file moved into place. */
class DeliveryFiles
{
public:
    /** Whether anything is at file's name: a file, a folder, or a symbolic
        link even when it leads nowhere. */
    static bool occupied (const juce::File& file);

    /** Why file cannot be one the job writes (one of inputs, the lock, taken,
        a name too long), or empty when it can. */
    static juce::String obstacle (const juce::File& file, const juce::Array<juce::File>& inputs,
                                  const juce::File& lockFile);

    /** The detail of a failed render of output: the folder that could not be
        made (folder is the result of making it), why no file can be created in
        it, or the file that appeared at a destination meanwhile. */
    static juce::String whyRenderFailed (const juce::File& output, const juce::Result& folder,
                                         const juce::String& error);

    /** The side file found taken at placement: someone created it while the
        song was rendering. */
    static juce::String appeared (const juce::File& file);

    /** text into a hidden temporary file (its "\n" line ends as lineEnd
        when given), placed at file, which it never replaces. False with
        detail saying why. */
    static bool placeText (const juce::File& file, const juce::String& text, PlacedFiles& placement,
                           juce::String& detail, const char* lineEnd = nullptr);
};
} // namespace lathewise
