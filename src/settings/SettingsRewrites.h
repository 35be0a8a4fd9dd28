#pragma once

#include "settings/ParameterState.h"

namespace lathewise
{
/** The fixed rewrites of the settings record behind the one-click repairs and
    the genre curves, each held as a table of the fields it sets. */
class SettingsRewrites
{
public:
    /** The columns of the quick-fix table, in its order. */
    enum class QuickFix : int
    {
        Humanize,
        Stereo,
        Bass,
        Mid,
        High
    };

    /** Sets the fields the fix sets and leaves every other as it is. */
    static void applyQuickFix (ParameterState& state, QuickFix fix);
    /** Resets to the defaults, then sets the genre's fields and equaliser
        bands; a value outside the four families resets only. */
    static void applyGenrePreset (ParameterState& state, GenrePreset genre);
};
} // namespace lathewise
