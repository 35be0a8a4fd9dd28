#pragma once

#include "settings/ParameterState.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace lathewise
{
/** The 43 built-in presets, kept as a table of rows and built into settings
    once per preset store. */
class BuiltInPresets
{
public:
    struct Preset
    {
        juce::String name;
        juce::String description;
        ParameterState parameters;
    };

    static constexpr int kCount = 43;
    static constexpr const char* kGenrePrefix = "GENRE /";
    /** Appended to every genre preset's description. */
    static constexpr const char* kDeliveryIntentSentence =
        " Loudness is delivery intent; use Match Level to measure this song before export.";

    /** Every built-in in table order, "Neutral / Manual" first. */
    static std::vector<Preset> build();
};
} // namespace lathewise
