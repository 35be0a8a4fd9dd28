// The song's timeline against independent meters on real music: libebur128's
// short-term loudness at the same times, and the band-limited peak of each
// hop by FFT interpolation; and the analysis it reads beside it against the
// engine's own whole-song measurements.
#include "metering/TimelineAnalyzer.h"

#include "ExternalTool.h"
#include "FftTruePeak.h"
#include "ReferenceLoudness.h"
#include "WavFixture.h"
#include "metering/LoudnessAnalyzer.h"
#include "metering/ToneAnalyzer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>
#include <vector>

using lathewise::TimelineAnalyzer;
using lathewise::TimelineGrid;

namespace
{
const char* const kGuitars = "songs-ogg/usr/share/games/fretsonfire/data/songs/sectoid/Metal madness/song.ogg";
const char* const kSynths = "songs-mp3/usr/share/games/asc/music/machine_wars.mp3";
const char* const kOrchestral = "songs-mp3/usr/share/games/asc/music/frontiers.mp3";
const char* const kBallad = "songs-ogg/usr/share/games/fretsonfire/data/songs/sectoid/Feelings/song.ogg";

bool songsAvailable()
{
    return juce::File (LATHEWISE_SOURCE_DIR "/.deps").getChildFile (kGuitars).existsAsFile();
}

struct Excerpt
{
    const char* name;
    const char* song;
    double startSec, seconds, rate;
};

/** Real songs cut where they change: an intro into the band, a loud stretch,
    a quiet passage; at the rates songs come at. */
const Excerpt kExcerpts[] = {
    {"ballad, its intro, 44.1 kHz", kBallad, 0.0, 40.5, 44100.0},
    {"guitars, loud, 48 kHz", kGuitars, 30.0, 25.2, 48000.0},
    {"synths, 44.1 kHz", kSynths, 60.0, 30.0, 44100.0},
    {"orchestral, 22.05 kHz", kOrchestral, 100.0, 33.7, 22050.0},
};

juce::AudioBuffer<float> cut (const Excerpt& excerpt, const lathewise::test::TempFolder& temp)
{
    return lathewise::test::songExcerpt (excerpt.song, excerpt.startSec, excerpt.seconds, excerpt.rate,
                                         temp.file ("excerpt.wav"));
}
} // namespace

TEST (TimelineAnalyzer, EveryPointAgreesWithLibebur128AndTheIdealPeakOnRealMusic)
{
    if (! songsAvailable())
        GTEST_SKIP() << "scripts/setup unpacks the songs into .deps";
    lathewise::test::TempFolder temp;
    for (const auto& excerpt : kExcerpts)
    {
        const auto audio = cut (excerpt, temp);
        ASSERT_GT (audio.getNumSamples(), 0) << excerpt.name;
        const auto grid = TimelineGrid::forSong (audio.getNumSamples(), excerpt.rate);
        const auto reading = TimelineAnalyzer::analyze (audio, excerpt.rate, grid, nullptr, true, true);
        const auto& stream = reading.stream;
        ASSERT_EQ (stream.shortTermLufs.size(), static_cast<size_t> (grid.points)) << excerpt.name;
        ASSERT_EQ (stream.truePeakDb.size(), static_cast<size_t> (grid.points)) << excerpt.name;

        const auto hop = static_cast<int> (grid.hopFramesAt (excerpt.rate));
        const auto loudness = lathewise::test::shortTermWithLibebur128 (audio, excerpt.rate, hop);
        const auto peaks = lathewise::test::fftHopTruePeaksDb (audio, hop, 16);
        ASSERT_EQ (loudness.size(), stream.shortTermLufs.size()) << excerpt.name;
        double worstLu = 0.0, worstDb = 0.0;
        for (size_t i = 0; i < loudness.size(); ++i)
        {
            if (std::isfinite (loudness[i]) && loudness[i] > -70.0)
            {
                EXPECT_NEAR (stream.shortTermLufs[i], loudness[i], 0.1) << excerpt.name << ", point " << i;
                worstLu = std::max (worstLu, std::abs (stream.shortTermLufs[i] - loudness[i]));
            }
            if (peaks[i] > -70.0)
            {
                EXPECT_NEAR (stream.truePeakDb[i], peaks[i], 0.2) << excerpt.name << ", point " << i;
                worstDb = std::max (worstDb, std::abs (stream.truePeakDb[i] - peaks[i]));
            }
        }
        std::cout << "[ figure ] " << excerpt.name << ": " << grid.points << " points, short-term within " << worstLu
                  << " LU of libebur128, true peak within " << worstDb << " dB of 16x FFT\n";
    }
}

TEST (TimelineAnalyzer, TheAnalysisBesideItIsTheEnginesOwnWholeSongMeasurement)
{
    if (! songsAvailable())
        GTEST_SKIP() << "scripts/setup unpacks the songs into .deps";
    lathewise::test::TempFolder temp;
    const auto& excerpt = kExcerpts[2];
    const auto audio = cut (excerpt, temp);
    ASSERT_GT (audio.getNumSamples(), 0);
    const auto grid = TimelineGrid::forSong (audio.getNumSamples(), excerpt.rate);

    const auto whole = lathewise::LoudnessAnalyzer::analyze (audio, excerpt.rate, nullptr);
    const auto tone = lathewise::ToneAnalyzer::analyze (audio, excerpt.rate, whole.lufs, nullptr);
    const auto sideBySide = TimelineAnalyzer::analyze (audio, excerpt.rate, grid, nullptr, true, true);
    const auto alone = TimelineAnalyzer::analyze (audio, excerpt.rate, grid, nullptr, true, false);
    for (const auto* reading : {&sideBySide, &alone})
    {
        EXPECT_EQ (reading->analysis.lufs, whole.lufs);
        EXPECT_EQ (reading->analysis.truePeak, whole.truePeak);
        EXPECT_EQ (reading->analysis.samplePeak, whole.samplePeak);
        EXPECT_EQ (reading->stream.integratedLufs, whole.lufs);
        EXPECT_EQ (reading->stream.tone.bandsDb, tone.bandsDb);
        EXPECT_EQ (reading->stream.tone.widthRatio, tone.widthRatio);
        EXPECT_EQ (reading->stream.shortTermLufs, sideBySide.stream.shortTermLufs);
        EXPECT_EQ (reading->stream.truePeakDb, sideBySide.stream.truePeakDb);
    }
    // Without the analysis' 4x peak the timeline is the same, the 4x reading absent.
    const auto timelineOnly = TimelineAnalyzer::analyze (audio, excerpt.rate, grid, nullptr, false, false);
    EXPECT_EQ (timelineOnly.stream.shortTermLufs, sideBySide.stream.shortTermLufs);
    EXPECT_EQ (timelineOnly.stream.truePeakDb, sideBySide.stream.truePeakDb);
    EXPECT_EQ (timelineOnly.analysis.truePeak, -100.0f);
    // The precise peaks are never below the 4x ones and hold the song's highest.
    float highest = -100.0f;
    for (const float peak : sideBySide.stream.truePeakDb)
        highest = std::max (highest, peak);
    EXPECT_GE (highest, whole.truePeak - 0.01f);
}

TEST (TimelineAnalyzer, AMeasurementStoppedBetweenBlocksGoesOnWhereItStopped)
{
    // The render reads the source on a thread of its own and finishes what
    // is left on its own thread: the result must not depend on where.
    constexpr double rate = 44100.0;
    juce::AudioBuffer<float> audio (2, static_cast<int> (rate * 9.7));
    juce::Random random (9);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i, (random.nextFloat() - 0.5f) * (i > audio.getNumSamples() / 2 ? 0.8f : 0.2f));
    const auto grid = TimelineGrid::forSong (audio.getNumSamples(), rate);
    const auto whole = TimelineAnalyzer::analyze (audio, rate, grid, nullptr, false, false);

    for (const bool sideBySide : {false, true})
    {
        TimelineAnalyzer analyzer (audio, rate, grid, false);
        std::atomic<bool> stop{true};
        EXPECT_FALSE (analyzer.measure (&stop)) << "a stop before the first block measures nothing";
        stop = false;
        // Stopped after however many blocks another thread got through, then
        // goes on here (or here and on the second core).
        std::thread reader ([&] { analyzer.measure (&stop); });
        stop = true;
        reader.join();
        if (sideBySide)
            analyzer.measureRestSideBySide();
        else
            EXPECT_TRUE (analyzer.measure (nullptr));
        const auto resumed = analyzer.finish();
        EXPECT_EQ (resumed.stream.shortTermLufs, whole.stream.shortTermLufs) << sideBySide;
        EXPECT_EQ (resumed.stream.truePeakDb, whole.stream.truePeakDb) << sideBySide;
        EXPECT_EQ (resumed.stream.tone.bandsDb, whole.stream.tone.bandsDb) << sideBySide;
        EXPECT_EQ (resumed.analysis.lufs, whole.analysis.lufs) << sideBySide;
    }
}

TEST (TimelineAnalyzer, ACancelAndAnEmptyBufferReadAsNothing)
{
    constexpr double rate = 44100.0;
    juce::AudioBuffer<float> audio (2, 44100 * 3);
    audio.clear();
    const auto grid = TimelineGrid::forSong (audio.getNumSamples(), rate);
    const std::atomic<bool> cancelled{true};
    for (const bool sideBySide : {false, true})
    {
        const auto reading = TimelineAnalyzer::analyze (audio, rate, grid, &cancelled, true, sideBySide);
        EXPECT_EQ (reading.analysis.lufs, -70.0f) << sideBySide;
        EXPECT_TRUE (reading.stream.shortTermLufs.empty()) << sideBySide;
    }
    // Silence measured whole: every point below the floor, no tone.
    const auto silent = TimelineAnalyzer::analyze (audio, rate, grid, nullptr, true, true);
    ASSERT_EQ (silent.stream.shortTermLufs.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_LE (silent.stream.shortTermLufs[i], -70.0f) << i;
        EXPECT_LE (silent.stream.truePeakDb[i], -70.0f) << i;
    }
    EXPECT_FALSE (silent.stream.tone.measurable);
    const juce::AudioBuffer<float> empty;
    EXPECT_EQ (TimelineAnalyzer::analyze (empty, rate, grid, nullptr, true, true).analysis.lufs, -70.0f);
}
