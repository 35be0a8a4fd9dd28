// Real songs mastered loud under a true-peak ceiling: the delivered file holds
// the ceiling on independent meters (libebur128, and FFT interpolation of the
// whole file), and the correction that holds it leaves the loudness where the
// matching put it.
#include "render/BlockRenderer.h"
#include "render/OfflineRenderer.h"
#include "settings/PresetManager.h"

#include "FftTruePeak.h"
#include "ReferenceLoudness.h"
#include "WavFixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace lathewise;

namespace
{
// The build supplies LATHEWISE_SOURCE_DIR, so the songs are found whatever directory the test is
// started from.
const juce::File kDeps = juce::File (LATHEWISE_SOURCE_DIR).getChildFile (".deps");

// One source for the test. The path and start time go to FFmpeg; the drive is applied afterwards
// to the decoded samples.
struct Song
{
    const char* name;
    const char* path; // below .deps
    double startSec;
    /** Gain before a hard clip at full scale, dB: a brick-walled source, dense
        with the high harmonics that clipping adds; 0 leaves it as it is. */
    float clipDriveDb = 0.0f;
};

const Song kGuitars{"guitars", "songs-ogg/usr/share/games/fretsonfire/data/songs/sectoid/Metal madness/song.ogg", 40.0};
const Song kSynths{"synths", "songs-mp3/usr/share/games/asc/music/machine_wars.mp3", 30.0};
// Takes its path from kGuitars, which must stay defined above it, as constants in one file are
// initialised from top to bottom. A drive of 12 dB is a gain of about 3.98, so every sample beyond
// roughly 0.25 of full scale is flattened at 1.0.
const Song kClippedGuitars{"clipped guitars", kGuitars.path, 40.0, 12.0f};
const Song kClippedSynths{"clipped synths", kSynths.path, 30.0, 12.0f};

/** Four seconds of the song at the rate, cut and converted by FFmpeg's command line. */
juce::AudioBuffer<float> excerpt (const Song& song, double rate, const test::TempFolder& folder)
{
    // The name joins song and rate, for example "clipped-guitars-44100.wav", so cuts of one song
    // at several rates do not overwrite each other in the shared folder.
    const auto wav = folder.file (juce::String (song.name).replace (" ", "-") + "-" + juce::String (rate, 0) + ".wav");
    juce::ChildProcess ffmpeg;
    // Placing -ss before -i seeks in the input, and -t then counts four seconds from there. Two
    // channels are forced because the code below allocates and clips exactly two. Float samples
    // keep peaks above full scale that decoding or resampling can produce, and -nostdin keeps
    // FFmpeg from reading the terminal.
    const juce::StringArray arguments{"ffmpeg",
                                      "-hide_banner",
                                      "-loglevel",
                                      "error",
                                      "-nostdin",
                                      "-y",
                                      "-ss",
                                      juce::String (song.startSec),
                                      "-t",
                                      "4",
                                      "-i",
                                      kDeps.getChildFile (song.path).getFullPathName(),
                                      "-ac",
                                      "2",
                                      "-ar",
                                      juce::String (rate, 0),
                                      "-c:a",
                                      "pcm_f32le",
                                      wav.getFullPathName()};
    // A failed start, a run longer than 60000 ms (one minute) or a non-zero exit code all give an
    // empty buffer, which the test reports through its sample count check.
    if (! ffmpeg.start (arguments) || ! ffmpeg.waitForProcessToFinish (60000) || ffmpeg.getExitCode() != 0)
        return {};
    juce::WavAudioFormat format;
    // The reader takes over the released stream. The final true makes the format delete the stream
    // if no reader can be opened, so neither outcome leaks it.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (wav.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio (2, static_cast<int> (reader->lengthInSamples));
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    if (song.clipDriveDb > 0.0f)
    {
        // Gain comes first and the clip second; in the other order the peaks would stay above full
        // scale and gain no added harmonics.
        audio.applyGain (juce::Decibels::decibelsToGain (song.clipDriveDb));
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::clip (audio.getWritePointer (ch), audio.getReadPointer (ch), -1.0f, 1.0f,
                                               audio.getNumSamples());
    }
    return audio;
}

// Reads a delivered master without altering its samples. A file that cannot be parsed gives an
// empty buffer, which then fails the length comparison in the test.
juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio (2, static_cast<int> (reader->lengthInSamples));
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// Amplitude to decibels: 1.0 gives 0 dB and 0.5 gives about -6.02 dB. Zero gives minus infinity,
// which compares as below any ceiling.
double dbOf (double linear)
{
    return 20.0 * std::log10 (linear);
}
} // namespace

TEST (TruePeakCorrection, DeliveredMastersHoldTheCeilingOnIndependentMeters)
{
    // Songs that are not unpacked skip the test rather than fail it. Two files are enough to look
    // for, since the clipped variants reuse the same paths.
    if (! kDeps.getChildFile (kGuitars.path).existsAsFile() || ! kDeps.getChildFile (kSynths.path).existsAsFile())
        GTEST_SKIP() << "scripts/setup unpacks the songs into .deps";

    // Holds the song by reference, so each row must name an object that outlives the table, as the
    // constants above do.
    struct Case
    {
        const Song& song;
        double rate;
        const char* preset;
        float targetLufs;
        float ceilingDb;
    };
    const Case cases[] = {
        {kGuitars, 44100.0, "GENRE / EDM + Loud", -9.0f, -1.0f},
        {kSynths, 48000.0, "Punchy Streaming Master", -9.0f, -1.0f},
        {kGuitars, 96000.0, "Neutral / Manual", -14.0f, -2.0f},
        {kSynths, 44100.0, "Neutral / Manual", -16.0f, -1.0f},
        {kGuitars, 48000.0, "Punchy Streaming Master", -14.0f, -2.0f},
        {kSynths, 96000.0, "GENRE / EDM + Loud", -9.0f, -2.0f},
        {kClippedGuitars, 44100.0, "GENRE / EDM + Loud", -9.0f, -1.0f},
        {kClippedSynths, 44100.0, "Punchy Streaming Master", -9.0f, -1.0f},
        {kClippedSynths, 48000.0, "Neutral / Manual", -9.0f, -1.0f},
    };

    test::TempFolder folder;
    PresetManager presets (folder.file ("presets"));
    for (const auto& c : cases)
    {
        const auto name = juce::String (c.song.name) + " at " + juce::String (c.rate, 0) + " Hz, " + c.preset + ", "
                          + juce::String (c.targetLufs, 0) + " LUFS / " + juce::String (c.ceilingDb, 0) + " dBTP";
        const auto source = excerpt (c.song, c.rate, folder);
        ASSERT_GT (source.getNumSamples(), 0) << name;

        ParameterState settings;
        ASSERT_TRUE (presets.loadPreset (c.preset, settings)) << name;
        // Set after the preset is loaded, because loading would otherwise overwrite the target and
        // ceiling of the case.
        settings.targetLufs = c.targetLufs;
        settings.ceilingDb = c.ceilingDb;
        settings.useTruePeak = true;
        settings.normalizeActive = true;

        // Where the master lands without a correction: the matched settings
        // rendered once, as the delivery did before the loop.
        auto matched = settings;
        juce::String error;
        // Works on the copy, so the settings passed to the delivery below are still unmatched and
        // the delivery has to do its own matching.
        ASSERT_TRUE (OfflineRenderer::resolveLoudness (source, c.rate, matched, error, {})) << name << error;
        juce::AudioBuffer<float> uncorrected;
        RenderStats stats;
        ASSERT_TRUE (BlockRenderer::renderToBuffer (source, c.rate, matched, uncorrected, stats, {}, {})) << name;

        OfflineRenderer::Options options;
        // The distance from the start of the table is the case index, giving master-0.wav to
        // master-8.wav. This needs the loop variable to be a reference; a copy would not lie
        // inside the array.
        options.outputFile = folder.file ("master-" + juce::String (&c - cases) + ".wav");
        options.presetName = c.preset;
        ASSERT_TRUE (OfflineRenderer::render (source, c.rate, "excerpt.wav", settings, options, error, {}, {}))
            << name << ": " << error;

        const auto delivered = readWav (options.outputFile);
        // The master must be as long as the source, with nothing trimmed or added. It also catches
        // an empty buffer from a failed read.
        ASSERT_EQ (delivered.getNumSamples(), source.getNumSamples()) << name;
        const auto reference = test::measureWithLibebur128 (delivered, c.rate);
        const auto fftPeakDb = test::fftTruePeakDb (delivered, 32);
        // The margin of 0.02 dB allows for differences between meters: with a ceiling of -1 dBTP,
        // a reading of -0.98 still passes and -0.97 does not.
        EXPECT_LE (dbOf (reference.truePeak), c.ceilingDb + 0.02) << name;
        EXPECT_LE (fftPeakDb, c.ceilingDb + 0.02) << name;

        const auto before = test::measureWithLibebur128 (uncorrected, c.rate);
        // Both sides are measured by the same meter, so the difference is what the delivery
        // changed against the plain matched render, limited to 0.1 LU.
        EXPECT_NEAR (reference.integratedLufs, before.integratedLufs, 0.1) << name;

        // Unlike the threaded test, this one leaves report writing at its default. A report that
        // is absent reads as an empty string and fails the check below.
        const auto report = OfflineRenderer::reportFileFor (options.outputFile).loadFileAsString();
        EXPECT_TRUE (report.contains ("True-Peak Result: PASS")) << name;

        // The figures of the before/after table.
        std::printf ("%s: before %.2f dBTP (libebur128 %.2f), %.2f LUFS; after %.2f dBTP (libebur128 %.2f), %.2f "
                     "LUFS; %s\n",
                     name.toRawUTF8(), test::fftTruePeakDb (uncorrected, 32), dbOf (before.truePeak),
                     before.integratedLufs, fftPeakDb, dbOf (reference.truePeak), reference.integratedLufs,
                     report.contains ("True-peak correction") ? "corrected" : "no correction");
    }
}
