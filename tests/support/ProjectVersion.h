#pragma once

#include <juce_core/juce_core.h>

namespace lathewise::test
{
/** The version the project declares in its top-level CMakeLists.txt
    ("project(lathewise VERSION x.y.z ..."), read from the source tree: the
    oracle for the version the engine reports. Empty when it cannot be read. */
juce::String projectVersion();
} // namespace lathewise::test
