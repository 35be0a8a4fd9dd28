/*
 * Builds two extreme parameter sets and reports how two sets differ as text. The comparison turns
 * both sets into juce::var trees, walks the expected tree recursively and appends a line to one
 * shared string for each mismatch. The song measurements are then compared straight from the
 * structs.
 */
#include "SettingsFixtures.h"

namespace lathewise::test
{
ParameterState scrambledSettings()
{
    ParameterState s;
    s.masteredPath = true;
    s.loopEnabled = true;
    s.fadeInSec = 3.0f;
    s.fadeOutSec = 4.0f;
    // Pointers let one loop write the same value to all fifteen amounts.
    for (float* unit : {&s.monoLow, &s.monoHigh, &s.width, &s.punch, &s.deChirp, &s.deEsser, &s.bass, &s.mud, &s.mid,
                        &s.treble, &s.warmth, &s.analogLife, &s.warmExciter, &s.airExciter, &s.tapeHiss})
        *unit = 0.93f;
    s.lowCut = true;
    s.hiCut = true;
    s.masterVolDb = 7.0f;
    s.finalCharacter = FinalCharacter::WarmTube;
    for (auto& band : s.eq)
        band = {false, 1234.0f, 9.0f, 3.0f, static_cast<int> (EqFilterType::HighPass)};
    s.loudnessPreset = 9;
    s.targetLufs = -21.0f;
    s.ceilingDb = -3.0f;
    s.useTruePeak = false;
    s.normalizeGainDb = 2.5f;
    s.normalizeActive = true;
    s.songMeasurements = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
    return s;
}

namespace
{
// Expected drives the walk and must hold an object, since its properties are read without a check.
// The prefix carries the path so far: property x in the third element of array a is reported as
// "a[2].x".
void compareObjects (const juce::var& actual, const juce::var& expected, const juce::String& prefix, std::string& out)
{
    for (const auto& property : expected.getDynamicObject()->getProperties())
    {
        const auto& want = property.value;
        const auto got = actual.getProperty (property.name, {});
        const auto key = prefix + property.name.toString();
        if (want.isArray())
        {
            // Elements are compared by recursion, so each element of an expected array must itself
            // be an object.
            for (int i = 0; i < want.size(); ++i)
                compareObjects (got[i], want[i], key + "[" + juce::String (i) + "].", out);
        }
        else if (juce::JSON::toString (got, true) != juce::JSON::toString (want, true))
        {
            out += (key + ": " + juce::JSON::toString (got, true) + " (expected " + juce::JSON::toString (want, true)
                    + ")\n")
                       .toStdString();
        }
    }
}
} // namespace

std::string settingsDifferences (const ParameterState& actual, const ParameterState& expected)
{
    std::string out;
    compareObjects (actual.toVar(), expected.toVar(), {}, out);
    // Exact float comparison with no tolerance; a NaN counts as different even from another NaN.
    for (size_t i = 0; i < actual.songMeasurements.size(); ++i)
        if (actual.songMeasurements[i] != expected.songMeasurements[i])
            out += "songMeasurements[" + std::to_string (i) + "]: " + std::to_string (actual.songMeasurements[i])
                   + " (expected " + std::to_string (expected.songMeasurements[i]) + ")\n";
    return out;
}

// Fields not assigned here keep their ParameterState defaults, and so do the band members other
// than enabled and gainDb.
ParameterState fullyLoadedSettings()
{
    ParameterState s;
    s.monoLow = s.monoHigh = 1.0f;
    s.width = 1.0f;
    s.punch = s.deChirp = s.deEsser = 1.0f;
    s.bass = s.mid = s.treble = 1.0f;
    s.mud = 1.0f;
    s.lowCut = s.hiCut = true;
    s.warmth = s.analogLife = s.warmExciter = s.airExciter = s.tapeHiss = 1.0f;
    s.masterVolDb = 18.0f;
    s.finalCharacter = FinalCharacter::SoftClip;
    for (auto& band : s.eq)
    {
        band.enabled = true;
        band.gainDb = 12.0f;
    }
    return s;
}
} // namespace lathewise::test
