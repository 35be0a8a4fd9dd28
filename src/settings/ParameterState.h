#pragma once

#include "core/EqBand.h"
#include "core/FinalCharacter.h"

#include <juce_core/juce_core.h>

#include <array>

namespace lathewise
{
/** The label shown in the export report; values outside 0..4 read "Clean & Safe". */
juce::String finalCharacterLabel (int finalCharacter);

/** The four genre families of applyGenrePreset. */
enum class GenrePreset : int
{
    BassHeavy = 0,
    WarmOrganic = 1,
    BrightModern = 2,
    DynamicAcoustic = 3
};

/** Every mastering setting of one song: a plain value type, copied freely.
    Fields are named by their JSON keys, except the one working value of a
    render at the end. */
class ParameterState
{
public:
    static constexpr int kNumEqBands = lathewise::kNumEqBands;
    static constexpr int kNumSongMeasurements = 5;
    static constexpr int kJsonVersion = 2;
    /** The supported ranges of the loudness target and the ceiling. */
    static constexpr float kMinTargetLufs = -30.0f;
    static constexpr float kMaxTargetLufs = -5.0f;
    static constexpr float kMinCeilingDb = -12.0f;
    static constexpr float kMaxCeilingDb = 0.0f;

    ParameterState();

    bool masteredPath = false;
    bool loopEnabled = false;
    float fadeInSec = 0.0f;
    float fadeOutSec = 0.0f;
    float monoLow = 0.0f;
    float monoHigh = 0.0f;
    float width = 0.5f;
    float punch = 0.0f;
    float deChirp = 0.0f;
    float deEsser = 0.0f;
    float bass = 0.5f;
    float mud = 0.0f;
    float mid = 0.5f;
    float treble = 0.5f;
    bool lowCut = false;
    bool hiCut = false;
    float warmth = 0.0f;
    float analogLife = 0.0f;
    float warmExciter = 0.0f;
    float airExciter = 0.0f;
    float tapeHiss = 0.0f;
    float masterVolDb = 0.0f;
    FinalCharacter finalCharacter = FinalCharacter::CleanSafe;
    std::array<EqBand, kNumEqBands> eq;
    int loudnessPreset = 0;
    float targetLufs = -14.0f;
    float ceilingDb = -1.0f;
    bool useTruePeak = true;
    float normalizeGainDb = 0.0f;
    bool normalizeActive = false;
    std::array<float, kNumSongMeasurements> songMeasurements;

    /** Not a setting (no JSON key; never read, written, validated or listed):
        the emergency ceiling, dBTP, that the limiter holds while useTruePeak is
        off. An export lowers it in its own copy when the delivered master
        still reads over 0 dBTP. */
    float emergencyCeilingDb = 0.0f;

    bool operator== (const ParameterState&) const = default;

    /** Groups of fields a neutral copy may keep; or them together. */
    enum Keep : unsigned
    {
        kKeepSongSwitches = 1u << 0,     // masteredPath, loopEnabled
        kKeepLoudnessTarget = 1u << 1,   // loudnessPreset, targetLufs, ceilingDb
        kKeepTruePeakSwitch = 1u << 2,   // useTruePeak
        kKeepLoudnessMatch = 1u << 3,    // normalizeActive, normalizeGainDb
        kKeepSongMeasurements = 1u << 4, // songMeasurements
    };
    /** The defaults, with the groups in keep (Keep flags) taken from these settings. */
    ParameterState neutralKeeping (unsigned keep) const;

    void resetToDefaults();

    static std::array<EqBand, kNumEqBands> defaultEqBands();
    static std::array<float, kNumSongMeasurements> defaultSongMeasurements();

    /** Width control 0..1 to the stereo width factor 0.75..1.35 (0.5 -> 1.0). */
    static float mapWidth (float control);
    /** Inverse of mapWidth; the factor is clamped to 0.75..1.35 first. */
    static float unmapWidth (float factor);
    /** Tone control 0..1 to a shelf gain of -6..+6 dB (0.5 -> 0 dB). */
    static float mapToneShelfDb (float control);

    /** What fromVar found beside the values it read. */
    struct ReadResult
    {
        /** The key of an integer setting without a range of its own
            ("loudnessPreset") that the object held beyond the 32-bit
            integers, or nullptr. validate refuses it rather than use the
            saturated value. */
        const char* integerBeyondRange = nullptr;
    };

    /** Checks the supported ranges rule by rule and stops at the first that
        fails, filling error with that rule's sentence. */
    bool validate (juce::String& error) const;
    /** The same, and detail names the failing key, its value and its range:
        "ceilingDb 0.5 is outside -12 to 0", "eq[2].gainDb 24 is outside -18 to 18". */
    bool validate (juce::String& error, juce::String& detail) const;
    /** The same for settings fromVar filled, with what it reported in read. */
    bool validate (juce::String& error, juce::String& detail, const ReadResult& read) const;

    static constexpr const char* kRangeMessage = "A mastering setting is outside its supported range.";
    static constexpr const char* kFinalCharacterMessage = "Unknown final character.";
    static constexpr const char* kEqFilterMessage = "Unknown EQ filter.";

    /** The settings object ("version" 2), keys in their fixed order. */
    juce::var toVar() const;
    /** Every validated key's closed range as {"min", "max"}, in the settings
        object's order; "eq" holds one band's keys. Keys without a range (the
        switches, "loudnessPreset", "normalizeGainDb") are left out. */
    static juce::var rangesVar();
    /** Lenient, all-or-nothing read: a non-object leaves the state untouched,
        an object rewrites every field (missing keys take defaults). */
    void fromVar (const juce::var& value);
    /** The same, and read receives what the read found beside the values,
        for validate. */
    void fromVar (const juce::var& value, ReadResult& read);

    void applyQuickFixHumanize();
    void applyQuickFixStereo();
    void applyQuickFixBass();
    void applyQuickFixMid();
    void applyQuickFixHigh();
    void applyGenrePreset (GenrePreset genre);
};
} // namespace lathewise
