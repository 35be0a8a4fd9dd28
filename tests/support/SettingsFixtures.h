#pragma once

#include "settings/ParameterState.h"

#include <string>

namespace lathewise::test
{
/** Settings in which every field, band and measurement holds a value that no default, quick fix,
    genre curve or built-in preset uses, so any field a rewrite touches or misses shows. */
ParameterState scrambledSettings();

/** Every amount at 1, tone controls and EQ bands at extremes, +18 dB drive, Soft Clip. */
ParameterState fullyLoadedSettings();

/** One line per differing field ("width: 0.58 (expected 0.5)"), empty when the two are equal in
    every field, songMeasurements included. */
std::string settingsDifferences (const ParameterState& actual, const ParameterState& expected);
} // namespace lathewise::test
