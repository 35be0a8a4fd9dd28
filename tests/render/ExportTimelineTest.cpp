// The timeline an export hands on: the master's points read from the decode
// of the delivered file, against libebur128 and FFT interpolation of FFmpeg's
// own decode of it; the source's read beside the render; the limiter's work
// where in the song it happened; and the picture as one of the delivery's
// files.
#include "render/ExportPipeline.h"
#include "render/ExportRun.h"
#include "render/ReleaseExport.h"
#include "metering/TimelineAnalyzer.h"
#include "picture/TimelinePicture.h"
#include "settings/PresetManager.h"

#include "ExternalTool.h"
#include "FftTruePeak.h"
#include "ReferenceLoudness.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numbers>

using namespace lathewise;
using Kind = ExportFormat::Kind;

namespace
{
const char* const kGuitars = "songs-ogg/usr/share/games/fretsonfire/data/songs/sectoid/Metal madness/song.ogg";

bool songsAvailable()
{
    return juce::File (LATHEWISE_SOURCE_DIR "/.deps").getChildFile (kGuitars).existsAsFile();
}

ParameterState loudPreset (const test::TempFolder& folder)
{
    PresetManager presets (folder.file ("presets"));
    ParameterState settings;
    EXPECT_TRUE (presets.loadPreset ("GENRE / EDM + Loud", settings));
    settings.targetLufs = -9.0f;
    settings.ceilingDb = -1.0f;
    settings.normalizeActive = true;
    settings.useTruePeak = true;
    return settings;
}

ExportOutcome exportOf (const juce::AudioBuffer<float>& source, double rate, const ParameterState& settings,
                        ExportOptions options)
{
    juce::String error;
    ExportOutcome outcome;
    EXPECT_TRUE (ExportPipeline::run (source, rate, "song.wav", settings, options, error, {}, {}, true, &outcome))
        << error;
    return outcome;
}

float largest (const std::vector<float>& series)
{
    return series.empty() ? -1000.0f : *std::max_element (series.begin(), series.end());
}
} // namespace

TEST (ExportTimeline, TheMasterIsReadFromTheDeliveredFileOnTheSongsPoints)
{
    if (! songsAvailable())
        GTEST_SKIP() << "scripts/setup unpacks the songs into .deps";
    test::TempFolder temp;
    constexpr double kRate = 48000.0;
    const auto source = test::songExcerpt (kGuitars, 30.0, 12.5, kRate, temp.file ("excerpt.wav"));
    ASSERT_GT (source.getNumSamples(), 0);
    const auto settings = loudPreset (temp);
    const auto grid = TimelineGrid::forSong (source.getNumSamples(), kRate);
    const auto sourceReading = TimelineAnalyzer::analyze (source, kRate, grid, nullptr, false, false).stream;

    struct Case
    {
        const char* name;
        const char* file;
        Kind kind;
        double rate; // 0: the source's
    };
    // WAV is written by the matching's last pass, MP3 by a render of its
    // own, the 44.1 kHz WAV through the conversion and its own limiter.
    const Case cases[] = {{"24-bit WAV", "master.wav", Kind::Wav, 0.0},
                          {"MP3 320 kbps", "master.mp3", Kind::Mp3, 0.0},
                          {"WAV converted to 44.1 kHz", "converted.wav", Kind::Wav, 44100.0}};
    for (const auto& c : cases)
    {
        ExportOptions options;
        options.outputFile = temp.file (c.file);
        options.format = c.kind;
        options.targetSampleRate = c.rate;
        const auto outcome = exportOf (source, kRate, settings, options);
        const auto& timeline = outcome.timeline;
        ASSERT_TRUE (timeline.master.has_value()) << c.name;
        const auto& master = *timeline.master;
        EXPECT_EQ (timeline.grid.points, grid.points) << c.name;
        ASSERT_EQ (master.shortTermLufs.size(), static_cast<size_t> (grid.points)) << c.name;
        ASSERT_EQ (master.truePeakDb.size(), static_cast<size_t> (grid.points)) << c.name;
        ASSERT_EQ (timeline.gainReductionDb.size(), static_cast<size_t> (grid.points)) << c.name;
        EXPECT_EQ (master.integratedLufs, outcome.stats.measured.lufs) << c.name;
        EXPECT_TRUE (master.tone.measurable) << c.name;

        // The source is what the song's own analysis reads, whatever the delivery.
        EXPECT_EQ (timeline.source.shortTermLufs, sourceReading.shortTermLufs) << c.name;
        EXPECT_EQ (timeline.source.truePeakDb, sourceReading.truePeakDb) << c.name;
        EXPECT_EQ (timeline.source.tone.bandsDb, sourceReading.tone.bandsDb) << c.name;

        // The limiter worked on this loud master, and its most, point by
        // point, is the most the outcome states.
        EXPECT_GT (outcome.stats.maxGainReductionDb, 1.0f) << c.name;
        EXPECT_EQ (largest (timeline.gainReductionDb), outcome.stats.maxGainReductionDb) << c.name;
        EXPECT_EQ (largest (master.truePeakDb), outcome.stats.measured.truePeak) << c.name;

        // Against FFmpeg's decode of the placed file.
        const double deliveredRate = outcome.sampleRate;
        const auto decoded = test::decodeWithFfmpeg (options.outputFile, 2);
        ASSERT_EQ (decoded.getNumSamples(), outcome.frames) << c.name;
        const auto hop = static_cast<int> (grid.hopFramesAt (deliveredRate));
        const auto loudness = test::shortTermWithLibebur128 (decoded, deliveredRate, hop);
        const auto peaks = test::fftHopTruePeaksDb (decoded, hop, 16);
        ASSERT_EQ (loudness.size(), master.shortTermLufs.size()) << c.name;
        double worstLu = 0.0, worstDb = 0.0;
        for (size_t i = 0; i < loudness.size(); ++i)
        {
            EXPECT_NEAR (master.shortTermLufs[i], loudness[i], 0.1) << c.name << ", point " << i;
            EXPECT_NEAR (master.truePeakDb[i], peaks[i], 0.2) << c.name << ", point " << i;
            worstLu = std::max (worstLu, std::abs (master.shortTermLufs[i] - loudness[i]));
            worstDb = std::max (worstDb, std::abs (master.truePeakDb[i] - peaks[i]));
        }
        std::cout << "[ figure ] " << c.name << ": master within " << worstLu << " LU of libebur128 and " << worstDb
                  << " dB of 16x FFT on FFmpeg's decode, limiter up to " << outcome.stats.maxGainReductionDb << " dB\n";
        EXPECT_FALSE (TimelinePicture::fileFor (options.outputFile).exists()) << c.name << ": no picture asked for";
    }
}

TEST (ExportTimeline, TheLimitersWorkIsShownWhereInTheSongItHappened)
{
    // A quiet tone with one loud burst from 3.1 to 3.3 s, driven into the
    // limiter without loudness matching: only the fourth second (point 3)
    // holds gain reduction, whatever the chain's delay, and a converted
    // delivery's own limiter keeps to the same second.
    constexpr double kRate = 44100.0;
    juce::AudioBuffer<float> source (2, static_cast<int> (kRate * 7.5));
    for (int i = 0; i < source.getNumSamples(); ++i)
    {
        const double t = i / kRate;
        const double gain = t >= 3.1 && t < 3.3 ? 0.9 : 0.05;
        const auto value = static_cast<float> (gain * std::sin (2.0 * std::numbers::pi * 220.0 * t));
        source.setSample (0, i, value);
        source.setSample (1, i, value);
    }
    ParameterState settings;
    settings.normalizeActive = false;
    settings.useTruePeak = true;
    settings.ceilingDb = -6.0f;
    test::TempFolder temp;
    for (const double rate : {0.0, 48000.0})
    {
        ExportOptions options;
        options.outputFile = temp.file (rate > 0.0 ? "converted.wav" : "master.wav");
        options.targetSampleRate = rate;
        const auto outcome = exportOf (source, kRate, settings, options);
        const auto& reduction = outcome.timeline.gainReductionDb;
        ASSERT_EQ (reduction.size(), 8u);
        EXPECT_GT (reduction[3], 3.0f) << rate;
        for (size_t i = 0; i < reduction.size(); ++i)
            if (i != 3)
            {
                EXPECT_LT (reduction[i], 0.01f) << rate << " Hz, point " << i;
            }
        // The master's peaks hold the ceiling in that second too.
        EXPECT_LE (outcome.timeline.master->truePeakDb[3], -6.0f + 0.05f) << rate;
    }
}

TEST (ExportTimeline, ThePictureIsOneOfTheDeliverysFilesAndTheTimelineCanBeLeftOut)
{
    constexpr double kRate = 44100.0;
    juce::AudioBuffer<float> source (2, static_cast<int> (kRate * 4.0));
    juce::Random random (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (ch, i, 0.2f * (random.nextFloat() - 0.5f));
    ParameterState settings;
    settings.normalizeActive = true;
    test::TempFolder temp;

    ExportOptions pictured;
    pictured.outputFile = temp.file ("pictured.wav");
    pictured.writePicture = true;
    pictured.readTimeline = false; // the picture reads it all the same
    const auto outcome = exportOf (source, kRate, settings, pictured);
    const auto picture = TimelinePicture::fileFor (pictured.outputFile);
    EXPECT_EQ (picture.getFileName(), "pictured.wav.svg");
    ASSERT_TRUE (picture.existsAsFile());
    EXPECT_TRUE (picture.loadFileAsString().contains ("<svg"));
    EXPECT_TRUE (outcome.timeline.master.has_value());
    EXPECT_EQ (outcome.timeline.source.shortTermLufs.size(), 4u);
    EXPECT_TRUE (test::hiddenFilesBelow (temp.get()).isEmpty());

    ExportOptions bare;
    bare.outputFile = temp.file ("bare.wav");
    bare.readTimeline = false;
    const auto without = exportOf (source, kRate, settings, bare);
    EXPECT_FALSE (without.timeline.master.has_value());
    EXPECT_TRUE (without.timeline.source.shortTermLufs.empty());
    EXPECT_EQ (without.stats.measured.lufs, outcome.stats.measured.lufs) << "the master is the same";

    // A picture that appeared while the song rendered is kept, and the
    // delivery withdrawn whole.
    ExportOptions taken;
    taken.outputFile = temp.file ("taken.wav");
    taken.writePicture = true;
    const auto takenPicture = TimelinePicture::fileFor (taken.outputFile);
    juce::String error;
    bool written = false;
    const auto progress = [&] (float x)
    {
        if (x > 0.5f && ! written)
            written = takenPicture.replaceWithText ("somebody else's");
    };
    EXPECT_FALSE (ExportPipeline::run (source, kRate, "song.wav", settings, taken, error, progress, {}));
    EXPECT_EQ (error, ExportRun::kPictureNotSavedMessage);
    EXPECT_EQ (takenPicture.loadFileAsString(), "somebody else's");
    EXPECT_FALSE (taken.outputFile.exists());
    EXPECT_FALSE (taken.outputFile.getSiblingFile ("taken.wav.txt").exists());
    EXPECT_TRUE (test::hiddenFilesBelow (temp.get()).isEmpty());
}

TEST (ExportTimeline, EveryDeliveryOfARenderReadsItsOwnMasterAndTheOneSource)
{
    constexpr double kRate = 44100.0;
    juce::AudioBuffer<float> source (2, static_cast<int> (kRate * 5.0));
    juce::Random random (5);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (ch, i,
                              0.3f * (random.nextFloat() - 0.5f) * (i > source.getNumSamples() / 2 ? 1.0f : 0.3f));
    ParameterState settings;
    settings.normalizeActive = true;
    test::TempFolder temp;
    std::vector<ExportOptions> deliveries (3);
    const char* names[] = {"a.wav", "b.mp3", "c.wav"};
    const Kind kinds[] = {Kind::Wav, Kind::Mp3, Kind::Wav};
    for (size_t i = 0; i < deliveries.size(); ++i)
    {
        deliveries[i].outputFile = temp.file (names[i]);
        deliveries[i].format = kinds[i];
        deliveries[i].writePicture = true;
    }
    deliveries[2].targetSampleRate = 96000.0;
    PlacedFiles placement;
    std::vector<ExportOutcome> delivered;
    juce::String error;
    int failed = -1;
    ASSERT_TRUE (ReleaseExport::run (source, kRate, "song.wav", settings, deliveries, placement, delivered, error,
                                     failed, {}, {}))
        << error;
    placement.keep();
    const auto sourceReading =
        TimelineAnalyzer::analyze (source, kRate, TimelineGrid::forSong (source.getNumSamples(), kRate), nullptr, false,
                                   false)
            .stream;
    ASSERT_EQ (delivered.size(), 3u);
    for (size_t i = 0; i < delivered.size(); ++i)
    {
        const auto& timeline = delivered[i].timeline;
        EXPECT_EQ (timeline.source.shortTermLufs, sourceReading.shortTermLufs) << names[i];
        EXPECT_EQ (timeline.source.truePeakDb, sourceReading.truePeakDb) << names[i];
        ASSERT_TRUE (timeline.master.has_value()) << names[i];
        EXPECT_EQ (timeline.master->shortTermLufs.size(), 5u) << names[i];
        EXPECT_EQ (largest (timeline.master->truePeakDb), delivered[i].stats.measured.truePeak) << names[i];
        EXPECT_TRUE (TimelinePicture::fileFor (deliveries[i].outputFile).existsAsFile()) << names[i];
    }
    // The MP3 decodes to other peaks than the WAV: each its own decode.
    EXPECT_NE (delivered[0].timeline.master->truePeakDb, delivered[1].timeline.master->truePeakDb);
}
