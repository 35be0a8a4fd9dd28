/*
 * Resolves a preset name to a complete set of settings, from the built-in list held in memory or
 * from a JSON file in the presets folder. Loading searches the built-ins first and returns at the
 * first match, so a user file with the same name is not reached. Both routes overwrite the whole
 * state and then put back the few fields that belong to the song. Listing, loading and saving
 * leave file naming and file access to UserPresetFolder.
 */
#include "PresetManager.h"

#include "settings/UserPresetFolder.h"

namespace lathewise
{
namespace
{
/** The settings fields that no preset load changes. */
struct KeptFields
{
    explicit KeptFields (const ParameterState& state)
        : masteredPath (state.masteredPath), loopEnabled (state.loopEnabled), songMeasurements (state.songMeasurements)
    {
    }

    void restore (ParameterState& state) const
    {
        state.masteredPath = masteredPath;
        state.loopEnabled = loopEnabled;
        state.songMeasurements = songMeasurements;
    }

    bool masteredPath;
    bool loopEnabled;
    std::array<float, ParameterState::kNumSongMeasurements> songMeasurements;
};
} // namespace

PresetManager::PresetManager() : PresetManager (getDefaultPresetsDir()) {}

PresetManager::PresetManager (const juce::File& presetsFolder) : presetsDir (presetsFolder)
{
    builtIns = BuiltInPresets::build();
    // A folder that cannot be created only means that no user presets are found later.
    [[maybe_unused]] const auto created = presetsDir.createDirectory();
}

juce::File PresetManager::getDefaultPresetsDir()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("Vantorel/Lathewise")
        .getChildFile ("Presets");
}

juce::File PresetManager::getPresetsDir() const
{
    return presetsDir;
}

juce::StringArray PresetManager::getPresetNames() const
{
    juce::StringArray names;
    // front() on an empty vector is undefined, so this check has to come first.
    if (builtIns.empty())
        return names;

    names.add (builtIns.front().name);
    // Two passes split the rest by prefix while each group keeps its order in the list. Both start
    // at 1 because the first entry is already added.
    for (size_t i = 1; i < builtIns.size(); ++i)
        if (! builtIns[i].name.startsWith (kGenrePrefix))
            names.add (builtIns[i].name);
    for (size_t i = 1; i < builtIns.size(); ++i)
        if (builtIns[i].name.startsWith (kGenrePrefix))
            names.add (builtIns[i].name);

    names.addArray (UserPresetFolder::names (presetsDir));
    return names;
}

juce::File PresetManager::getUserPresetFile (const juce::String& name) const
{
    return UserPresetFolder::fileFor (presetsDir, name);
}

bool PresetManager::loadPreset (const juce::String& name, ParameterState& state) const
{
    // Copied before anything is written, since both routes below replace these fields too.
    const KeptFields kept (state);

    for (const auto& builtIn : builtIns)
    {
        if (builtIn.name == name)
        {
            state = builtIn.parameters;
            kept.restore (state);
            return true;
        }
    }

    const auto file = getUserPresetFile (name);
    if (file == juce::File() || ! file.existsAsFile())
        return false;

    // Read into a separate value, so a damaged file returns false before state is touched.
    juce::var settings;
    if (! UserPresetFolder::read (file, settings))
        return false;

    // Keys missing from the file become defaults here rather than keeping their current values.
    state.fromVar (settings);
    kept.restore (state);
    return true;
}

juce::String PresetManager::getPresetDescription (const juce::String& name) const
{
    for (const auto& builtIn : builtIns)
        if (builtIn.name == name)
            return builtIn.description;
    // The folder is not consulted, so a name with no file gets this text too.
    return kUserPresetDescription;
}

bool PresetManager::saveUserPreset (const juce::String& name, const ParameterState& state) const
{
    const auto file = getUserPresetFile (name);
    if (file == juce::File())
        return false;

    return UserPresetFolder::write (file, name, state);
}
} // namespace lathewise
