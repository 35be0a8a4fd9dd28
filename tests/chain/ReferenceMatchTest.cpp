#include "chain/ReferenceMatch.h"

#include "chain/EqCurveFit.h"

#include <gtest/gtest.h>

#include <cmath>

using lathewise::DensityProfile;
using lathewise::EqCurveFit;
using lathewise::LoudnessReading;
using lathewise::MasteringAdvisor;
using lathewise::ParameterState;
using lathewise::ReferenceMatch;
using lathewise::ToneBands;
using lathewise::ToneProfile;

namespace
{
/** A measurable tone: flat bands, the given width, side spread evenly. */
ToneProfile flatTone (float widthRatio)
{
    ToneProfile tone;
    tone.measurable = true;
    tone.widthRatio = widthRatio;
    tone.sideShare.fill (widthRatio / (1.0f + widthRatio));
    return tone;
}

/** Windows all of one power, their peaks 12 dB above it. */
DensityProfile steadyDensity (float peak)
{
    DensityProfile density;
    density.peaks.assign (100, peak);
    density.powers.assign (100, peak * peak / 16.0f);
    return density;
}

ReferenceMatch::Readings readings (LoudnessReading song, LoudnessReading reference)
{
    return {song, flatTone (0.2f), reference, flatTone (0.2f), 48000.0, steadyDensity (0.5f)};
}

constexpr LoudnessReading kQuietSong{-20.0f, -6.0f, -6.5f};
constexpr LoudnessReading kLoudSong{-8.0f, -0.5f, -0.6f};
constexpr LoudnessReading kReference{-9.0f, 0.4f, 0.0f};
} // namespace

TEST (ReferenceMatch, CeilingIsTheReferencePeakRoundedDownWithinTheLimits)
{
    const struct
    {
        float referencePeak, requested, ceiling;
    } cases[] = {
        {-2.37f, -1.0f, -2.4f},  // rounded down to a tenth
        {-2.3f, -1.0f, -2.3f},   // already a tenth
        {-0.55f, -0.2f, -0.6f},  // below the request
        {0.4f, -1.0f, -1.0f},    // never above the request
        {0.4f, 0.0f, -0.1f},     // never above -0.1 dBTP
        {-0.05f, 0.0f, -0.1f},   // rounding down stays below the highest
        {-20.0f, -1.0f, -12.0f}, // never below the lowest supported
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (ReferenceMatch::ceilingFor (c.referencePeak, c.requested), c.ceiling)
            << c.referencePeak << " dBTP against a request of " << c.requested;
}

TEST (ReferenceMatch, MonoSplitsFoldTheSideOnlyBeyondTheirCorners)
{
    // Far below the low corner the side keeps (1 - amount) of its level, far
    // above it all; the high split mirrors it; no amount ever lifts the side.
    EXPECT_NEAR (ReferenceMatch::monoSplitsGain (10.0, 0.3f, 0.0f), 0.49, 0.01);
    EXPECT_NEAR (ReferenceMatch::monoSplitsGain (2000.0, 0.3f, 0.0f), 1.0, 0.005);
    EXPECT_NEAR (ReferenceMatch::monoSplitsGain (1000.0, 0.0f, 0.5f), 1.0, 0.01);
    EXPECT_NEAR (ReferenceMatch::monoSplitsGain (20000.0, 0.0f, 1.0f), 0.0625, 0.01); // -12 dB an octave
    for (double f = 20.0; f < 20000.0; f *= 1.1)
        EXPECT_LE (ReferenceMatch::monoSplitsGain (f, 0.3f, 0.16f), 1.0 + 1e-9) << f;
}

TEST (ReferenceMatch, WidthScalesTheSideTowardTheReference)
{
    ParameterState settings;
    settings.monoLow = settings.monoHigh = 0.0f;
    const ToneBands::Curve flat{};
    // Side energy grows with the square of the factor: a reference with
    // 1.21 times the song's side-to-mid energy asks for a factor of 1.1.
    EXPECT_NEAR (ReferenceMatch::widthFor (flatTone (0.2f), 0.242f, flat, settings), ParameterState::unmapWidth (1.1f),
                 1e-4);
    EXPECT_NEAR (ReferenceMatch::widthFor (flatTone (0.2f), 0.2f, flat, settings), 0.5f, 1e-4);
    // Beyond the stage's range, the nearest end.
    EXPECT_FLOAT_EQ (ReferenceMatch::widthFor (flatTone (0.2f), 5.0f, flat, settings), 1.0f);
    EXPECT_FLOAT_EQ (ReferenceMatch::widthFor (flatTone (0.2f), 0.0f, flat, settings), 0.0f);
    // Nothing to widen in a mono song: the control stays.
    settings.width = 0.7f;
    EXPECT_FLOAT_EQ (ReferenceMatch::widthFor (flatTone (0.0f), 0.3f, flat, settings), 0.7f);

    // The mono splits take side energy away; the factor makes up for it.
    settings.monoLow = 1.0f;
    EXPECT_GT (ReferenceMatch::widthFor (flatTone (0.2f), 0.2f, flat, settings), 0.5f);
}

TEST (ReferenceMatch, TheSongsDecisionComesFirst)
{
    ParameterState request;
    request.width = 0.8f;
    request.eq[2].gainDb = 3.0f;

    // Too little measurable audio: nothing changes.
    auto unchanged = request;
    const LoudnessReading silent{-70.0f, -100.0f, -100.0f};
    EXPECT_EQ (ReferenceMatch::apply (unchanged, readings (silent, kReference)).decision,
               MasteringAdvisor::Decision::NotEnoughAudio);
    EXPECT_EQ (unchanged, request);

    // Already loud: neutral processing of its own, the reference's level.
    auto loud = request;
    EXPECT_EQ (ReferenceMatch::apply (loud, readings (kLoudSong, kReference)).decision,
               MasteringAdvisor::Decision::AlreadyLoud);
    EXPECT_EQ (loud.punch, 0.0f);
    EXPECT_EQ (loud.finalCharacter, lathewise::FinalCharacter::CleanSafe);
    EXPECT_FLOAT_EQ (loud.targetLufs, kReference.lufs);
    EXPECT_TRUE (loud.normalizeActive);
    EXPECT_TRUE (loud.useTruePeak) << "the matched ceiling is held";

    // Otherwise the gentle start, and the match on top.
    auto gentle = request;
    EXPECT_EQ (ReferenceMatch::apply (gentle, readings (kQuietSong, kReference)).decision,
               MasteringAdvisor::Decision::GentleStart);
    auto humanized = request;
    humanized.applyQuickFixHumanize();
    EXPECT_EQ (gentle.punch, humanized.punch);
    EXPECT_EQ (gentle.finalCharacter, humanized.finalCharacter);
    EXPECT_FLOAT_EQ (gentle.targetLufs, kReference.lufs);
    EXPECT_FLOAT_EQ (gentle.ceilingDb, -1.0f);
    EXPECT_TRUE (gentle.normalizeActive);
}

TEST (ReferenceMatch, TheTargetStaysWithinTheSupportedRange)
{
    const struct
    {
        float referenceLufs, target;
        bool clamped;
    } cases[] = {{-9.0f, -9.0f, false}, {-3.5f, -5.0f, true}, {-35.0f, -30.0f, true}};
    for (const auto& c : cases)
    {
        ParameterState settings;
        const auto outcome =
            ReferenceMatch::apply (settings, readings (kQuietSong, {c.referenceLufs, c.referenceLufs + 8.0f, 0.0f}));
        EXPECT_FLOAT_EQ (settings.targetLufs, c.target) << c.referenceLufs;
        EXPECT_EQ (outcome.targetClamped, c.clamped) << c.referenceLufs;
        juce::String error;
        EXPECT_TRUE (settings.validate (error)) << c.referenceLufs << ": " << error;
    }
}

TEST (ReferenceMatch, TheEqualiserFollowsTheTonalCurve)
{
    // A song 4 dB heavier around 100 Hz than the reference gets a cut there,
    // in the first slots, the rest of the bands at their defaults.
    auto r = readings (kQuietSong, kReference);
    for (int b = 4; b <= 8; ++b)
        r.songTone.bandsDb[static_cast<size_t> (b)] = 4.0f;
    ParameterState settings;
    const auto outcome = ReferenceMatch::apply (settings, r);
    ASSERT_GE (outcome.eqBands, 1);
    EXPECT_LT (outcome.predictedDistanceDb, 0.5f * outcome.tonalDistanceDb);
    const auto defaults = ParameterState::defaultEqBands();
    for (size_t i = static_cast<size_t> (outcome.eqBands); i < defaults.size(); ++i)
        EXPECT_EQ (settings.eq[i], defaults[i]) << "slot " << i;
    std::vector<lathewise::EqBand> fitted (settings.eq.begin(), settings.eq.begin() + outcome.eqBands);
    const auto response = EqCurveFit::responseOf (fitted, 48000.0);
    EXPECT_LT (response[6], -2.0f) << "a cut around 100 Hz";

    // Tones that agree need no band.
    ParameterState same;
    EXPECT_EQ (ReferenceMatch::apply (same, readings (kQuietSong, kReference)).eqBands, 0);
    EXPECT_EQ (same.eq, defaults);
}

TEST (ReferenceMatch, DriveBringsALoudTargetWithinReach)
{
    // A song of a thousand windows at one power, one in ten of them with a
    // peak 12 dB above the rest: driving its peaks into the limiter costs
    // loudness only in those. The estimate against the windows' own sums.
    DensityProfile density;
    for (int w = 0; w < 1000; ++w)
    {
        density.powers.push_back (0.01f);
        density.peaks.push_back (w % 10 == 0 ? 1.0f : 0.25f);
    }
    const auto expectedChange = [&] (double gainDb, double ceilingDb)
    {
        const double gain = std::pow (10.0, gainDb / 20.0), ceiling = std::pow (10.0, ceilingDb / 20.0);
        double after = 0.0;
        for (const float peak : density.peaks)
        {
            const double held = std::min (1.0, ceiling / (gain * peak));
            after += 0.01 * gain * gain * held * held;
        }
        return 10.0 * std::log10 (after / 10.0);
    };
    for (const double gainDb : {0.0, 3.0, 6.0, 14.0})
        EXPECT_NEAR (density.loudnessChangeDb (gainDb, -1.0, 0.0), expectedChange (gainDb, -1.0), 1e-6) << gainDb;

    // Its loudness -16, its peaks at full scale: matching alone reaches the
    // ceiling's headroom (+2 dB), the rest takes drive; the least drive whose
    // estimate lies the margin beyond the target.
    const LoudnessReading song{-16.0f, 0.0f, 0.0f};
    EXPECT_EQ (ReferenceMatch::driveFor (song, density, -16.0f, -1.0f), 0.0f);
    for (const float target : {-12.0f, -10.0f, -8.0f})
    {
        const float drive = ReferenceMatch::driveFor (song, density, target, -1.0f);
        EXPECT_GT (drive, 0.0f) << target;
        EXPECT_GE (ReferenceMatch::reachableLufs (song, density, drive, -1.0f), target + ReferenceMatch::kReachMarginLu)
            << target;
        EXPECT_LT (ReferenceMatch::reachableLufs (song, density, drive - ReferenceMatch::kDriveStepDb, -1.0f),
                   target + ReferenceMatch::kReachMarginLu)
            << target;
    }
    EXPECT_EQ (ReferenceMatch::driveFor (song, density, -2.0f, -1.0f), ReferenceMatch::kMaxDriveDb) << "out of reach";

    // apply sets it (the starting point it builds on has none) and says so.
    auto r = readings (song, kReference);
    r.songDensity = density;
    ParameterState settings;
    const auto outcome = ReferenceMatch::apply (settings, r);
    EXPECT_NEAR (outcome.driveDb, ReferenceMatch::driveFor (song, density, kReference.lufs, -1.0f), 1e-6f);
    EXPECT_FLOAT_EQ (settings.masterVolDb, outcome.driveDb);
    EXPECT_EQ (settings.finalCharacter, ReferenceMatch::kDensityCharacter);

    // An already loud song keeps its clean path, driven or not, unless even
    // the most drive leaves the reference out of the limiter's reach.
    const struct
    {
        const char* name;
        float referenceLufs;
        bool driven;
        lathewise::FinalCharacter character;
        DensityProfile density;
    } loudCases[] = {
        {"a quieter reference", -16.0f, false, lathewise::FinalCharacter::CleanSafe, steadyDensity (1.0f)},
        {"a reference within the limiter's reach", -9.0f, true, lathewise::FinalCharacter::CleanSafe, density},
        // Every window's peak at full scale, its power 3 dB below: the limiter
        // holds back all that any drive adds.
        {"a reference beyond it", -8.0f, true, ReferenceMatch::kDensityCharacter,
         []
         {
             auto dense = steadyDensity (1.0f);
             dense.powers.assign (dense.powers.size(), 0.5f);
             return dense;
         }()},
    };
    for (const auto& c : loudCases)
    {
        // Crest 12 dB: already loud and dense.
        auto loud = readings ({-12.0f, 0.0f, 0.0f}, {c.referenceLufs, -0.2f, -0.3f});
        loud.songDensity = c.density;
        ParameterState driven;
        const auto result = ReferenceMatch::apply (driven, loud);
        EXPECT_EQ (result.decision, MasteringAdvisor::Decision::AlreadyLoud) << c.name;
        EXPECT_EQ (result.driveDb > 0.0f, c.driven) << c.name << ": " << result.driveDb;
        EXPECT_EQ (driven.finalCharacter, c.character) << c.name;
    }

    ParameterState quiet;
    auto quietReadings = readings (song, {-20.0f, -1.5f, -1.6f});
    quietReadings.songDensity = density;
    EXPECT_EQ (ReferenceMatch::apply (quiet, quietReadings).driveDb, 0.0f);
}

TEST (ReferenceMatch, MonoFoldsOpenOnlyForAReferenceBeyondTheStagesReach)
{
    // The gentle start folds the side below 120 Hz and above 10 kHz; a
    // reference within reach keeps the folds, one beyond it opens them.
    auto near = readings (kQuietSong, kReference);
    near.referenceTone.widthRatio = 0.25f;
    ParameterState settings;
    auto outcome = ReferenceMatch::apply (settings, near);
    EXPECT_FALSE (outcome.monoFoldsOpened);
    EXPECT_GT (settings.monoLow, 0.0f);

    auto far = readings (kQuietSong, kReference);
    far.referenceTone.widthRatio = 2.0f;
    ParameterState wide;
    outcome = ReferenceMatch::apply (wide, far);
    EXPECT_TRUE (outcome.monoFoldsOpened);
    EXPECT_EQ (wide.monoLow, 0.0f);
    EXPECT_EQ (wide.monoHigh, 0.0f);
    EXPECT_FLOAT_EQ (wide.width, 1.0f);
}
