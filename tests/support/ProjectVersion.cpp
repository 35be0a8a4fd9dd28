/*
 * Cuts the version out of the build script as plain text: "project(lathewise VERSION 1.2.3
 * LANGUAGES CXX)" yields "1.2.3", and a missing marker yields an empty string.
 */
#include "ProjectVersion.h"

namespace lathewise::test
{
juce::String projectVersion()
{
    const auto text = juce::File (LATHEWISE_SOURCE_DIR "/CMakeLists.txt").loadFileAsString();
    const auto declaration =
        text.fromFirstOccurrenceOf ("project(lathewise", false, false).upToFirstOccurrenceOf (")", false, false);
    return declaration.fromFirstOccurrenceOf ("VERSION", false, false)
        .trimStart()
        .upToFirstOccurrenceOf (" ", false, false);
}
} // namespace lathewise::test
