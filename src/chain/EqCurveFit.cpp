#include "EqCurveFit.h"

#include "core/FrequencyLimit.h"
#include "dsp/BiquadDesigner.h"
#include "dsp/EqProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace lathewise
{
namespace
{
using Response = std::array<double, ToneBands::kCount>;

// The equaliser's own range: coefficientsForBandAt clamps every band to it.
constexpr float kMinBandHz = 20.0f;
constexpr float kMaxBandHz = 20000.0f;
// Shelf corners stay on their own side of the spectrum, so that a low shelf is
// never a broadband cut the musician would read as a bass control.
constexpr float kMaxLowShelfHz = 1000.0f;
constexpr float kMinHighShelfHz = 1000.0f;

// The candidates: a bell at every band centre with each of these Qs, and shelf
// cuts at these corners (every other band centre), Hz.
constexpr std::array<float, 4> kPeakQs{EqCurveFit::kMinPeakQ, 0.7f, 1.0f, EqCurveFit::kMaxPeakQ};
constexpr std::array<float, 7> kLowShelfCornersHz{40.0f, 63.0f, 100.0f, 160.0f, 250.0f, 400.0f, 630.0f};
constexpr std::array<float, 6> kHighShelfCornersHz{1600.0f, 2500.0f, 4000.0f, 6300.0f, 10000.0f, 16000.0f};

// Each candidate's gain is first estimated from its response to a probe of this
// many dB, scaled; this many of the best estimates get a full search.
constexpr float kProbeGainDb = 3.0f;
constexpr size_t kSearchedCandidates = 8;

// Golden-section steps: gain to about a thousandth of a dB over 12 dB,
// frequency to about a hundredth of an octave over the octave searched, Q to
// about a hundredth of its range.
constexpr int kGainSteps = 20;
constexpr int kFrequencySteps = 12;
constexpr int kQSteps = 12;
// A refined frequency moves at most half an octave per round.
constexpr double kFrequencyStepOctaves = 0.5;
// Refinement rounds after each addition, stopping early once a round gains less
// than kSettledDb.
constexpr int kRefinementRounds = 4;
constexpr double kSettledDb = 0.005;

// The cost of each dB by which the bands together go beyond the gain limit.
constexpr double kStackedCost = 10.0;

// Display steps the returned bands are rounded to: what the musician reads.
constexpr float kGainStepDb = 0.1f;
constexpr float kQStep = 0.01f;

struct Range
{
    double low, high;
};

struct Minimum
{
    double x, cost;
};

/** The fixed inputs of one fit. */
struct Problem
{
    double sampleRate = 44100.0;
    Response wantedDb{};
    Response weight{}; // sums to 1
    /** The highest frequency a band is designed at this rate, and the highest a boost is centred at, Hz. */
    float topHz = kMaxBandHz;
    float topBoostHz = EqCurveFit::kMaxBoostHz;
};

struct Placed
{
    EqBand band;
    Response responseDb{};
};

bool isType (const EqBand& band, EqFilterType type)
{
    return band.type == static_cast<int> (type);
}

Response bandResponse (const EqBand& band, double sampleRate)
{
    Response response{};
    bool active = false;
    const auto design = coefficientsForBandAt (band, sampleRate, active);
    if (active)
        for (int b = 0; b < ToneBands::kCount; ++b)
            response[(size_t)b] = BiquadDesigner::magnitudeDb (design, ToneBands::centreHz (b), sampleRate);
    return response;
}

/** The weighted RMS of residualDb - responseDb, dB (the measure the tonal
    distance itself is), and a cost far above anything a band can gain for
    every dB by which all the bands together (the others, wanted - residual,
    and this one) boost or cut any band centre beyond kMaxCombinedDb: bands
    stacked at one place must not build the move no band may make. */
double errorDb (const Problem& problem, const Response& residualDb, const Response& responseDb)
{
    double sum = 0.0, excess = 0.0;
    for (size_t b = 0; b < residualDb.size(); ++b)
    {
        const double e = residualDb[b] - responseDb[b];
        sum += problem.weight[b] * e * e;
        const double combined = problem.wantedDb[b] - residualDb[b] + responseDb[b];
        excess += std::max (0.0, std::abs (combined) - static_cast<double> (EqCurveFit::kMaxCombinedDb));
    }
    return std::sqrt (sum) + kStackedCost * excess;
}

/** The weighted RMS of wantedDb - responseDb, dB: the measure the fit must never
    leave worse than no equaliser at all. */
double rmsErrorDb (const Problem& problem, const Response& responseDb)
{
    double sum = 0.0;
    for (size_t b = 0; b < responseDb.size(); ++b)
    {
        const double e = problem.wantedDb[b] - responseDb[b];
        sum += problem.weight[b] * e * e;
    }
    return std::sqrt (sum);
}

/** The gain g minimising the weighted squares of residualDb - g perDb. */
double leastSquaresGain (const Problem& problem, const Response& residualDb, const Response& perDb)
{
    double numerator = 0.0, denominator = 0.0;
    for (size_t b = 0; b < perDb.size(); ++b)
    {
        numerator += problem.weight[b] * residualDb[b] * perDb[b];
        denominator += problem.weight[b] * perDb[b] * perDb[b];
    }
    return denominator > 0.0 ? numerator / denominator : 0.0;
}

Response totalOf (const std::vector<Placed>& placed)
{
    Response total{};
    for (const auto& p : placed)
        for (size_t b = 0; b < total.size(); ++b)
            total[b] += p.responseDb[b];
    return total;
}

/** What band `skipped` of placed is left to follow: the wanted curve minus all the other bands. */
Response residualWithout (const Problem& problem, const std::vector<Placed>& placed, size_t skipped)
{
    Response residual = problem.wantedDb;
    for (size_t i = 0; i < placed.size(); ++i)
        if (i != skipped)
            for (size_t b = 0; b < residual.size(); ++b)
                residual[b] -= placed[i].responseDb[b];
    return residual;
}

double errorOf (const Problem& problem, const std::vector<Placed>& placed)
{
    return errorDb (problem, problem.wantedDb, totalOf (placed));
}

Range gainRange (const Problem& problem, const EqBand& band)
{
    const bool mayBoost = isType (band, EqFilterType::Peak) && band.frequencyHz >= EqCurveFit::kMinBoostHz
                          && band.frequencyHz <= problem.topBoostHz;
    return {-EqCurveFit::kMaxGainDb, mayBoost ? EqCurveFit::kMaxGainDb : 0.0};
}

Range frequencyRange (const Problem& problem, const EqBand& band)
{
    if (isType (band, EqFilterType::LowShelf))
        return {kMinBandHz, std::min (kMaxLowShelfHz, problem.topHz)};
    if (isType (band, EqFilterType::HighShelf))
        return {std::min (kMinHighShelfHz, problem.topHz), problem.topHz};
    if (band.gainDb > 0.0f)
        return {EqCurveFit::kMinBoostHz, problem.topBoostHz};
    return {kMinBandHz, problem.topHz};
}

Range qRange (const EqBand& band)
{
    if (isType (band, EqFilterType::Peak))
        return {EqCurveFit::kMinPeakQ, EqCurveFit::kMaxPeakQ};
    return {EqCurveFit::kShelfQ, EqCurveFit::kShelfQ};
}

/** The lowest cost a golden-section search of `steps` steps finds in [range.low,
    range.high], for a cost with one minimum there. */
template <typename Cost> Minimum goldenMinimum (Range range, int steps, const Cost& cost)
{
    if (! (range.high > range.low))
        return {range.low, cost (range.low)};
    const double inverseRatio = (std::sqrt (5.0) - 1.0) / 2.0;
    double a = range.low;
    double b = range.high;
    Minimum left{b - inverseRatio * (b - a), 0.0};
    Minimum right{a + inverseRatio * (b - a), 0.0};
    left.cost = cost (left.x);
    right.cost = cost (right.x);
    for (int step = 0; step < steps; ++step)
    {
        if (left.cost <= right.cost)
        {
            b = right.x;
            right = left;
            left.x = b - inverseRatio * (b - a);
            left.cost = cost (left.x);
        }
        else
        {
            a = left.x;
            left = right;
            right.x = a + inverseRatio * (b - a);
            right.cost = cost (right.x);
        }
    }
    return left.cost <= right.cost ? left : right;
}

/** A band that may be added, with its response per dB of gain (estimated from a
    probe gain: a bell's response in dB is nearly proportional to its gain). */
struct Candidate
{
    EqBand band;
    Response perDb{};
};

std::vector<Candidate> candidatesFor (const Problem& problem)
{
    std::vector<EqBand> bands;
    for (int b = 0; b < ToneBands::kCount; ++b)
        for (const float q : kPeakQs)
            bands.push_back (
                {true, static_cast<float> (ToneBands::centreHz (b)), 0.0f, q, static_cast<int> (EqFilterType::Peak)});
    for (const float hz : kLowShelfCornersHz)
        bands.push_back ({true, hz, 0.0f, EqCurveFit::kShelfQ, static_cast<int> (EqFilterType::LowShelf)});
    for (const float hz : kHighShelfCornersHz)
        bands.push_back ({true, hz, 0.0f, EqCurveFit::kShelfQ, static_cast<int> (EqFilterType::HighShelf)});

    std::vector<Candidate> candidates;
    for (auto band : bands)
    {
        // A candidate above what the rate designs would only repeat the band below it.
        if (band.frequencyHz > problem.topHz)
            continue;
        const float probeDb = gainRange (problem, band).high > 0.0 ? kProbeGainDb : -kProbeGainDb;
        band.gainDb = probeDb;
        Candidate candidate{band, bandResponse (band, problem.sampleRate)};
        for (auto& r : candidate.perDb)
            r /= static_cast<double> (probeDb);
        candidate.band.gainDb = 0.0f;
        candidates.push_back (candidate);
    }
    return candidates;
}

/** The candidate whose best gain lowers the error of placed most, with that
    gain, and the error with it added. */
Placed bestAddition (const Problem& problem, const std::vector<Candidate>& candidates,
                     const std::vector<Placed>& placed, double& errorWithIt)
{
    const Response residual = residualWithout (problem, placed, placed.size());

    // Gains from the per-dB responses rank the candidates cheaply (the error is
    // convex in a gain that scales a fixed response, so clamping its minimum to
    // the limits gives the best gain within them) ...
    std::vector<double> estimated (candidates.size());
    for (size_t c = 0; c < candidates.size(); ++c)
    {
        const auto& perDb = candidates[c].perDb;
        const auto range = gainRange (problem, candidates[c].band);
        const double gain = std::clamp (leastSquaresGain (problem, residual, perDb), range.low, range.high);
        Response scaled{};
        for (size_t b = 0; b < scaled.size(); ++b)
            scaled[b] = gain * perDb[b];
        estimated[c] = errorDb (problem, residual, scaled);
    }
    std::vector<size_t> order (candidates.size());
    std::iota (order.begin(), order.end(), size_t{0});
    const auto searched = std::min (kSearchedCandidates, order.size());
    std::partial_sort (order.begin(), order.begin() + static_cast<std::ptrdiff_t> (searched), order.end(),
                       [&estimated] (size_t x, size_t y)
                       { return estimated[x] < estimated[y] || (estimated[x] == estimated[y] && x < y); });

    // ... and the best few get their gain searched on the designed response.
    Placed best;
    errorWithIt = errorDb (problem, residual, Response{});
    for (size_t n = 0; n < searched; ++n)
    {
        EqBand band = candidates[order[n]].band;
        const auto found =
            goldenMinimum (gainRange (problem, band), kGainSteps,
                           [&] (double gainDb)
                           {
                               band.gainDb = static_cast<float> (gainDb);
                               return errorDb (problem, residual, bandResponse (band, problem.sampleRate));
                           });
        if (found.cost < errorWithIt)
        {
            band.gainDb = static_cast<float> (found.x);
            best = {band, bandResponse (band, problem.sampleRate)};
            errorWithIt = found.cost;
        }
    }
    return best;
}

/** One parameter of a band, searched over range (in log units where logScale),
    kept only where it lowers the error against residual. */
template <typename Set>
void refineParameter (const Problem& problem, const Response& residual, Placed& placed, Range range, bool logScale,
                      int steps, const Set& set)
{
    const auto costOf = [&] (const EqBand& band)
    { return errorDb (problem, residual, bandResponse (band, problem.sampleRate)); };
    const double before = costOf (placed.band);
    EqBand trial = placed.band;
    if (logScale)
        range = {std::log (range.low), std::log (range.high)};
    const auto found = goldenMinimum (range, steps,
                                      [&] (double x)
                                      {
                                          set (trial, logScale ? std::exp (x) : x);
                                          return costOf (trial);
                                      });
    if (found.cost < before)
    {
        set (trial, logScale ? std::exp (found.x) : found.x);
        placed = {trial, bandResponse (trial, problem.sampleRate)};
    }
}

/** Gain, frequency and Q of each band in turn, each searched with the others held. */
void refine (const Problem& problem, std::vector<Placed>& placed)
{
    const auto setGain = [] (EqBand& band, double x) { band.gainDb = static_cast<float> (x); };
    const auto setFrequency = [] (EqBand& band, double x) { band.frequencyHz = static_cast<float> (x); };
    const auto setQ = [] (EqBand& band, double x) { band.q = static_cast<float> (x); };

    double error = errorOf (problem, placed);
    for (int round = 0; round < kRefinementRounds; ++round)
    {
        for (size_t i = 0; i < placed.size(); ++i)
        {
            const Response residual = residualWithout (problem, placed, i);
            auto& p = placed[i];
            refineParameter (problem, residual, p, gainRange (problem, p.band), false, kGainSteps, setGain);

            const auto allowed = frequencyRange (problem, p.band);
            const double f = static_cast<double> (p.band.frequencyHz);
            const double reach = std::exp2 (kFrequencyStepOctaves);
            const Range near{std::max (allowed.low, f / reach), std::min (allowed.high, f * reach)};
            refineParameter (problem, residual, p, near, true, kFrequencySteps, setFrequency);

            refineParameter (problem, residual, p, qRange (p.band), true, kQSteps, setQ);
        }
        const double refined = errorOf (problem, placed);
        const bool settled = error - refined < kSettledDb;
        error = refined;
        if (settled)
            break;
    }
}

/** Drops the bands whose gain ended below kMinBandGainDb; true when any was dropped. */
bool dropFaintBands (std::vector<Placed>& placed)
{
    const auto faint = [] (const Placed& p) { return std::abs (p.band.gainDb) < EqCurveFit::kMinBandGainDb; };
    return std::erase_if (placed, faint) > 0;
}

float roundTo (double value, float step)
{
    return static_cast<float> (std::round (value / static_cast<double> (step))) * step;
}

/** The band rounded to the steps a musician reads and edits, within its limits. */
EqBand forDisplay (const Problem& problem, EqBand band)
{
    const auto within = [] (float value, Range range)
    { return static_cast<float> (std::clamp (static_cast<double> (value), range.low, range.high)); };
    band.frequencyHz = within (std::round (band.frequencyHz), frequencyRange (problem, band));
    band.q = within (roundTo (band.q, kQStep), qRange (band));
    band.gainDb = within (roundTo (band.gainDb, kGainStepDb), gainRange (problem, band));
    return band;
}

Problem problemFor (const ToneBands::Curve& correctionDb, double sampleRate)
{
    Problem problem;
    problem.sampleRate = sampleRate;
    problem.topHz = static_cast<float> (limitDesignFrequency (kMaxBandHz, sampleRate));
    problem.topBoostHz = std::min (EqCurveFit::kMaxBoostHz, problem.topHz);
    double totalWeight = 0.0;
    for (int b = 0; b < ToneBands::kCount; ++b)
    {
        const auto value = correctionDb[(size_t)b];
        const bool edge = b == 0 || b == ToneBands::kCount - 1;
        const bool audible = ToneBands::centreHz (b) < 0.5 * sampleRate;
        const double weight = ! std::isfinite (value) || ! audible ? 0.0
                              : edge                               ? static_cast<double> (EqCurveFit::kEdgeBandWeight)
                                                                   : 1.0;
        problem.wantedDb[(size_t)b] = std::isfinite (value) ? static_cast<double> (value) : 0.0;
        problem.weight[(size_t)b] = weight;
        totalWeight += weight;
    }
    if (totalWeight > 0.0)
        for (auto& w : problem.weight)
            w /= totalWeight;
    return problem;
}
} // namespace

std::vector<EqBand> EqCurveFit::fit (const ToneBands::Curve& correctionDb, double sampleRate)
{
    if (! std::isfinite (sampleRate) || ! (sampleRate > 0.0))
        return {};
    const Problem problem = problemFor (correctionDb, sampleRate);
    bool flat = true;
    for (size_t b = 0; b < problem.wantedDb.size(); ++b)
        flat = flat && (problem.weight[b] == 0.0 || std::abs (problem.wantedDb[b]) <= static_cast<double> (kFlatDb));
    if (flat)
        return {};
    const double rmsWithoutEq = rmsErrorDb (problem, Response{});

    const auto candidates = candidatesFor (problem);
    std::vector<Placed> placed;
    double error = errorOf (problem, placed);
    while (placed.size() < static_cast<size_t> (kNumEqBands))
    {
        double errorWithIt = error;
        const Placed added = bestAddition (problem, candidates, placed, errorWithIt);
        const double needed =
            std::max (static_cast<double> (kMinImprovementDb), static_cast<double> (kMinImprovementFraction) * error);
        if (error - errorWithIt < needed)
            break;
        placed.push_back (added);
        refine (problem, placed);
        error = errorOf (problem, placed);
    }
    while (dropFaintBands (placed))
        refine (problem, placed);

    std::vector<EqBand> bands;
    for (auto& p : placed)
    {
        p.band = forDisplay (problem, p.band);
        p.responseDb = bandResponse (p.band, sampleRate);
        bands.push_back (p.band);
    }
    // Rounded to the steps a musician reads, the bands must still leave the
    // curve no further off than no equaliser at all.
    if (rmsErrorDb (problem, totalOf (placed)) > rmsWithoutEq)
        return {};
    std::sort (bands.begin(), bands.end(),
               [] (const EqBand& x, const EqBand& y)
               {
                   if (x.frequencyHz != y.frequencyHz)
                       return x.frequencyHz < y.frequencyHz;
                   if (x.type != y.type)
                       return x.type < y.type;
                   if (x.gainDb != y.gainDb)
                       return x.gainDb < y.gainDb;
                   return x.q < y.q;
               });
    return bands;
}

ToneBands::Curve EqCurveFit::responseOf (const std::vector<EqBand>& bands, double sampleRate)
{
    Response total{};
    for (const auto& band : bands)
    {
        const auto response = bandResponse (band, sampleRate);
        for (size_t b = 0; b < total.size(); ++b)
            total[b] += response[b];
    }
    ToneBands::Curve curve{};
    for (size_t b = 0; b < curve.size(); ++b)
        curve[b] = static_cast<float> (total[b]);
    return curve;
}
} // namespace lathewise
