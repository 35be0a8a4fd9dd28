#pragma once

#include "settings/ParameterState.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace lathewise
{
/** The store of named starting points: the fixed list of built-in presets and a per-user folder
    of preset files ("<name>.json"). User presets are never cached; every call that needs them
    reads the folder afresh. None of the operations throws or reports more than its result. */
class PresetManager
{
public:
    struct BuiltIn
    {
        juce::String name;
        juce::String description;
        ParameterState parameters;
    };

    static constexpr int kNumBuiltIns = 43;
    static constexpr const char* kGenrePrefix = "GENRE /";
    /** Appended to every genre preset's description. */
    static constexpr const char* kDeliveryIntentSentence =
        " Loudness is delivery intent; use Match Level to measure this song before export.";
    /** The description of any name that is not a built-in. */
    static constexpr const char* kUserPresetDescription =
        "Your saved Lathewise settings. Fine-tune and level-match for this song before export.";

    /** Uses the presets folder under the user application-data folder. */
    PresetManager();
    /** Uses the given presets folder instead (tests, or a host with its own location). Like the
        default constructor it creates the folder if it is missing. */
    explicit PresetManager (const juce::File& presetsFolder);

    /** <user application data>/Application Support/Vantorel/Lathewise/Presets */
    static juce::File getDefaultPresetsDir();
    /** The presets folder in use; it is not created here. */
    juce::File getPresetsDir() const;

    /** "Neutral / Manual", the other non-genre built-ins, the genre built-ins, then the user
        files in directory-listing order. Duplicates are kept. */
    juce::StringArray getPresetNames() const;

    /** Applies the named preset (built-ins searched first) to state, keeping masteredPath,
        loopEnabled and songMeasurements. False, with state untouched, when nothing was applied. */
    bool loadPreset (const juce::String& name, ParameterState& state) const;

    juce::String getPresetDescription (const juce::String& name) const;

    /** Writes {"version", "name", "parameters"} as one line to "<name>.json" in the presets
        folder, replacing any file of that name. False when the name is refused or the write fails. */
    bool saveUserPreset (const juce::String& name, const ParameterState& state) const;

    const std::vector<BuiltIn>& getBuiltIns() const { return builtIns; }

    /** The file a user preset of this name lives in, or a default (empty) juce::File when the name
        is refused: empty, ".", "..", containing a separator ('/' or '\\'), read as an absolute or
        home-relative path ('~'), or too long for a file name with the ".json" extension. */
    juce::File getUserPresetFile (const juce::String& name) const;

private:
    void initBuiltIns();

    juce::File presetsDir;
    std::vector<BuiltIn> builtIns;
};
}
