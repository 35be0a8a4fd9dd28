#pragma once

#include "settings/PresetManager.h"

#include <juce_core/juce_core.h>

namespace lathewise
{
/** The "--catalog" answer: every built-in preset with its description and full settings, the
    four one-click repairs as patches against the defaults, the default settings, and the
    delivery formats (with their qualities) and sample rates a render may ask for. */
class CatalogCommand
{
public:
    /** The catalogue object, {"presets", "repairs", "defaults", "formats", "sampleRates"}, from a PresetManager on the
        user's presets folder (which it creates when missing). */
    static juce::var build();
    /** The same from the given store; its user presets never enter the catalogue. */
    static juce::var build (const PresetManager& presets);

    /** The part of after that differs from before, compared on single-line JSON texts: objects
        give the changed keys of after (keys only in before are ignored), arrays give an object
        keyed by the decimal index, anything else a copy of after. */
    static juce::var patchDifference (const juce::var& before, const juce::var& after);
};
} // namespace lathewise
