// The equaliser fit against curves whose answer is known (a bass bump, a tilt,
// bass and treble cuts), a notch it must not chase, flat and extreme curves,
// at three rates. The fitted bands' response is checked with the textbook
// sections of AnalyticBiquad, not with the fit's own evaluation.
#include "chain/EqCurveFit.h"
#include "core/FrequencyLimit.h"

#include "AnalyticBiquad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using lathewise::EqBand;
using lathewise::EqCurveFit;
using lathewise::EqFilterType;
using lathewise::ToneBands;
using lathewise::test::AnalyticBiquad;

namespace
{
using Curve = ToneBands::Curve;
using Response = std::array<double, ToneBands::kCount>;

constexpr int kBands = ToneBands::kCount;

/** wanted (centreHz) at every band centre. */
template <typename Wanted> Curve curveOf (const Wanted& wanted)
{
    Curve curve{};
    for (int b = 0; b < kBands; ++b)
        curve[(size_t)b] = static_cast<float> (wanted (ToneBands::centreHz (b)));
    return curve;
}

int typeOf (EqFilterType type)
{
    return static_cast<int> (type);
}

EqBand bandOf (EqFilterType type, float frequencyHz, float q, float gainDb)
{
    return {true, frequencyHz, gainDb, q, typeOf (type)};
}

/** The bands as the textbook designs them, in double (fitted bands lie inside
    the equaliser's range, so no clamping is needed). */
Response textbookResponse (const std::vector<EqBand>& bands, double rate)
{
    std::vector<AnalyticBiquad> sections;
    for (const auto& band : bands)
    {
        const auto f = static_cast<double> (band.frequencyHz);
        const auto q = static_cast<double> (band.q);
        const auto gain = static_cast<double> (band.gainDb);
        if (band.type == typeOf (EqFilterType::LowShelf))
            sections.push_back (AnalyticBiquad::lowShelf (rate, f, q, gain));
        else if (band.type == typeOf (EqFilterType::HighShelf))
            sections.push_back (AnalyticBiquad::highShelf (rate, f, q, gain));
        else
            sections.push_back (AnalyticBiquad::peaking (rate, f, q, gain));
    }
    Response response{};
    for (int b = 0; b < kBands; ++b)
        response[(size_t)b] = lathewise::test::cascadeMagnitudeDb (sections, ToneBands::centreHz (b), rate);
    return response;
}

/** Plain RMS over the 28 bands of wanted - response, dB. */
double rmsDb (const Curve& wanted, const Response& response)
{
    double sum = 0.0;
    for (size_t b = 0; b < wanted.size(); ++b)
        sum += std::pow (static_cast<double> (wanted[b]) - response[b], 2.0);
    return std::sqrt (sum / kBands);
}

std::string describe (const std::vector<EqBand>& bands)
{
    if (bands.empty())
        return "no band";
    std::ostringstream text;
    for (const auto& band : bands)
    {
        const char* name = band.type == typeOf (EqFilterType::Peak)        ? "bell"
                           : band.type == typeOf (EqFilterType::LowShelf)  ? "low shelf"
                           : band.type == typeOf (EqFilterType::HighShelf) ? "high shelf"
                                                                           : "other";
        text << name << " " << band.frequencyHz << " Hz Q " << band.q << " " << band.gainDb << " dB; ";
    }
    return text.str();
}

/** Every limit a fit must keep, whatever the curve. */
void expectWithinLimits (const std::vector<EqBand>& bands, const std::string& name)
{
    const auto what = name + ": " + describe (bands);
    EXPECT_LE (bands.size(), static_cast<size_t> (lathewise::kNumEqBands)) << what;
    for (size_t n = 0; n < bands.size(); ++n)
    {
        const auto& band = bands[n];
        const bool peak = band.type == typeOf (EqFilterType::Peak);
        const bool shelf =
            band.type == typeOf (EqFilterType::LowShelf) || band.type == typeOf (EqFilterType::HighShelf);
        EXPECT_TRUE (band.enabled) << what;
        EXPECT_TRUE (peak || shelf) << what;
        EXPECT_LE (std::abs (band.gainDb), EqCurveFit::kMaxGainDb) << what;
        if (peak)
        {
            EXPECT_GE (band.q, EqCurveFit::kMinPeakQ) << what;
            EXPECT_LE (band.q, EqCurveFit::kMaxPeakQ) << what;
        }
        else
        {
            EXPECT_FLOAT_EQ (band.q, EqCurveFit::kShelfQ) << what;
        }
        if (band.gainDb > 0.0f)
        {
            EXPECT_TRUE (peak) << "a boosting shelf: " << what;
            EXPECT_GE (band.frequencyHz, EqCurveFit::kMinBoostHz) << what;
            EXPECT_LE (band.frequencyHz, EqCurveFit::kMaxBoostHz) << what;
        }
        if (n > 0)
        {
            EXPECT_LE (bands[n - 1].frequencyHz, band.frequencyHz) << "not sorted: " << what;
        }
    }
}

/** The response at the band centre nearest to hz. */
double responseNear (const Response& response, double hz)
{
    int nearest = 0;
    for (int b = 1; b < kBands; ++b)
        if (std::abs (std::log (ToneBands::centreHz (b) / hz))
            < std::abs (std::log (ToneBands::centreHz (nearest) / hz)))
            nearest = b;
    return response[(size_t)nearest];
}

class EqCurveFitAtRate : public ::testing::TestWithParam<double>
{
protected:
    double rate() const { return GetParam(); }

    /** The fit, checked against every limit, with its textbook response. */
    std::vector<EqBand> fitWithinLimits (const Curve& wanted, const std::string& name, Response& response) const
    {
        auto bands = EqCurveFit::fit (wanted, rate());
        expectWithinLimits (bands, name);
        response = textbookResponse (bands, rate());
        // Nor may bands stacked at one place go beyond the combined limit
        // (within the rounding of the bands to display steps).
        for (size_t b = 0; b < response.size(); ++b)
            EXPECT_LE (std::abs (response[b]), EqCurveFit::kMaxCombinedDb + 0.1)
                << name << ", band " << b << ": " << describe (bands);
        return bands;
    }
};
} // namespace

// -3 dB at 31.5 Hz rising evenly in log frequency to +3 dB at 16 kHz: the top
// can only be lifted by bells, so the fit is a compromise of a few bands.
TEST_P (EqCurveFitAtRate, FollowsATiltWithFewBands)
{
    const auto span = std::log (16000.0 / 31.5);
    const auto wanted = curveOf ([span] (double hz) { return -3.0 + 6.0 * std::log (hz / 31.5) / span; });
    Response response{};
    const auto bands = fitWithinLimits (wanted, "tilt", response);
    EXPECT_GE (bands.size(), 1u) << describe (bands);
    EXPECT_LE (bands.size(), 4u) << describe (bands);
    EXPECT_LE (rmsDb (wanted, response), 1.0) << describe (bands);
}

// +4 dB, an octave wide at half height, around 80 Hz: one gentle bell there.
TEST_P (EqCurveFitAtRate, OneBellForABassBump)
{
    const auto sigmaOctaves = 1.0 / (2.0 * std::sqrt (2.0 * std::log (2.0)));
    const auto wanted =
        curveOf ([sigmaOctaves] (double hz)
                 { return 4.0 * std::exp (-0.5 * std::pow (std::log2 (hz / 80.0) / sigmaOctaves, 2.0)); });
    Response response{};
    const auto bands = fitWithinLimits (wanted, "bass bump", response);
    ASSERT_EQ (bands.size(), 1u) << describe (bands);
    const auto& bell = bands[0];
    EXPECT_EQ (bell.type, typeOf (EqFilterType::Peak)) << describe (bands);
    EXPECT_LE (std::abs (std::log2 (bell.frequencyHz / 80.0f)), 1.0f / 3.0f) << describe (bands);
    EXPECT_NEAR (bell.gainDb, 4.0f, 1.0f) << describe (bands);
    EXPECT_LE (rmsDb (wanted, response), 0.5) << describe (bands);
}

// -5 dB below 100 Hz, flat above: cuts only, the lowest band in the bass.
TEST_P (EqCurveFitAtRate, CutsTheBass)
{
    const auto wanted = curveOf ([] (double hz) { return hz < 99.0 ? -5.0 : 0.0; });
    Response response{};
    const auto bands = fitWithinLimits (wanted, "bass cut", response);
    ASSERT_GE (bands.size(), 1u);
    for (const auto& band : bands)
        EXPECT_LT (band.gainDb, 0.0f) << describe (bands);
    EXPECT_LE (bands.front().frequencyHz, 160.0f) << describe (bands);
    for (const double hz : {31.5, 50.0, 63.0})
        EXPECT_LE (responseNear (response, hz), -3.0) << hz << " Hz: " << describe (bands);
    for (const double hz : {400.0, 1000.0, 4000.0, 16000.0})
        EXPECT_NEAR (responseNear (response, hz), 0.0, 1.0) << hz << " Hz: " << describe (bands);
    EXPECT_LE (rmsDb (wanted, response), 1.5) << describe (bands);
}

// 0 dB up to 2 kHz, falling evenly to -4 dB at 8 kHz and staying there: a high
// shelf cut.
TEST_P (EqCurveFitAtRate, CutsTheTrebleWithAHighShelf)
{
    const auto wanted =
        curveOf ([] (double hz) { return -4.0 * std::clamp (std::log2 (hz / 2000.0) / 2.0, 0.0, 1.0); });
    Response response{};
    const auto bands = fitWithinLimits (wanted, "treble cut", response);
    ASSERT_GE (bands.size(), 1u);
    for (const auto& band : bands)
        EXPECT_LT (band.gainDb, 0.0f) << describe (bands);
    EXPECT_EQ (bands.back().type, typeOf (EqFilterType::HighShelf)) << describe (bands);
    EXPECT_LE (rmsDb (wanted, response), 0.5) << describe (bands);
}

// One band 8 dB down and its neighbours flat is narrower than any gentle
// bell: the fit must not chase it with a sharp band.
TEST_P (EqCurveFitAtRate, DoesNotChaseANarrowNotch)
{
    for (const int notch : {4, 14, 24})
    {
        Curve wanted{};
        wanted[(size_t)notch] = -8.0f;
        Response response{};
        const auto name = "notch at " + std::to_string (std::lround (ToneBands::nominalHz (notch))) + " Hz";
        const auto bands = fitWithinLimits (wanted, name, response);
        // A gentle bell may take part of it; a sharp one never digs it out:
        // the dip fitted is as wide as a gentle bell (its neighbours at least
        // half as deep as its centre) and shallower than the notch.
        const double centre = response[(size_t)notch];
        EXPECT_GT (centre, -0.6 * 8.0) << name << ": " << describe (bands);
        for (const int neighbour : {notch - 1, notch + 1})
            EXPECT_LE (response[(size_t)neighbour], 0.5 * centre + 1e-9) << name << ": " << describe (bands);
    }
}

TEST_P (EqCurveFitAtRate, FlatCurvesGetNoBand)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-0.2f, 0.2f);
    Curve noisy{};
    for (auto& value : noisy)
        value = noise (random);
    const struct
    {
        const char* name;
        Curve wanted;
    } cases[] = {{"all 0 dB", Curve{}}, {"noise within 0.2 dB", noisy}};
    for (const auto& c : cases)
    {
        const auto bands = EqCurveFit::fit (c.wanted, rate());
        EXPECT_TRUE (bands.empty()) << c.name << ": " << describe (bands);
    }
}

// Curves no six bands within the limits can follow: the limits hold, and the
// result is never further from the curve than no equaliser at all.
TEST_P (EqCurveFitAtRate, ExtremeCurvesKeepTheLimits)
{
    const struct
    {
        const char* name;
        Curve wanted;
    } cases[] = {
        {"+20 dB everywhere", curveOf ([] (double) { return 20.0; })},
        {"-20 dB everywhere", curveOf ([] (double) { return -20.0; })},
        {"alternating +-10 dB",
         curveOf ([] (double hz) { return std::lround (10.0 * std::log10 (hz)) % 2 ? 10.0 : -10.0; })},
        {"+20 dB at both ends, -20 dB between",
         curveOf ([] (double hz) { return hz < 60.0 || hz > 10000.0 ? 20.0 : -20.0; })},
        {"+12 dB at 16 kHz only", curveOf ([] (double hz) { return hz > 15000.0 ? 12.0 : 0.0; })},
        {"+10 dB from 5 kHz up", curveOf ([] (double hz) { return hz > 4500.0 ? 10.0 : 0.0; })},
        {"+10 dB below 100 Hz", curveOf ([] (double hz) { return hz < 90.0 ? 10.0 : 0.0; })},
        {"+12 dB at 31.5 Hz only", curveOf ([] (double hz) { return hz < 35.0 ? 12.0 : 0.0; })},
    };
    for (const auto& c : cases)
    {
        Response response{};
        const auto bands = fitWithinLimits (c.wanted, c.name, response);
        EXPECT_LE (rmsDb (c.wanted, response), rmsDb (c.wanted, Response{}) + 1.0e-9)
            << c.name << ": " << describe (bands);
    }
}

// Bands are added only while each lowers the error by a clear margin: with
// any one of them taken out, the others are further from the curve.
TEST_P (EqCurveFitAtRate, EveryBandEarnsItsPlace)
{
    const auto span = std::log (16000.0 / 31.5);
    const struct
    {
        const char* name;
        Curve wanted;
    } cases[] = {
        {"tilt", curveOf ([span] (double hz) { return -3.0 + 6.0 * std::log (hz / 31.5) / span; })},
        {"waves", curveOf ([] (double hz) { return 3.0 * std::sin (std::log2 (hz / 31.5)) - 1.0; })},
        {"smile", curveOf ([] (double hz) { return 3.0 * std::pow (std::log2 (hz / 1000.0) / 5.0, 2.0); })},
        {"bass cut, presence lift",
         curveOf (
             [] (double hz)
             { return (hz < 90.0 ? -4.0 : 0.0) + 3.0 * std::exp (-2.0 * std::pow (std::log2 (hz / 3000.0), 2.0)); })},
    };
    for (const auto& c : cases)
    {
        Response response{};
        const auto bands = fitWithinLimits (c.wanted, c.name, response);
        EXPECT_GE (bands.size(), 2u) << c.name << ": " << describe (bands);
        const auto withAll = rmsDb (c.wanted, response);
        for (size_t n = 0; n < bands.size(); ++n)
        {
            auto others = bands;
            others.erase (others.begin() + static_cast<std::ptrdiff_t> (n));
            const auto without = rmsDb (c.wanted, textbookResponse (others, rate()));
            EXPECT_GE (without - withAll, EqCurveFit::kMinImprovementDb)
                << c.name << ", without band " << n << ": " << describe (bands);
        }
    }
}

TEST_P (EqCurveFitAtRate, SameCurveGivesTheSameBands)
{
    const auto wanted = curveOf ([] (double hz) { return 3.0 * std::sin (std::log2 (hz / 31.5)) - 1.0; });
    const auto first = EqCurveFit::fit (wanted, rate());
    EXPECT_FALSE (first.empty());
    EXPECT_EQ (first, EqCurveFit::fit (wanted, rate())) << describe (first);
}

INSTANTIATE_TEST_SUITE_P (Rates, EqCurveFitAtRate, ::testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const auto& rateInfo) { return "Hz" + std::to_string (std::lround (rateInfo.param)); });

// At low rates the top band centres lie above what the equaliser designs: every
// band stays at or below the highest frequency designed at the rate.
TEST (EqCurveFit, StaysWithinWhatALowRateDesigns)
{
    const auto wanted = curveOf ([] (double hz) { return hz > 3000.0 ? 5.0 : 0.0; });
    for (const double rate : {22050.0, 32000.0})
    {
        const auto bands = EqCurveFit::fit (wanted, rate);
        const auto name = std::to_string (std::lround (rate)) + " Hz";
        expectWithinLimits (bands, name);
        EXPECT_FALSE (bands.empty()) << name;
        for (const auto& band : bands)
            EXPECT_LE (band.frequencyHz, lathewise::kMaxDesignFrequencyRatio * rate)
                << name << ": " << describe (bands);
    }
}

// A band the measurement could not read carries no weight; a curve of nothing
// readable gets no band.
TEST (EqCurveFit, UnreadableBandsCarryNoWeight)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    Curve unreadable{};
    unreadable.fill (nan);
    EXPECT_TRUE (EqCurveFit::fit (unreadable, 48000.0).empty());

    auto bump = curveOf ([] (double hz) { return 4.0 * std::exp (-2.0 * std::pow (std::log2 (hz / 1000.0), 2.0)); });
    bump[20] = nan;
    bump[2] = -std::numeric_limits<float>::infinity();
    const auto bands = EqCurveFit::fit (bump, 48000.0);
    expectWithinLimits (bands, "bump with holes");
    ASSERT_EQ (bands.size(), 1u) << describe (bands);
    EXPECT_LE (std::abs (std::log2 (bands[0].frequencyHz / 1000.0f)), 1.0f / 3.0f) << describe (bands);
}

// The response is the equaliser's own design evaluated at the band centres:
// the textbook cascade to within the single-precision design's rounding. That
// rounding grows as a band falls against the rate (a 31.5 Hz shelf at 96 kHz is
// tenths of a dB off the textbook), so the cases keep to where it is small.
TEST (EqCurveFit, ResponseIsTheTextbookCascade)
{
    const struct
    {
        const char* name;
        double rate;
        std::vector<EqBand> bands;
    } cases[] = {
        {"bell at 1 kHz", 44100.0, {bandOf (EqFilterType::Peak, 1000.0f, 1.0f, 6.0f)}},
        {"wide bell at 80 Hz", 48000.0, {bandOf (EqFilterType::Peak, 80.0f, 0.5f, 4.0f)}},
        {"bell cut at 12 kHz", 96000.0, {bandOf (EqFilterType::Peak, 12000.0f, 1.4f, -5.0f)}},
        {"bell at 40 Hz", 96000.0, {bandOf (EqFilterType::Peak, 40.0f, 0.7f, 3.0f)}},
        {"low shelf cut", 48000.0, {bandOf (EqFilterType::LowShelf, 120.0f, 0.7f, -6.0f)}},
        {"high shelf cut", 44100.0, {bandOf (EqFilterType::HighShelf, 6000.0f, 0.7f, -4.5f)}},
        {"three bands",
         48000.0,
         {bandOf (EqFilterType::LowShelf, 63.0f, 0.7f, -3.0f), bandOf (EqFilterType::Peak, 2500.0f, 0.9f, 2.5f),
          bandOf (EqFilterType::HighShelf, 10000.0f, 0.7f, -2.0f)}},
    };
    for (const auto& c : cases)
    {
        const auto ours = EqCurveFit::responseOf (c.bands, c.rate);
        const auto textbook = textbookResponse (c.bands, c.rate);
        for (int b = 0; b < kBands; ++b)
            EXPECT_NEAR (ours[(size_t)b], textbook[(size_t)b], 0.05)
                << c.name << " at " << ToneBands::nominalHz (b) << " Hz";
    }

    // Disabled and faint bands are not designed at all.
    auto disabled = bandOf (EqFilterType::Peak, 1000.0f, 1.0f, 6.0f);
    disabled.enabled = false;
    const auto faint = bandOf (EqFilterType::Peak, 1000.0f, 1.0f, 0.005f);
    for (const auto& curve :
         {EqCurveFit::responseOf ({disabled, faint}, 48000.0), EqCurveFit::responseOf ({}, 48000.0)})
        for (const float value : curve)
            EXPECT_EQ (value, 0.0f);
}
