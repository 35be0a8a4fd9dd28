/*
 * Checks how a loudness measurement becomes one of three decisions, and what each decision does to
 * a settings record. Hand-made measurements first pin the thresholds of decide() and the sentences
 * of explanation(); applyEasyFix() then runs on heavily changed settings, so that kept, reset and
 * computed fields can be told apart. The last test sends generated audio through the analyzer and
 * hands its result on, joining measurement, decision and edit. In the hand-made results the three
 * numbers are loudness, true peak and sample peak, in that order.
 */
#include "settings/MasteringAdvisor.h"

#include "metering/LoudnessAnalyzer.h"

#include "NoiseSignals.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using lathewise::LoudnessAnalyzer;
using lathewise::MasteringAdvisor;
using lathewise::ParameterState;
using Decision = MasteringAdvisor::Decision;

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

/** Settings far from neutral in every field the advisor may touch or keep. */
ParameterState customisedSettings()
{
    ParameterState s;
    s.masteredPath = true;
    s.loopEnabled = true;
    s.fadeInSec = 2.0f;
    s.width = 0.8f;
    s.punch = 0.6f;
    s.bass = 0.9f;
    s.warmth = 0.7f;
    s.tapeHiss = 0.3f;
    s.masterVolDb = 2.0f;
    s.finalCharacter = lathewise::FinalCharacter::SoftClip;
    s.eq[2].gainDb = 4.0f;
    s.loudnessPreset = 3;
    s.targetLufs = -11.0f;
    s.ceilingDb = -2.0f;
    // The default is already true, so a plain reset could not turn this off; only an explicit
    // switch-off for a loud source can.
    s.useTruePeak = true;
    s.normalizeGainDb = 3.0f;
    // Off although the gain is non-zero, so a gentle start has to turn the match on itself.
    s.normalizeActive = false;
    s.songMeasurements = {-12.0f, -1.0f, -1.5f, 4.0f, 1.0f};
    return s;
}
} // namespace

TEST (MasteringAdvisor, DecisionsAtTheirBoundaries)
{
    struct Case
    {
        const char* name;
        LoudnessAnalyzer::Result result;
        Decision expected;
    };
    // AlreadyLoud needs at least -12.5 LUFS and a crest (true peak minus loudness) of at most 13:
    // 0.5 - (-12.5) = 13 still counts, 3.5 - (-10) = 13.5 does not. The -12.6 row fails on
    // loudness alone, since its crest is only 9.6. A loudness of -69 or below, or a non-finite
    // number in one of the three fields, gives NotEnoughAudio.
    const Case cases[] = {
        {"crest exactly 13 at exactly -12.5 LUFS", {-12.5f, 0.5f, 0.0f}, Decision::AlreadyLoud},
        {"dense and loud", {-8.0f, -0.1f, -0.3f}, Decision::AlreadyLoud},
        {"just too quiet", {-12.6f, -3.0f, -3.0f}, Decision::GentleStart},
        {"loud but crest above 13", {-10.0f, 3.5f, 0.0f}, Decision::GentleStart},
        {"moderate", {-20.0f, -6.0f, -6.5f}, Decision::GentleStart},
        {"analysis floor", {-70.0f, -100.0f, -100.0f}, Decision::NotEnoughAudio},
        {"exactly -69 LUFS", {-69.0f, -50.0f, -50.0f}, Decision::NotEnoughAudio},
        {"just above -69 LUFS", {-68.9f, -50.0f, -50.0f}, Decision::GentleStart},
        {"true peak NaN", {-14.0f, kNaN, -3.0f}, Decision::NotEnoughAudio},
        {"true peak infinite", {-14.0f, kInf, -3.0f}, Decision::NotEnoughAudio},
        {"sample peak infinite", {-14.0f, -1.0f, -kInf}, Decision::NotEnoughAudio},
        {"loudness NaN", {kNaN, -1.0f, -1.0f}, Decision::NotEnoughAudio},
    };
    for (const auto& c : cases)
        EXPECT_EQ (MasteringAdvisor::decide (c.result), c.expected) << c.name;
}

TEST (MasteringAdvisor, ExplanationsAreTheFixedSentences)
{
    EXPECT_EQ (MasteringAdvisor::explanation (Decision::GentleStart),
               "Derar Uzaviv applied a gentle starting point. Compare Before/After; export uses measured loudness "
               "matching.");
    EXPECT_EQ (MasteringAdvisor::explanation (Decision::AlreadyLoud),
               "This source is already loud and dense. Derar Uzaviv avoided adding more processing; fine-tune if "
               "needed.");
    EXPECT_EQ (MasteringAdvisor::explanation (Decision::NotEnoughAudio),
               "Not enough measurable audio for Derar Uzaviv. Your settings are unchanged.");
    // A value without a sentence gives an empty string instead of another decision's text.
    EXPECT_TRUE (MasteringAdvisor::explanation (static_cast<Decision> (3)).isEmpty());
}

TEST (MasteringAdvisor, NotEnoughAudioLeavesTheSettingsAlone)
{
    // Starting from changed settings matters here: with defaults, an unwanted reset would go
    // unnoticed.
    auto settings = customisedSettings();
    const auto before = settings;
    EXPECT_EQ (MasteringAdvisor::applyEasyFix (settings, {-70.0f, -100.0f, -100.0f}), Decision::NotEnoughAudio);
    EXPECT_EQ (settings, before);
}

TEST (MasteringAdvisor, AlreadyLoudResetsToNeutralKeepingSongAndLoudnessFields)
{
    auto settings = customisedSettings();
    EXPECT_EQ (MasteringAdvisor::applyEasyFix (settings, {-9.0f, -0.2f, -0.4f}), Decision::AlreadyLoud);

    ParameterState expected;      // every default ...
    expected.masteredPath = true; // ... but these, kept
    expected.loopEnabled = true;
    expected.loudnessPreset = 3;
    expected.targetLufs = -11.0f;
    expected.ceilingDb = -2.0f;
    expected.useTruePeak = false; // and the limiter switched off
    EXPECT_EQ (settings, expected);
    // The measurements are not among the kept song fields: they go back to their defaults, as does
    // the gain, which was 3 dB before.
    EXPECT_EQ (settings.songMeasurements, ParameterState::defaultSongMeasurements());
    EXPECT_FALSE (settings.normalizeActive);
    EXPECT_EQ (settings.normalizeGainDb, 0.0f);
}

TEST (MasteringAdvisor, GentleStartAppliesHumanizeAndAStartingGain)
{
    struct Case
    {
        const char* name;
        LoudnessAnalyzer::Result result;
        float targetLufs, ceilingDb;
        float expectedGainDb;
    };
    // Here a is ceiling + 3 - true peak and b is target - loudness; the gain is the smaller of
    // them, clamped to -6..+6 dB. Fourth row: a = -1 + 3 + 0.5 = 2.5 and b = -14 + 19 = 5, giving
    // 2.5. Fifth row: a = -7 and b = -11.4, so the cut stops at -6. The fourth and sixth rows
    // would give other gains if the sample peak were used.
    const Case cases[] = {
        {"target within reach, clamped: a 8, b 6", {-20.0f, -6.0f, -6.5f}, -14.0f, -1.0f, 6.0f},
        {"both large, clamped to +6: a 12, b 16", {-30.0f, -10.0f, -10.0f}, -14.0f, -1.0f, 6.0f},
        {"target gain smaller: a 7, b 4", {-18.0f, -5.0f, -5.0f}, -14.0f, -1.0f, 4.0f},
        {"peak gain smaller: a 2.5, b 5", {-19.0f, -0.5f, -0.8f}, -14.0f, -1.0f, 2.5f},
        {"loud source, cut clamped to -6", {-12.6f, 9.0f, 0.0f}, -24.0f, -1.0f, -6.0f},
        {"other ceiling: a 1, b 2", {-16.0f, 0.0f, -0.2f}, -14.0f, -2.0f, 1.0f},
    };
    for (const auto& c : cases)
    {
        auto settings = customisedSettings();
        settings.targetLufs = c.targetLufs;
        settings.ceilingDb = c.ceilingDb;
        // The reference takes the row's target and ceiling before Humanize runs, so it differs
        // from the tested settings only by what applyEasyFix() adds.
        auto humanized = settings;
        humanized.applyQuickFixHumanize();

        EXPECT_EQ (MasteringAdvisor::applyEasyFix (settings, c.result), Decision::GentleStart) << c.name;
        EXPECT_TRUE (settings.normalizeActive) << c.name;
        EXPECT_NEAR (settings.normalizeGainDb, c.expectedGainDb, 1e-5) << c.name;
        EXPECT_EQ (settings.masterVolDb, 0.0f) << c.name << ": Humanize sets the master volume to 0 dB";

        // Apart from the two normalisation fields the result is exactly Humanize.
        settings.normalizeActive = humanized.normalizeActive;
        settings.normalizeGainDb = humanized.normalizeGainDb;
        EXPECT_EQ (settings, humanized) << c.name;
    }
}

TEST (MasteringAdvisor, DecidesFromMeasuredSources)
{
    constexpr double kRate = 48000.0;
    constexpr int kFrames = 48000 * 6;

    // Loud and dense: full-scale noise, hard clipped at -1 dBFS.
    auto dense = lathewise::test::makeWhiteNoise (2, kFrames, 4.0, 17);
    // 10^(-1/20) is about 0.891, the largest magnitude a sample keeps after the clamp below.
    const float clip = std::pow (10.0f, -1.0f / 20.0f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kFrames; ++i)
            dense.setSample (ch, i, std::clamp (dense.getSample (ch, i), -clip, clip));

    juce::AudioBuffer<float> silence (2, kFrames);
    // AudioBuffer's constructor leaves its samples uninitialised, so the silence has to be
    // written.
    silence.clear();

    // Moderate: a 1 kHz sine at -16 dBFS peak reads -16 LUFS and about -16 dBTP,
    // so the target gain (-14 - -16 = 2 dB) is smaller than the peak gain (18 dB).
    const auto moderate = lathewise::test::makeSine (2, kFrames, kRate, 1000.0, std::pow (10.0, -16.0 / 20.0));

    struct Case
    {
        const char* name;
        // A reference, not a copy: the buffers above must outlive the table.
        const juce::AudioBuffer<float>& buffer;
        Decision expected;
    };
    const Case cases[] = {
        {"clipped full-scale noise", dense, Decision::AlreadyLoud},
        {"silence", silence, Decision::NotEnoughAudio},
        {"sine at -16 dBFS", moderate, Decision::GentleStart},
    };
    for (const auto& c : cases)
    {
        ParameterState settings;
        const auto before = settings;
        const auto result = LoudnessAnalyzer::analyze (c.buffer, kRate, nullptr);
        EXPECT_EQ (MasteringAdvisor::applyEasyFix (settings, result), c.expected) << c.name;
        if (c.expected == Decision::NotEnoughAudio)
        {
            EXPECT_EQ (settings, before) << c.name;
        }
        if (c.expected == Decision::GentleStart)
        {
            // A sine's mean power is 3 dB below its peak and the second channel adds 3 dB back,
            // hence -16 LUFS for a -16 dBFS peak. The 0.1 dB tolerance leaves room for the
            // measurement.
            EXPECT_NEAR (settings.normalizeGainDb, 2.0f, 0.1f) << c.name;
        }
    }
}
