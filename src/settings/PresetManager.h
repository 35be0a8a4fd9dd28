#pragma once

#include "settings/BuiltInPresets.h"
#include "settings/ParameterState.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace lathewise
{
/** The store of named starting points: the fixed list of built-in presets (BuiltInPresets) and
    a per-user folder of preset files ("<name>.json", UserPresetFolder). User presets are never cached; every call that
   needs them reads the folder afresh. None of the operations throws or reports more than its result. */
class PresetManager
{
public:
    using BuiltIn = BuiltInPresets::Preset;

    static constexpr int kNumBuiltIns = BuiltInPresets::kCount;
    static constexpr const char* kGenrePrefix = BuiltInPresets::kGenrePrefix;
    /** Appended to every genre preset's description. */
    static constexpr const char* kDeliveryIntentSentence = BuiltInPresets::kDeliveryIntentSentence;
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
    juce::File presetsDir;
    std::vector<BuiltIn> builtIns;
};
} // namespace lathewise
