#include "ParameterState.h"

#include "core/ToneControl.h"

#include <cmath>
#include <limits>
#include <optional>

namespace lathewise
{
namespace
{
// 1.35 - 1.0 evaluated in float: one float step above the float nearest 0.35.
const float kWidthSpan = 1.35f - 1.0f;

bool inRange (float value, float low, float high)
{
    return std::isfinite (value) && value >= low && value <= high;
}

juce::var floatVar (float value)
{
    return juce::var (static_cast<double> (value));
}

template <typename Fn> void readIfPresent (const juce::DynamicObject& object, const char* key, Fn&& store)
{
    const juce::Identifier id (key);
    if (object.hasProperty (id))
        store (object.getProperty (id));
}

void readFloat (const juce::DynamicObject& object, const char* key, float& field)
{
    readIfPresent (object, key, [&] (const juce::var& v) { field = static_cast<float> (v); });
}

void readBool (const juce::DynamicObject& object, const char* key, bool& field)
{
    readIfPresent (object, key, [&] (const juce::var& v) { field = static_cast<bool> (v); });
}

/** The value's own conversion to int, except that a number beyond int's range
    saturates: the library's conversion casts a double straight to int, which
    is undefined for such values (and gives INT_MIN on x86, in range or not),
    and keeps only the low 32 bits of a 64-bit integer or of a string's digits
    (2^32 would read as 0). A string is read through its number's value. */
int toInt (const juce::var& v)
{
    if (v.isInt64())
        return static_cast<int> (juce::jlimit (static_cast<juce::int64> (std::numeric_limits<int>::min()),
                                               static_cast<juce::int64> (std::numeric_limits<int>::max()),
                                               static_cast<juce::int64> (v)));
    if (! v.isDouble() && ! v.isString())
        return static_cast<int> (v);
    const auto d = static_cast<double> (v);
    if (! (d > static_cast<double> (std::numeric_limits<int>::min())))
        return std::numeric_limits<int>::min(); // NaN too: refused wherever the field is checked
    if (d >= static_cast<double> (std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int> (d);
}

void readInt (const juce::DynamicObject& object, const char* key, int& field)
{
    readIfPresent (object, key, [&] (const juce::var& v) { field = toInt (v); });
}

juce::var bandToVar (const EqBand& band)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("enabled", band.enabled);
    object->setProperty ("type", band.type);
    object->setProperty ("frequencyHz", floatVar (band.frequencyHz));
    object->setProperty ("gainDb", floatVar (band.gainDb));
    object->setProperty ("q", floatVar (band.q));
    return juce::var (object);
}

void bandFromObject (const juce::DynamicObject& object, EqBand& band)
{
    readBool (object, "enabled", band.enabled);
    readInt (object, "type", band.type);
    readFloat (object, "frequencyHz", band.frequencyHz);
    readFloat (object, "gainDb", band.gainDb);
    readFloat (object, "q", band.q);
}
} // namespace

juce::String finalCharacterLabel (int finalCharacter)
{
    switch (finalCharacter)
    {
    case 1:
        return "Analog Console";
    case 2:
        return "Warm Tube";
    case 3:
        return "Magnetic Tape";
    case 4:
        return "Soft Clip";
    default:
        return "Clean & Safe";
    }
}

ParameterState::ParameterState() : eq (defaultEqBands()), songMeasurements (defaultSongMeasurements()) {}

std::array<EqBand, ParameterState::kNumEqBands> ParameterState::defaultEqBands()
{
    using T = EqFilterType;
    return {{
        {true, 40.0f, 0.0f, 0.7f, static_cast<int> (T::LowShelf)},
        {true, 85.0f, 0.0f, 1.0f, static_cast<int> (T::Peak)},
        {true, 220.0f, 0.0f, 1.0f, static_cast<int> (T::Peak)},
        {true, 2500.0f, 0.0f, 1.0f, static_cast<int> (T::Peak)},
        {true, 12000.0f, 0.0f, 0.7f, static_cast<int> (T::HighShelf)},
        {false, 18000.0f, 0.0f, 0.7f, static_cast<int> (T::LowPass)},
    }};
}

std::array<float, ParameterState::kNumSongMeasurements> ParameterState::defaultSongMeasurements()
{
    return {-70.0f, -70.0f, -70.0f, 0.0f, 0.0f};
}

void ParameterState::resetToDefaults()
{
    *this = ParameterState();
}

float ParameterState::mapWidth (float control)
{
    if (control > 0.5f)
        return 1.0f + 2.0f * kWidthSpan * (control - 0.5f);
    return 0.75f + 2.0f * 0.25f * control;
}

float ParameterState::unmapWidth (float factor)
{
    factor = juce::jlimit (0.75f, 1.35f, factor);
    if (factor <= 1.0f)
        return 2.0f * (factor - 0.75f);
    return 0.5f + (factor - 1.0f) * 0.5f / kWidthSpan;
}

float ParameterState::mapToneShelfDb (float control)
{
    return toneShelfDb (control);
}

bool ParameterState::validate (juce::String& error) const
{
    auto fail = [&error] (const char* message)
    {
        error = message;
        return false;
    };

    for (float unit : {monoLow, monoHigh, width, punch, deChirp, deEsser, bass, mud, mid, treble, warmth, analogLife,
                       warmExciter, airExciter, tapeHiss})
        if (! inRange (unit, 0.0f, 1.0f))
            return fail (kRangeMessage);

    if (! inRange (masterVolDb, -12.0f, 18.0f) || ! inRange (targetLufs, -30.0f, -5.0f)
        || ! inRange (ceilingDb, -12.0f, 0.0f) || ! inRange (fadeInSec, 0.0f, 10.0f)
        || ! inRange (fadeOutSec, 0.0f, 15.0f))
        return fail (kRangeMessage);

    const auto character = static_cast<int> (finalCharacter);
    if (character < 0 || character > 4)
        return fail (kFinalCharacterMessage);

    for (const auto& band : eq)
    {
        if (! inRange (band.frequencyHz, 20.0f, 22000.0f) || ! inRange (band.gainDb, -18.0f, 18.0f)
            || ! inRange (band.q, 0.1f, 12.0f))
            return fail (kRangeMessage);
        if (band.type < 0 || band.type > 4)
            return fail (kEqFilterMessage);
    }
    return true;
}

juce::var ParameterState::toVar() const
{
    auto* object = new juce::DynamicObject();
    juce::var result (object);

    object->setProperty ("version", kJsonVersion);
    object->setProperty ("masteredPath", masteredPath);
    object->setProperty ("loopEnabled", loopEnabled);
    object->setProperty ("fadeInSec", floatVar (fadeInSec));
    object->setProperty ("fadeOutSec", floatVar (fadeOutSec));
    object->setProperty ("monoLow", floatVar (monoLow));
    object->setProperty ("monoHigh", floatVar (monoHigh));
    object->setProperty ("width", floatVar (width));
    object->setProperty ("punch", floatVar (punch));
    object->setProperty ("deChirp", floatVar (deChirp));
    object->setProperty ("deEsser", floatVar (deEsser));
    object->setProperty ("bass", floatVar (bass));
    object->setProperty ("mud", floatVar (mud));
    object->setProperty ("mid", floatVar (mid));
    object->setProperty ("treble", floatVar (treble));
    object->setProperty ("warmth", floatVar (warmth));
    object->setProperty ("analogLife", floatVar (analogLife));
    object->setProperty ("warmExciter", floatVar (warmExciter));
    object->setProperty ("airExciter", floatVar (airExciter));
    object->setProperty ("tapeHiss", floatVar (tapeHiss));
    object->setProperty ("masterVolDb", floatVar (masterVolDb));
    object->setProperty ("finalCharacter", static_cast<int> (finalCharacter));
    object->setProperty ("lowCut", lowCut);
    object->setProperty ("hiCut", hiCut);

    juce::Array<juce::var> bands;
    for (const auto& band : eq)
        bands.add (bandToVar (band));
    object->setProperty ("eq", bands);

    object->setProperty ("loudnessPreset", loudnessPreset);
    object->setProperty ("targetLufs", floatVar (targetLufs));
    object->setProperty ("ceilingDb", floatVar (ceilingDb));
    object->setProperty ("useTruePeak", useTruePeak);
    object->setProperty ("normalizeGainDb", floatVar (normalizeGainDb));
    object->setProperty ("normalizeActive", normalizeActive);
    return result;
}

void ParameterState::fromVar (const juce::var& value)
{
    const auto* object = value.getDynamicObject();
    if (object == nullptr || value.isArray())
        return;

    ParameterState next;
    const auto& o = *object;
    readBool (o, "masteredPath", next.masteredPath);
    readBool (o, "loopEnabled", next.loopEnabled);
    readFloat (o, "fadeInSec", next.fadeInSec);
    readFloat (o, "fadeOutSec", next.fadeOutSec);
    readFloat (o, "monoLow", next.monoLow);
    readFloat (o, "monoHigh", next.monoHigh);
    readFloat (o, "width", next.width);
    readFloat (o, "punch", next.punch);
    readFloat (o, "deChirp", next.deChirp);
    readFloat (o, "deEsser", next.deEsser);
    readFloat (o, "bass", next.bass);
    readFloat (o, "mud", next.mud);
    readFloat (o, "mid", next.mid);
    readFloat (o, "treble", next.treble);
    readFloat (o, "warmth", next.warmth);
    readFloat (o, "analogLife", next.analogLife);
    readFloat (o, "warmExciter", next.warmExciter);
    readFloat (o, "airExciter", next.airExciter);
    readFloat (o, "tapeHiss", next.tapeHiss);
    readFloat (o, "masterVolDb", next.masterVolDb);

    int character = static_cast<int> (next.finalCharacter);
    readInt (o, "finalCharacter", character);
    next.finalCharacter = static_cast<FinalCharacter> (character);

    readBool (o, "lowCut", next.lowCut);
    readBool (o, "hiCut", next.hiCut);

    if (const auto* bands = o.getProperty ("eq").getArray())
        for (int i = 0; i < juce::jmin (bands->size(), kNumEqBands); ++i)
            if (const auto* band = bands->getReference (i).getDynamicObject())
                bandFromObject (*band, next.eq[static_cast<size_t> (i)]);

    readInt (o, "loudnessPreset", next.loudnessPreset);
    readFloat (o, "targetLufs", next.targetLufs);
    readFloat (o, "ceilingDb", next.ceilingDb);
    readBool (o, "useTruePeak", next.useTruePeak);
    readFloat (o, "normalizeGainDb", next.normalizeGainDb);
    // Never validated (it is the engine's own measurement, carried along), so a
    // gain that is not a number returns to its default rather than travelling
    // on into the chain and into every JSON form, which has no text for it.
    if (! std::isfinite (next.normalizeGainDb))
        next.normalizeGainDb = ParameterState().normalizeGainDb;
    readBool (o, "normalizeActive", next.normalizeActive);

    *this = next;
}
// ---------------------------------------------------------------------------------------------
// Quick fixes and genre curves. Each is a fixed rewrite held as a table: one row per field, one
// column per fix or genre, an empty cell meaning "leave the field as it is".

namespace
{
/** The field that one table row writes. Cells are stored as float and converted to the field's
    own type on writing: a switch is on for any non-zero cell, an index or mode takes the whole
    number. */
struct Field
{
    constexpr Field (float ParameterState::*member) : real (member) {}
    constexpr Field (bool ParameterState::*member) : flag (member) {}
    constexpr Field (int ParameterState::*member) : index (member) {}
    constexpr Field (FinalCharacter ParameterState::*member) : mode (member) {}
    constexpr Field (int bandIndex, float EqBand::*member) : band (bandIndex), bandReal (member) {}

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

    float ParameterState::*real = nullptr;
    bool ParameterState::*flag = nullptr;
    int ParameterState::*index = nullptr;
    FinalCharacter ParameterState::*mode = nullptr;
    int band = -1;
    float EqBand::*bandReal = nullptr;
};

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
constexpr float kCleanSafe = static_cast<float> (static_cast<int> (FinalCharacter::CleanSafe));
constexpr float kAnalogConsole = static_cast<float> (static_cast<int> (FinalCharacter::AnalogConsole));

enum QuickFix : size_t
{
    Humanize,
    Stereo,
    Bass,
    Mid,
    High,
    kNumQuickFixes
};

struct QuickFixRow
{
    Field field;
    Cell cells[kNumQuickFixes];
};

using S = ParameterState;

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

void applyQuickFix (ParameterState& state, QuickFix fix)
{
    for (const auto& row : kQuickFixTable)
        if (const auto& cell = row.cells[fix])
            row.field.write (state, *cell);
}

constexpr size_t kNumGenres = 4;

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
    GenrePreset genre;
    int band;
    float frequencyHz;
    float gainDb;
    float q;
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

void ParameterState::applyQuickFixHumanize()
{
    applyQuickFix (*this, Humanize);
}

void ParameterState::applyQuickFixStereo()
{
    applyQuickFix (*this, Stereo);
}

void ParameterState::applyQuickFixBass()
{
    applyQuickFix (*this, Bass);
}

void ParameterState::applyQuickFixMid()
{
    applyQuickFix (*this, Mid);
}

void ParameterState::applyQuickFixHigh()
{
    applyQuickFix (*this, High);
}

void ParameterState::applyGenrePreset (GenrePreset genre)
{
    resetToDefaults();

    // A value outside the four families (a cast from outside input) resets only.
    const auto column = static_cast<size_t> (static_cast<int> (genre));
    if (column >= kNumGenres)
        return;

    for (const auto& row : kGenreCurveTable)
        if (const auto& cell = row.cells[column])
            row.field.write (*this, *cell);

    for (const auto& row : kGenreBandTable)
    {
        if (row.genre != genre)
            continue;
        auto& band = eq[static_cast<size_t> (row.band)];
        band.enabled = true;
        band.frequencyHz = row.frequencyHz;
        band.gainDb = row.gainDb;
        band.q = row.q;
        band.type = static_cast<int> (row.type);
    }
}
} // namespace lathewise
