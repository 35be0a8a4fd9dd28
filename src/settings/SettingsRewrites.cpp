// Each rewrite is held as a table: one row per field, one column per fix or
// genre, an empty cell meaning "leave the field as it is".
#include "SettingsRewrites.h"

#include <optional>

namespace lathewise
{
namespace
{
using S = ParameterState;

/** The field that one table row writes. Cells are stored as float and converted to the field's
    own type on writing: a switch is on for any non-zero cell, an index or mode takes the whole
    number. */
struct Field
{
    // The constructors are implicit so that a table row can start with a bare member pointer such
    // as &S::width. The pointer's type picks the overload, which sets the one pointer that write
    // later finds non-null.
    constexpr Field (float ParameterState::*member) : real (member) {}
    constexpr Field (bool ParameterState::*member) : flag (member) {}
    constexpr Field (int ParameterState::*member) : index (member) {}
    constexpr Field (FinalCharacter ParameterState::*member) : mode (member) {}
    constexpr Field (int bandIndex, float EqBand::*member) : band (bandIndex), bandReal (member) {}

    // Finds the field's type by testing which member pointer is set, then converts the cell to it.
    // For example, 5.0f in the loudnessPreset row is stored as the integer 5, and kOn in the
    // lowCut row becomes true.
    void write (ParameterState& state, float value) const
    {
        if (real != nullptr)
            state.*real = value;
        else if (flag != nullptr)
            state.*flag = value != 0.0f;
        else if (index != nullptr)
            state.*index = static_cast<int> (value);
        else if (mode != nullptr)
            state.*mode = static_cast<FinalCharacter> (static_cast<int> (value));
        else
            state.eq[static_cast<size_t> (band)].*bandReal = value;
    }

    // Each constructor sets one of these member pointers and leaves the others null. A new field
    // type needs its own pointer, constructor and branch in write, otherwise it would fall through
    // to the band case.
    float ParameterState::*real = nullptr;
    bool ParameterState::*flag = nullptr;
    int ParameterState::*index = nullptr;
    FinalCharacter ParameterState::*mode = nullptr;
    // Index into ParameterState::eq, meaningful only together with bandReal. The -1 stays in place
    // for fields outside the equaliser, and write does not use it for them.
    int band = -1;
    float EqBand::*bandReal = nullptr;
};

// Lets a table row address one value inside one equaliser band. Writing through it changes that
// value alone, so the band's enabled switch, type and other numbers stay as they were.
constexpr Field bandGainDb (int band)
{
    return {band, &EqBand::gainDb};
}
constexpr Field bandFrequencyHz (int band)
{
    return {band, &EqBand::frequencyHz};
}

using Cell = std::optional<float>;
constexpr float kOn = 1.0f;
// Cells are floats, so the enumerator is stored as its number. A float holds whole numbers exactly
// up to 2^24, so the value comes back unchanged in Field::write.
constexpr float kCleanSafe = static_cast<float> (static_cast<int> (FinalCharacter::CleanSafe));
constexpr float kAnalogConsole = static_cast<float> (static_cast<int> (FinalCharacter::AnalogConsole));

// Must equal the number of QuickFix enumerators, whose order is the column order. It sizes the
// rows and is also the bound that applyQuickFix checks before indexing.
constexpr size_t kNumQuickFixes = 5;

struct QuickFixRow
{
    Field field;
    // An empty cell differs from 0.0f: Humanize sets tapeHiss to 0, while Stereo leaves tapeHiss
    // alone. A row written with too few cells still compiles, and its missing last columns count
    // as empty.
    Cell cells[kNumQuickFixes];
};

// clang-format off
constexpr QuickFixRow kQuickFixTable[] = {
    //  field                    Humanize         Stereo  Bass    Mid     High
    { &S::monoLow,           { 0.30f,           0.55f,  0.50f,  {},     {}     } },
    { &S::monoHigh,          { 0.16f,           0.30f,  {},     {},     0.35f  } },
    { &S::width,             { 0.51f,           0.58f,  {},     {},     {}     } },
    { &S::punch,             { 0.18f,           {},     0.45f,  {},     {}     } },
    { &S::deChirp,           { 0.28f,           {},     {},     {},     0.45f  } },
    { &S::deEsser,           { 0.20f,           {},     {},     0.30f,  0.40f  } },
    { &S::bass,              { 0.52f,           {},     0.62f,  {},     {}     } },
    { &S::mud,               { 0.10f,           {},     0.25f,  0.40f,  {}     } },
    { &S::mid,               { 0.51f,           {},     {},     0.58f,  {}     } },
    { &S::treble,            { 0.49f,           {},     {},     {},     0.52f  } },
    { &S::warmth,            { 0.26f,           {},     0.35f,  {},     {}     } },
    { &S::analogLife,        { 0.14f,           {},     {},     {},     {}     } },
    { &S::warmExciter,       { 0.07f,           {},     {},     {},     {}     } },
    { &S::airExciter,        { 0.04f,           {},     {},     {},     0.30f  } },
    { &S::tapeHiss,          { 0.0f,            {},     {},     {},     {}     } },
    { &S::masterVolDb,       { 0.0f,            {},     {},     {},     {}     } },
    { &S::finalCharacter,    { kAnalogConsole,  {},     {},     {},     {}     } },
    { bandGainDb (0),        { {},              {},     1.5f,   {},     {}     } },
    { bandGainDb (1),        { {},              {},     1.0f,   {},     {}     } },
    { bandGainDb (2),        { {},              {},     {},     -1.5f,  {}     } },
    { bandGainDb (3),        { {},              {},     {},     1.0f,   {}     } },
    // Moves the band only: band 5 stays disabled and keeps its type.
    { bandFrequencyHz (5),   { {},              {},     {},     {},     16000.0f } },
};
// clang-format on

constexpr size_t kNumGenres = 4;

// Same layout as QuickFixRow, but these cells land on freshly reset settings. An empty cell
// therefore leaves the default, not what the user had before.
struct GenreRow
{
    Field field;
    Cell cells[kNumGenres]; // indexed by GenrePreset
};

// clang-format off
constexpr GenreRow kGenreCurveTable[] = {
    //  field                    BassHeavy       WarmOrganic  BrightModern  DynamicAcoustic
    { &S::monoLow,           { 0.60f,          {},          0.50f,        {}    } },
    { &S::monoHigh,          { 0.12f,          {},          0.10f,        {}    } },
    { &S::width,             { 0.52f,          0.50f,       0.56f,        0.50f } },
    { &S::punch,             { 0.34f,          0.08f,       0.40f,        0.04f } },
    { &S::deChirp,           { {},             {},          {},           0.02f } },
    { &S::deEsser,           { {},             0.16f,       0.10f,        0.03f } },
    { &S::bass,              { 0.58f,          0.48f,       0.55f,        {}    } },
    { &S::mud,               { 0.12f,          0.08f,       0.16f,        {}    } },
    { &S::mid,               { 0.49f,          0.54f,       0.50f,        {}    } },
    { &S::treble,            { 0.50f,          0.51f,       0.51f,        {}    } },
    { &S::lowCut,            { {},             kOn,         {},           {}    } },
    { &S::warmth,            { 0.18f,          0.18f,       0.08f,        0.04f } },
    { &S::analogLife,        { 0.10f,          0.08f,       0.05f,        {}    } },
    { &S::warmExciter,       { 0.05f,          {},          {},           {}    } },
    { &S::airExciter,        { {},             0.06f,       0.10f,        {}    } },
    { &S::masterVolDb,       { 1.0f,           0.5f,        1.5f,         0.0f  } },
    { &S::finalCharacter,    { kAnalogConsole, kCleanSafe,  kCleanSafe,   kCleanSafe } },
    { &S::loudnessPreset,    { 5.0f,           2.0f,        1.0f,         5.0f  } },
    { &S::targetLufs,        { -12.0f,         -16.0f,      -11.0f,       -18.0f } },
};
// clang-format on

/** One equaliser band a genre curve sets; the band is also switched on. */
struct GenreBandRow
{
    // Selects the rows to apply by comparison, not by position, so a genre may have several rows
    // or none. DynamicAcoustic has none and keeps the equaliser bands as the reset leaves them.
    GenrePreset genre;
    int band;
    float frequencyHz;
    float gainDb;
    float q;
    // Kept as the enum for readable rows and converted to int when copied, because EqBand stores
    // its type as a number.
    EqFilterType type;
};

// clang-format off
constexpr GenreBandRow kGenreBandTable[] = {
    // genre                         band  frequencyHz  gainDb  q      type
    { GenrePreset::BassHeavy,        1,    55.0f,       0.8f,   0.8f,  EqFilterType::Peak      },
    { GenrePreset::BassHeavy,        2,    250.0f,      -0.8f,  1.0f,  EqFilterType::Peak      },
    { GenrePreset::WarmOrganic,      2,    280.0f,      -0.5f,  0.85f, EqFilterType::Peak      },
    { GenrePreset::WarmOrganic,      3,    2800.0f,     0.5f,   0.9f,  EqFilterType::Peak      },
    { GenrePreset::BrightModern,     1,    70.0f,       0.6f,   0.8f,  EqFilterType::Peak      },
    { GenrePreset::BrightModern,     2,    300.0f,      -0.7f,  1.0f,  EqFilterType::Peak      },
    { GenrePreset::BrightModern,     4,    9000.0f,     0.4f,   0.75f, EqFilterType::HighShelf },
};
// clang-format on
} // namespace

// Works on the current settings without a reset, so fixes accumulate and the last one wins where
// they overlap. Humanize followed by Bass leaves bass at 0.62 instead of 0.52, while width stays
// at Humanize's 0.51. The cells are absolute values, so repeating a fix changes nothing more.
void SettingsRewrites::applyQuickFix (ParameterState& state, QuickFix fix)
{
    // A negative value turns into a very large unsigned number, so the single comparison below
    // rejects both ends of the range.
    const auto column = static_cast<size_t> (fix);
    if (column >= kNumQuickFixes)
        return;
    // The condition tests whether the cell holds a value, not whether that value is non-zero, so a
    // 0.0f cell is still written.
    for (const auto& row : kQuickFixTable)
        if (const auto& cell = row.cells[column])
            row.field.write (state, *cell);
}

void SettingsRewrites::applyGenrePreset (ParameterState& state, GenrePreset genre)
{
    // Has to come before both tables, since it would wipe out anything they had set. It also makes
    // the result independent of the genre chosen earlier.
    state.resetToDefaults();

    // A value outside the four families (a cast from outside input) resets only.
    const auto column = static_cast<size_t> (static_cast<int> (genre));
    if (column >= kNumGenres)
        return;

    // For BassHeavy this takes column 0: width becomes 0.52, targetLufs -12 and loudnessPreset 5,
    // while the empty deChirp cell is skipped.
    for (const auto& row : kGenreCurveTable)
        if (const auto& cell = row.cells[column])
            row.field.write (state, *cell);

    // The whole table is scanned because one genre can own several rows. BassHeavy matches two:
    // band 1 at 55 Hz with +0.8 dB and band 2 at 250 Hz with -0.8 dB.
    for (const auto& row : kGenreBandTable)
    {
        if (row.genre != genre)
            continue;
        // A reference, so the assignments below change the band inside state and not a copy.
        auto& band = state.eq[static_cast<size_t> (row.band)];
        band.enabled = true;
        band.frequencyHz = row.frequencyHz;
        band.gainDb = row.gainDb;
        band.q = row.q;
        band.type = static_cast<int> (row.type);
    }
}
} // namespace lathewise
