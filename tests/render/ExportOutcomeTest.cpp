/*
 * Checks how ExportOutcome::toVar turns the facts of an export into named properties. Nothing is
 * rendered: each test sets the fields by hand and reads the properties back. The first covers the
 * format, the rates and the ceiling, the second the loudness gain.
 */
#include "render/ExportOutcome.h"

#include <gtest/gtest.h>

using lathewise::ExportOutcome;
using Kind = lathewise::ExportFormat::Kind;

TEST (ExportOutcome, DeliveryFactsAndTheCeilingThatHeld)
{
    struct Case
    {
        const char* name;
        Kind kind;
        int qualityIndex;
        double deliveredRate, requestedRate;
        bool useTruePeak;
        // An empty var means the property must be void: bit depth for MP3 and M4A, bit rate for
        // WAV and FLAC, and the requested rate whenever it equals the delivered one. MP3 asked at
        // 96000 and delivered at 48000 therefore reports 96000.
        juce::var bitDepth, bitRateKbps, requestedSampleRate, heldCeilingDb;
    };
    const Case cases[] = {
        {"24-bit WAV at the source rate", Kind::Wav, 0, 44100.0, 44100.0, true, 24, {}, {}, -1.5},
        {"16-bit FLAC converted as asked", Kind::Flac, 1, 48000.0, 48000.0, true, 16, {}, {}, -1.5},
        {"MP3 capped from 96 kHz", Kind::Mp3, 2, 48000.0, 96000.0, true, {}, 192, 96000.0, -1.5},
        {"M4A capped from 88.2 kHz", Kind::M4a, 0, 44100.0, 88200.0, true, {}, 256, 88200.0, -1.5},
        {"M4A asked at 48 kHz", Kind::M4a, 1, 48000.0, 48000.0, true, {}, 192, {}, -1.5},
        {"true-peak target off: the emergency ceiling", Kind::Wav, 0, 44100.0, 44100.0, false, 24, {}, {}, 0.0},
    };
    for (const auto& c : cases)
    {
        ExportOutcome outcome;
        outcome.kind = c.kind;
        outcome.qualityIndex = c.qualityIndex;
        outcome.sampleRate = c.deliveredRate;
        outcome.requestedSampleRate = c.requestedRate;
        outcome.useTruePeak = c.useTruePeak;
        // The same in all cases, so the last one shows the held ceiling at 0.0 while the requested
        // one still reads -1.5. That value is exact in a float, which allows the equality checks
        // below.
        outcome.requestedCeilingDb = -1.5f;
        const auto json = outcome.toVar();
        EXPECT_EQ (json["kind"].toString(), lathewise::ExportFormat::label (c.kind)) << c.name;
        // Compares the type too, so 24 has to be an integer, not 24.0 or text.
        EXPECT_TRUE (json["bitDepth"].equalsWithSameType (c.bitDepth)) << c.name << ": " << json["bitDepth"].toString();
        EXPECT_TRUE (json["bitRateKbps"].equalsWithSameType (c.bitRateKbps)) << c.name;
        EXPECT_TRUE (json["requestedSampleRate"].equalsWithSameType (c.requestedSampleRate)) << c.name;
        EXPECT_EQ (static_cast<double> (json["sampleRate"]), c.deliveredRate) << c.name;
        EXPECT_EQ (static_cast<double> (json["heldCeilingDb"]), static_cast<double> (c.heldCeilingDb)) << c.name;
        EXPECT_EQ (static_cast<double> (json["requestedCeilingDb"]), -1.5) << c.name;
        EXPECT_EQ (static_cast<bool> (json["truePeakEnforced"]), c.useTruePeak) << c.name;
    }
}

TEST (ExportOutcome, MatchGainIsZeroWhenMatchingWasOff)
{
    ExportOutcome outcome;
    outcome.normalizeGainDb = 3.5f; // a gain in the settings that the render did not apply
    outcome.normalizeActive = false;
    EXPECT_EQ (static_cast<double> (outcome.toVar()["normalizeGainDb"]), 0.0);
    // The stored gain was only hidden, not cleared: the same outcome now reports 3.5.
    outcome.normalizeActive = true;
    EXPECT_EQ (static_cast<double> (outcome.toVar()["normalizeGainDb"]), 3.5);
}
