#include "ReferenceMatch.h"

#include "chain/EqCurveFit.h"
#include "dsp/StereoTools.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace lathewise
{
namespace
{
/** The loudness-match gain's own limit, dB, as loudness matching holds it. */
constexpr float kMaxMatchingGainDb = 24.0f;

/** The bands in frequency order in the first slots; the other slots keep
    their defaults (0 dB, so inactive). */
void installBands (ParameterState& settings, const std::vector<EqBand>& bands)
{
    settings.eq = ParameterState::defaultEqBands();
    for (size_t i = 0; i < bands.size() && i < settings.eq.size(); ++i)
        settings.eq[i] = bands[i];
}

std::vector<EqBand> fitTone (const ReferenceMatch::Readings& readings, ReferenceMatch::Outcome& outcome,
                             ToneBands::Curve& response)
{
    const auto curve = ToneProfile::curveBetween (readings.songTone, readings.referenceTone);
    ToneBands::Curve correction{};
    for (size_t b = 0; b < curve.size(); ++b)
        correction[b] = -curve[b];
    auto bands = EqCurveFit::fit (correction, readings.sampleRate);

    response = EqCurveFit::responseOf (bands, readings.sampleRate);
    ToneBands::Curve remaining{};
    for (size_t b = 0; b < curve.size(); ++b)
        remaining[b] = curve[b] + response[b];
    outcome.eqBands = static_cast<int> (bands.size());
    outcome.tonalDistanceDb = ToneProfile::distanceDb (curve);
    outcome.predictedDistanceDb = ToneProfile::distanceDb (remaining);
    return bands;
}
} // namespace

float ReferenceMatch::ceilingFor (float referenceTruePeakDb, float requestedCeilingDb)
{
    const float rounded = std::floor (referenceTruePeakDb * 10.0f + 1e-4f) / 10.0f;
    const float ceiling = std::min ({rounded, kHighestCeilingDb, requestedCeilingDb});
    return std::max (ceiling, ParameterState::kMinCeilingDb);
}

double ReferenceMatch::monoSplitsGain (double frequencyHz, float monoLow, float monoHigh)
{
    // Each split keeps (1 - amount) of the side and adds amount times its
    // filter's output: a second-order Butterworth high-pass at the low
    // corner, a low-pass at the high one.
    const auto split = [frequencyHz] (double amount, double cornerHz, bool highPass)
    {
        const std::complex<double> s (0.0, frequencyHz / cornerHz);
        const auto denominator = s * s + std::sqrt (2.0) * s + 1.0;
        const auto filter = (highPass ? s * s : std::complex<double> (1.0)) / denominator;
        return std::norm ((1.0 - amount) + amount * filter);
    };
    return split (monoLow, StereoTools::kDefaultMonoLowHz, true)
           * split (monoHigh, StereoTools::kDefaultMonoHighHz, false);
}

float ReferenceMatch::widthFactorFor (const ToneProfile& song, float referenceRatio,
                                      const ToneBands::Curve& eqResponseDb, const ParameterState& settings)
{
    const float none = std::numeric_limits<float>::quiet_NaN();
    if (! (song.widthRatio > 0.0f) || ! std::isfinite (referenceRatio))
        return none;
    // How the settings other than the width change the song's side-to-mid
    // energy, band by band.
    double midBefore = 0.0, sideBefore = 0.0, midAfter = 0.0, sideAfter = 0.0;
    for (int b = 0; b < ToneBands::kCount; ++b)
    {
        const auto i = static_cast<size_t> (b);
        const double power = std::pow (10.0, song.bandsDb[i] / 10.0);
        const double side = power * song.sideShare[i], mid = power - side;
        const double eq = std::pow (10.0, eqResponseDb[i] / 10.0);
        midBefore += mid;
        sideBefore += side;
        midAfter += eq * mid;
        sideAfter += eq * side * monoSplitsGain (ToneBands::centreHz (b), settings.monoLow, settings.monoHigh);
    }
    if (! (sideBefore > 0.0 && midAfter > 0.0 && sideAfter > 0.0))
        return none;
    const double change = (sideAfter / midAfter) / (sideBefore / midBefore);
    return static_cast<float> (std::sqrt (referenceRatio / (song.widthRatio * change)));
}

float ReferenceMatch::widthFor (const ToneProfile& song, float referenceRatio, const ToneBands::Curve& eqResponseDb,
                                const ParameterState& settings)
{
    const float factor = widthFactorFor (song, referenceRatio, eqResponseDb, settings);
    if (std::isnan (factor))
        return settings.width;
    return ParameterState::unmapWidth (std::clamp (factor, kMinWidthFactor, kMaxWidthFactor));
}

float ReferenceMatch::reachableLufs (const LoudnessReading& song, const DensityProfile& density, float driveDb,
                                     float ceilingDb)
{
    // Matching measures the song without its gain, the limiter at 0 dBTP,
    // and then raises it at most until those peaks stand the headroom over
    // the ceiling.
    const double peakWithDrive = std::min (0.0, static_cast<double> (song.truePeak) + driveDb);
    const double gain = std::min (static_cast<double> (ceilingDb + kMatchingHeadroomDb) - peakWithDrive,
                                  static_cast<double> (kMaxMatchingGainDb));
    const double peakOffset = std::max (0.0f, song.truePeak - song.samplePeak);
    return song.lufs + static_cast<float> (density.loudnessChangeDb (gain + driveDb, ceilingDb, peakOffset));
}

float ReferenceMatch::driveFor (const LoudnessReading& song, const DensityProfile& density, float targetLufs,
                                float ceilingDb)
{
    for (float drive = 0.0f; drive < kMaxDriveDb; drive += kDriveStepDb)
        if (reachableLufs (song, density, drive, ceilingDb) >= targetLufs + kReachMarginLu)
            return drive;
    return kMaxDriveDb;
}

ReferenceMatch::Outcome ReferenceMatch::apply (ParameterState& settings, const Readings& readings)
{
    Outcome outcome;
    const float requestedCeilingDb = settings.ceilingDb;
    outcome.decision = MasteringAdvisor::applyEasyFix (settings, readings.song);
    if (outcome.decision == MasteringAdvisor::Decision::NotEnoughAudio)
        return outcome;

    ToneBands::Curve eqResponseDb{};
    installBands (settings, fitTone (readings, outcome, eqResponseDb));

    outcome.widthMatched = readings.songTone.widthRatio > 0.0f;
    const float referenceWidth = readings.referenceTone.widthRatio;
    // A reference wider than the stage can make the song with the mono folds
    // on gets the song's side kept whole instead.
    if (widthFactorFor (readings.songTone, referenceWidth, eqResponseDb, settings) > kMaxWidthFactor
        && (settings.monoLow > 0.0f || settings.monoHigh > 0.0f))
    {
        settings.monoLow = settings.monoHigh = 0.0f;
        outcome.monoFoldsOpened = true;
    }
    settings.width = widthFor (readings.songTone, referenceWidth, eqResponseDb, settings);

    const float target =
        std::clamp (readings.reference.lufs, ParameterState::kMinTargetLufs, ParameterState::kMaxTargetLufs);
    outcome.targetClamped = target != readings.reference.lufs;
    settings.targetLufs = target;
    settings.ceilingDb = ceilingFor (readings.reference.truePeak, requestedCeilingDb);
    // The ceiling is the reference's: the limiter holds it, and matching
    // measures the master to reach the target.
    settings.useTruePeak = true;
    const float drive = driveFor (readings.song, readings.songDensity, target, settings.ceilingDb);
    if (drive > settings.masterVolDb)
    {
        outcome.driveDb = drive - settings.masterVolDb;
        settings.masterVolDb = drive;
        // On the clean path the limiter alone takes the drive, and a reference
        // denser than the most drive reaches stays out of reach however hard
        // it limits; the console's gentle curve then takes the peaks first.
        const bool outOfReach = reachableLufs (readings.song, readings.songDensity, kMaxDriveDb, settings.ceilingDb)
                                < target + kReachMarginLu;
        if (outOfReach && settings.finalCharacter == FinalCharacter::CleanSafe)
            settings.finalCharacter = kDensityCharacter;
    }
    settings.normalizeActive = true;
    settings.normalizeGainDb = MasteringAdvisor::startGainDb (settings, readings.song);
    return outcome;
}
} // namespace lathewise
