#include "UserPresetFolder.h"

#include "io/JsonReader.h"
#include "io/JsonWriter.h"
#include "io/TextFileWriter.h"
#include "io/Utf8Text.h"

#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <memory>

namespace lathewise
{
namespace
{
constexpr int kMaxFileNameBytes = 255; // NAME_MAX on the systems we ship for

// A JSON object proper: the variant type also calls arrays "objects".
bool isJsonObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr && ! value.isArray();
}

/** The user preset files directly in folder, in directory-listing order, as
    File::findChildFiles (files only, links followed, "*.json" in any letter case)
    would give them. The folder is listed here because the library builds each
    name with an unchecked UTF-8 conversion that writes past its buffer when the
    name is not valid UTF-8 (a file name may hold any bytes but '/'); such a name
    cannot be a preset's and is skipped. */
juce::StringArray listNames (const juce::File& folder)
{
    juce::StringArray names;
    const std::unique_ptr<DIR, int (*) (DIR*)> listing (::opendir (folder.getFullPathName().toRawUTF8()), ::closedir);
    if (listing == nullptr)
        return names;

    while (const auto* entry = ::readdir (listing.get()))
    {
        const auto name = Utf8Text::fromCString (entry->d_name);
        if (std::strcmp (name.toRawUTF8(), entry->d_name) != 0
            || ::fnmatch (("*" + juce::String (UserPresetFolder::kExtension)).toRawUTF8(), entry->d_name, FNM_CASEFOLD)
                   != 0)
            continue;
        const auto file = folder.getChildFile (name);
        if (file.existsAsFile())
            names.add (file.getFileNameWithoutExtension());
    }
    return names;
}

} // namespace

juce::StringArray UserPresetFolder::names (const juce::File& folder)
{
    return listNames (folder);
}

juce::File UserPresetFolder::fileFor (const juce::File& folder, const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == ".." || name.containsAnyOf ("/\\")
        || juce::File::isAbsolutePath (name))
        return {};

    const auto fileName = name + kExtension;
    if (static_cast<int> (fileName.getNumBytesAsUTF8()) > kMaxFileNameBytes)
        return {};

    // Belt and braces: whatever the path library makes of the name, the result must be a file
    // of exactly that name directly inside the presets folder.
    const auto file = folder.getChildFile (fileName);
    if (file.getParentDirectory() != folder || file.getFileName() != fileName)
        return {};
    return file;
}

bool UserPresetFolder::read (const juce::File& file, juce::var& settings)
{
    juce::var root;
    if (JsonReader::parse (file.loadFileAsString(), root).failed() || ! isJsonObject (root))
        return false;

    // A preset file holds {"version", "name", "parameters"}; a bare settings object is accepted too.
    const auto* object = root.getDynamicObject();
    const juce::Identifier parametersKey ("parameters");
    settings = object->hasProperty (parametersKey) ? object->getProperty (parametersKey) : root;

    // A "parameters" value that is not a settings object is a damaged file: nothing to apply.
    return isJsonObject (settings);
}

bool UserPresetFolder::write (const juce::File& file, const juce::String& name, const ParameterState& state)
{
    auto* object = new juce::DynamicObject();
    const juce::var preset (object);
    object->setProperty ("version", ParameterState::kJsonVersion);
    object->setProperty ("name", name);
    object->setProperty ("parameters", state.toVar());

    return TextFileWriter::replaceWithText (file, JsonWriter::toString (preset, true), "\r\n");
}
} // namespace lathewise
