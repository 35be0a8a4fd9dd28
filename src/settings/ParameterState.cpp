#include "ParameterState.h"

#include "SettingsRewrites.h"
#include "core/ToneControl.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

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

/** Whether the value's number (a string's too) is a whole-number 32-bit
    integer's or lies between two of them, so reading it loses nothing. */
bool fitsInt (const juce::var& v)
{
    if (v.isInt64())
    {
        const auto n = static_cast<juce::int64> (v);
        return n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max();
    }
    if (! v.isDouble() && ! v.isString())
        return true;
    const auto d = static_cast<double> (v);
    return d > static_cast<double> (std::numeric_limits<int>::min()) - 1.0
           && d < static_cast<double> (std::numeric_limits<int>::max()) + 1.0;
}

void readInt (const juce::DynamicObject& object, const char* key, int& field)
{
    readIfPresent (object, key, [&] (const juce::var& v) { field = toInt (v); });
}

/** One settings key: its member (exactly one pointer is set; none for the
    band list "eq"), its supported range and the message of the rule that
    checks it (nullptr: never validated). The tables below drive writing,
    reading and validation; the catalogue's defaults are the written form. */
template <typename Owner> struct Setting
{
    const char* key;
    float Owner::*real = nullptr;
    bool Owner::*flag = nullptr;
    int Owner::*index = nullptr;
    FinalCharacter Owner::*mode = nullptr;
    double low = 0.0;
    double high = 0.0;
    const char* message = nullptr;

    bool isBandList() const noexcept
    {
        return real == nullptr && flag == nullptr && index == nullptr && mode == nullptr;
    }

    juce::var write (const Owner& owner) const
    {
        if (real != nullptr)
            return floatVar (owner.*real);
        if (flag != nullptr)
            return owner.*flag;
        if (index != nullptr)
            return owner.*index;
        return static_cast<int> (owner.*mode);
    }

    /** Stores the key's value from object when present; the field keeps what it has otherwise. */
    void read (const juce::DynamicObject& object, Owner& owner) const
    {
        if (real != nullptr)
            readFloat (object, key, owner.*real);
        else if (flag != nullptr)
            readBool (object, key, owner.*flag);
        else if (index != nullptr)
            readInt (object, key, owner.*index);
        else
        {
            int value = static_cast<int> (owner.*mode);
            readInt (object, key, value);
            owner.*mode = static_cast<FinalCharacter> (value);
        }
    }

    /** Finite and within the closed range; -0 counts as 0. */
    bool passes (const Owner& owner) const
    {
        if (real != nullptr)
            return inRange (owner.*real, static_cast<float> (low), static_cast<float> (high));
        const auto value = static_cast<double> (index != nullptr ? owner.*index : static_cast<int> (owner.*mode));
        return value >= low && value <= high;
    }
};

using S = ParameterState;
using B = EqBand;
constexpr const char* kRange = ParameterState::kRangeMessage;

template <typename Owner> constexpr Setting<Owner> unit (const char* key, float Owner::*member)
{
    return {key, member, nullptr, nullptr, nullptr, 0.0, 1.0, kRange};
}
template <typename Owner>
constexpr Setting<Owner> ranged (const char* key, float Owner::*member, double low, double high)
{
    return {key, member, nullptr, nullptr, nullptr, low, high, kRange};
}
template <typename Owner> constexpr Setting<Owner> real (const char* key, float Owner::*member)
{
    return {key, member};
}
template <typename Owner> constexpr Setting<Owner> flag (const char* key, bool Owner::*member)
{
    return {key, nullptr, member};
}

// The settings object's keys in their written order ("version" comes first).
// Validation checks the range rules first, in this order, then the final
// character, then the bands (EqBand's table, band 0 first).
constexpr Setting<S> kSettings[] = {
    flag ("masteredPath", &S::masteredPath),
    flag ("loopEnabled", &S::loopEnabled),
    ranged ("fadeInSec", &S::fadeInSec, 0.0, 10.0),
    ranged ("fadeOutSec", &S::fadeOutSec, 0.0, 15.0),
    unit ("monoLow", &S::monoLow),
    unit ("monoHigh", &S::monoHigh),
    unit ("width", &S::width),
    unit ("punch", &S::punch),
    unit ("deChirp", &S::deChirp),
    unit ("deEsser", &S::deEsser),
    unit ("bass", &S::bass),
    unit ("mud", &S::mud),
    unit ("mid", &S::mid),
    unit ("treble", &S::treble),
    unit ("warmth", &S::warmth),
    unit ("analogLife", &S::analogLife),
    unit ("warmExciter", &S::warmExciter),
    unit ("airExciter", &S::airExciter),
    unit ("tapeHiss", &S::tapeHiss),
    ranged ("masterVolDb", &S::masterVolDb, -12.0, 18.0),
    {"finalCharacter", nullptr, nullptr, nullptr, &S::finalCharacter, 0.0, 4.0, ParameterState::kFinalCharacterMessage},
    flag ("lowCut", &S::lowCut),
    flag ("hiCut", &S::hiCut),
    {"eq"},
    {"loudnessPreset", nullptr, nullptr, &S::loudnessPreset},
    ranged ("targetLufs", &S::targetLufs, S::kMinTargetLufs, S::kMaxTargetLufs),
    ranged ("ceilingDb", &S::ceilingDb, S::kMinCeilingDb, S::kMaxCeilingDb),
    flag ("useTruePeak", &S::useTruePeak),
    // The engine's own measurement, carried along: never validated.
    real ("normalizeGainDb", &S::normalizeGainDb),
    flag ("normalizeActive", &S::normalizeActive),
};

// One band's keys in their written order; the ranges are checked before the type.
constexpr Setting<B> kBandSettings[] = {
    flag ("enabled", &B::enabled),
    {"type", nullptr, nullptr, &B::type, nullptr, 0.0, 4.0, ParameterState::kEqFilterMessage},
    ranged ("frequencyHz", &B::frequencyHz, 20.0, 22000.0),
    ranged ("gainDb", &B::gainDb, -18.0, 18.0),
    ranged ("q", &B::q, 0.1, 12.0),
};

template <typename Owner, size_t N> juce::var writeAll (const Setting<Owner> (&table)[N], const Owner& owner)
{
    auto* object = new juce::DynamicObject();
    juce::var result (object);
    for (const auto& setting : table)
        if (! setting.isBandList())
            object->setProperty (setting.key, setting.write (owner));
    return result;
}

juce::var rangeVar (double low, double high)
{
    auto* range = new juce::DynamicObject();
    juce::var result (range);
    range->setProperty ("min", low);
    range->setProperty ("max", high);
    return result;
}

/** The ranges of the table's validated keys; bandRanges stands for the band list. */
template <typename Owner, size_t N>
juce::var rangesOf (const Setting<Owner> (&table)[N], const juce::var& bandRanges = {})
{
    auto* object = new juce::DynamicObject();
    juce::var result (object);
    for (const auto& setting : table)
    {
        if (setting.isBandList())
            object->setProperty (setting.key, bandRanges);
        else if (setting.message != nullptr)
            object->setProperty (setting.key, rangeVar (setting.low, setting.high));
    }
    return result;
}

/** The first failing rule among the table's rules with the given message,
    in table order; nullptr when all pass. */
template <typename Owner, size_t N>
const Setting<Owner>* firstFailure (const Setting<Owner> (&table)[N], const Owner& owner, const char* message)
{
    for (const auto& setting : table)
        if (setting.message == message && ! setting.passes (owner))
            return &setting;
    return nullptr;
}

/** The shortest decimal text that reads back as the same number: a setting
    of 0.58 is named as 0.58, not as its float's seventeen digits. */
template <typename Number> juce::String shortest (Number value)
{
    char text[32];
    const auto end = std::to_chars (text, text + sizeof (text), value).ptr;
    return juce::String (text, static_cast<size_t> (end - text));
}

/** "key value is outside low to high", or without the value when it is not
    one a person wrote (infinite, or beyond the 32-bit integers it was read into). */
template <typename Owner>
juce::String describeFailure (const Setting<Owner>& setting, const Owner& owner, const juce::String& prefix)
{
    const auto range = shortest (setting.low) + " to " + shortest (setting.high);
    const auto name = prefix + setting.key;
    if (setting.real != nullptr)
    {
        const float value = owner.*setting.real;
        if (! std::isfinite (value))
            return name + " is not a finite number; its range is " + range;
        return name + " " + shortest (value) + " is outside " + range;
    }
    const int value = setting.index != nullptr ? owner.*setting.index : static_cast<int> (owner.*setting.mode);
    if (value == std::numeric_limits<int>::min() || value == std::numeric_limits<int>::max())
        return name + " is beyond the 32-bit integers; its range is " + range;
    return name + " " + juce::String (value) + " is outside " + range;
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

ParameterState ParameterState::neutralKeeping (unsigned keep) const
{
    ParameterState neutral;
    if ((keep & kKeepSongSwitches) != 0)
    {
        neutral.masteredPath = masteredPath;
        neutral.loopEnabled = loopEnabled;
    }
    if ((keep & kKeepLoudnessTarget) != 0)
    {
        neutral.loudnessPreset = loudnessPreset;
        neutral.targetLufs = targetLufs;
        neutral.ceilingDb = ceilingDb;
    }
    if ((keep & kKeepTruePeakSwitch) != 0)
        neutral.useTruePeak = useTruePeak;
    if ((keep & kKeepLoudnessMatch) != 0)
    {
        neutral.normalizeActive = normalizeActive;
        neutral.normalizeGainDb = normalizeGainDb;
    }
    if ((keep & kKeepSongMeasurements) != 0)
        neutral.songMeasurements = songMeasurements;
    return neutral;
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
    juce::String detail;
    return validate (error, detail);
}

bool ParameterState::validate (juce::String& error, juce::String& detail) const
{
    return validate (error, detail, ReadResult{});
}

bool ParameterState::validate (juce::String& error, juce::String& detail, const ReadResult& read) const
{
    // The range rules of every top-level key come first, then the final
    // character, then each band's ranges before its filter type.
    // An unranged integer beyond the 32-bit integers fails the range rule at
    // its place in the table.
    const Setting<S>* beyond = nullptr;
    for (const auto& setting : kSettings)
        if (read.integerBeyondRange != nullptr && std::strcmp (setting.key, read.integerBeyondRange) == 0)
            beyond = &setting;
    for (const char* message : {kRangeMessage, kFinalCharacterMessage})
    {
        const auto* failed = firstFailure (kSettings, *this, message);
        if (message == kRangeMessage && beyond != nullptr && (failed == nullptr || beyond < failed))
        {
            error = message;
            detail = juce::String (beyond->key) + " is beyond the 32-bit integers; its range is "
                     + juce::String (std::numeric_limits<int>::min()) + " to "
                     + juce::String (std::numeric_limits<int>::max());
            return false;
        }
        if (failed != nullptr)
        {
            error = message;
            detail = describeFailure (*failed, *this, {});
            return false;
        }
    }
    for (size_t band = 0; band < eq.size(); ++band)
        for (const char* message : {kRangeMessage, kEqFilterMessage})
            if (const auto* failed = firstFailure (kBandSettings, eq[band], message))
            {
                error = message;
                detail = describeFailure (*failed, eq[band], "eq[" + juce::String (band) + "].");
                return false;
            }
    return true;
}

juce::var ParameterState::toVar() const
{
    auto* object = new juce::DynamicObject();
    juce::var result (object);
    object->setProperty ("version", kJsonVersion);
    for (const auto& setting : kSettings)
    {
        if (! setting.isBandList())
        {
            object->setProperty (setting.key, setting.write (*this));
            continue;
        }
        juce::Array<juce::var> bands;
        for (const auto& band : eq)
            bands.add (writeAll (kBandSettings, band));
        object->setProperty (setting.key, bands);
    }
    return result;
}

juce::var ParameterState::rangesVar()
{
    return rangesOf (kSettings, rangesOf (kBandSettings));
}

void ParameterState::fromVar (const juce::var& value)
{
    ReadResult read;
    fromVar (value, read);
}

void ParameterState::fromVar (const juce::var& value, ReadResult& read)
{
    read = {};
    const auto* object = value.getDynamicObject();
    if (object == nullptr || value.isArray())
        return;

    ParameterState next;
    const auto& o = *object;
    for (const auto& setting : kSettings)
    {
        if (! setting.isBandList())
        {
            setting.read (o, next);
            continue;
        }
        if (const auto* bands = o.getProperty (setting.key).getArray())
            for (int i = 0; i < juce::jmin (bands->size(), kNumEqBands); ++i)
                if (const auto* band = bands->getReference (i).getDynamicObject())
                    for (const auto& bandSetting : kBandSettings)
                        bandSetting.read (*band, next.eq[static_cast<size_t> (i)]);
    }
    // Never validated (it is the engine's own measurement, carried along), so a
    // gain that is not a number returns to its default rather than travelling
    // on into the chain and into every JSON form, which has no text for it.
    if (! std::isfinite (next.normalizeGainDb))
        next.normalizeGainDb = ParameterState().normalizeGainDb;
    for (const auto& setting : kSettings)
        if (setting.index != nullptr && setting.message == nullptr && o.hasProperty (setting.key)
            && ! fitsInt (o.getProperty (setting.key)))
            read.integerBeyondRange = setting.key;

    *this = next;
}
void ParameterState::applyQuickFixHumanize()
{
    SettingsRewrites::applyQuickFix (*this, SettingsRewrites::QuickFix::Humanize);
}

void ParameterState::applyQuickFixStereo()
{
    SettingsRewrites::applyQuickFix (*this, SettingsRewrites::QuickFix::Stereo);
}

void ParameterState::applyQuickFixBass()
{
    SettingsRewrites::applyQuickFix (*this, SettingsRewrites::QuickFix::Bass);
}

void ParameterState::applyQuickFixMid()
{
    SettingsRewrites::applyQuickFix (*this, SettingsRewrites::QuickFix::Mid);
}

void ParameterState::applyQuickFixHigh()
{
    SettingsRewrites::applyQuickFix (*this, SettingsRewrites::QuickFix::High);
}

void ParameterState::applyGenrePreset (GenrePreset genre)
{
    SettingsRewrites::applyGenrePreset (*this, genre);
}
} // namespace lathewise
