#pragma once

#include "settings/ParameterState.h"

#include <juce_core/juce_core.h>

namespace lathewise
{
/** The per-user folder of preset files ("<name>.json"): listing, naming,
    reading and writing them. Never cached; every call reads the folder afresh. */
class UserPresetFolder
{
public:
    static constexpr const char* kExtension = ".json";

    /** The user preset files directly in folder, in directory-listing order,
        without their extension. */
    static juce::StringArray names (const juce::File& folder);

    /** The file a preset of this name lives in, or a default (empty) juce::File
        when the name is refused (see PresetManager::getUserPresetFile). */
    static juce::File fileFor (const juce::File& folder, const juce::String& name);

    /** Reads the settings object of a preset file ({"version", "name",
        "parameters"}, or a bare settings object); false for a file that holds
        no settings object. */
    static bool read (const juce::File& file, juce::var& settings);

    /** Writes {"version", "name", "parameters"} as one line, replacing the file. */
    static bool write (const juce::File& file, const juce::String& name, const ParameterState& state);
};
} // namespace lathewise
