#include "core/ToneProfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using lathewise::ToneBands;
using lathewise::ToneProfile;

TEST (ToneProfile, CurveIsSongMinusReferenceSmoothedOverNeighbours)
{
    ToneProfile song, reference;
    song.bandsDb[10] = 8.0f; // one band 8 dB up
    song.bandsDb[0] = 6.0f;  // and the lowest band 6 dB up
    const auto curve = ToneProfile::curveBetween (song, reference);
    EXPECT_FLOAT_EQ (curve[10], 4.0f);
    EXPECT_FLOAT_EQ (curve[9], 2.0f);
    EXPECT_FLOAT_EQ (curve[11], 2.0f);
    EXPECT_FLOAT_EQ (curve[12], 0.0f);
    // At an end the kernel's two remaining taps are renormalised: (0.5 * 6) / 0.75.
    EXPECT_FLOAT_EQ (curve[0], 4.0f);
    EXPECT_FLOAT_EQ (curve[1], 1.5f);

    const auto reverse = ToneProfile::curveBetween (reference, song);
    for (size_t b = 0; b < curve.size(); ++b)
        EXPECT_FLOAT_EQ (reverse[b], -curve[b]) << b;
}

TEST (ToneProfile, DistanceIsTheRmsOfTheCurve)
{
    ToneBands::Curve flat{};
    EXPECT_EQ (ToneProfile::distanceDb (flat), 0.0f);
    flat.fill (-3.0f);
    EXPECT_FLOAT_EQ (ToneProfile::distanceDb (flat), 3.0f);
    ToneBands::Curve alternating{};
    for (size_t b = 0; b < alternating.size(); ++b)
        alternating[b] = b % 2 == 0 ? 2.0f : -2.0f;
    EXPECT_FLOAT_EQ (ToneProfile::distanceDb (alternating), 2.0f);
    ToneBands::Curve single{};
    single[3] = 28.0f;
    EXPECT_NEAR (ToneProfile::distanceDb (single), 28.0f / std::sqrt (28.0f), 1e-4f);
}

TEST (ToneBands, CentresAndEdgesAreTheBaseTenThirdOctaves)
{
    EXPECT_NEAR (ToneBands::centreHz (0), 31.623, 1e-3);
    EXPECT_DOUBLE_EQ (ToneBands::centreHz (15), 1000.0);
    EXPECT_NEAR (ToneBands::centreHz (27), 15848.9, 0.1);
    for (int b = 0; b + 1 < ToneBands::kCount; ++b)
    {
        EXPECT_NEAR (ToneBands::upperEdgeHz (b), ToneBands::lowerEdgeHz (b + 1), 1e-9 * ToneBands::centreHz (b)) << b;
        EXPECT_NEAR (ToneBands::nominalHz (b) / ToneBands::centreHz (b), 1.0, 0.03) << b;
    }
}

TEST (ToneProfile, AnEmptyBandIsNotCompared)
{
    // The reference's top band lies below the empty floor (a lossy encoder's
    // cut-off): it is not compared, its neighbour is smoothed without it, and
    // the distance is the RMS over the bands compared.
    ToneProfile song, reference;
    song.bandsDb.fill (-20.0f);
    reference.bandsDb.fill (-22.0f);
    reference.bandsDb[27] = ToneProfile::kBandFloorDb;
    song.bandsDb[0] = ToneProfile::kEmptyBandDb - 1.0f; // and the song's lowest
    const auto curve = ToneProfile::curveBetween (song, reference);
    EXPECT_TRUE (std::isnan (curve[27]));
    EXPECT_TRUE (std::isnan (curve[0]));
    EXPECT_FLOAT_EQ (curve[26], 2.0f);
    EXPECT_FLOAT_EQ (curve[1], 2.0f);
    EXPECT_FLOAT_EQ (ToneProfile::distanceDb (curve), 2.0f);

    ToneBands::Curve nothing;
    nothing.fill (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (ToneProfile::distanceDb (nothing), 0.0f);
}

TEST (ToneProfile, AMasterIsComparedOverTheBandsItsSongHad)
{
    // The song holds nothing above 10 kHz; its master gained a little there
    // (a saturator's harmonics). Within the song's bands the master reads as
    // the song did: those bands are empty again, the others untouched.
    ToneProfile song, master;
    song.bandsDb.fill (-20.0f);
    master.bandsDb.fill (-18.0f);
    for (size_t b = 26; b < song.bandsDb.size(); ++b)
    {
        song.bandsDb[b] = ToneProfile::kBandFloorDb;
        master.bandsDb[b] = -40.0f;
    }
    const auto restricted = master.withinBandsOf (song);
    for (size_t b = 0; b < 26; ++b)
        EXPECT_EQ (restricted.bandsDb[b], -18.0f) << b;
    EXPECT_EQ (restricted.bandsDb[26], ToneProfile::kBandFloorDb);
    EXPECT_EQ (restricted.bandsDb[27], ToneProfile::kBandFloorDb);
}
