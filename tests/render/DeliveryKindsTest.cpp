// Every delivery kind and quality on real music: the file decodes to exactly
// the frames delivered (FFmpeg's command-line decoder and the engine's own
// loader), lands on the loudness target by libebur128 and under the true-peak
// ceiling by FFT interpolation of FFmpeg's decode, carries its tags, and its
// report describes it as delivered.
#include "audio/AudioFileManager.h"
#include "render/OfflineRenderer.h"
#include "render/OfflineResampler.h"
#include "settings/PresetManager.h"

#include "AudioFileFixtures.h"
#include "ExternalTool.h"
#include "FftTruePeak.h"
#include "ReferenceLoudness.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lathewise;
using Kind = ExportFormat::Kind;

namespace
{
const char* const kGuitars = "songs-ogg/usr/share/games/fretsonfire/data/songs/sectoid/Metal madness/song.ogg";
const char* const kSynths = "songs-mp3/usr/share/games/asc/music/machine_wars.mp3";

constexpr double kExcerptSec = 3.5;
constexpr double kLoudnessToleranceLu = 0.5;
constexpr double kCeilingToleranceDb = 0.05;
// 16x interpolation misses a crest near Nyquist by well under 0.05 dB.
constexpr int kPeakOversampling = 16;

/** The first frames of every channel. */
juce::AudioBuffer<float> firstFrames (const juce::AudioBuffer<float>& audio, int frames)
{
    juce::AudioBuffer<float> head (audio.getNumChannels(), frames);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        head.copyFrom (ch, 0, audio, ch, 0, frames);
    return head;
}

/** The container's tags as ffprobe reads them, keys in lower case. */
juce::StringPairArray probedTags (const juce::File& file)
{
    const auto json = test::toolOutput (
        {"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json", file.getFullPathName()});
    juce::StringPairArray tags;
    const auto parsed = juce::JSON::parse (json);
    if (auto* object = parsed["format"]["tags"].getDynamicObject())
        for (const auto& property : object->getProperties())
            tags.set (property.name.toString().toLowerCase(), property.value.toString());
    return tags;
}

} // namespace

TEST (DeliveryKinds, EveryKindAndQualityDecodesExactlyOnTargetUnderTheCeilingWithItsTags)
{
    if (! juce::File (LATHEWISE_SOURCE_DIR "/.deps").getChildFile (kGuitars).existsAsFile())
        GTEST_SKIP() << "scripts/setup unpacks the songs into .deps";

    struct Case
    {
        const char* song;
        double sourceRate;
        Kind kind;
        int quality;
        double requestedRate; // 0: the source rate
        double deliveredRate;
        const char* preset;
        float targetLufs;
    };
    // Every kind at every quality, each kind at 44.1, 48 and 96 kHz sources
    // (PCM at 192 kHz too); lossy kinds deliver at most 48 kHz.
    const Case cases[] = {
        {kGuitars, 44100.0, Kind::Wav, 0, 0.0, 44100.0, "Neutral / Manual", -14.0f},
        {kSynths, 48000.0, Kind::Wav, 1, 0.0, 48000.0, "Punchy Streaming Master", -12.0f},
        {kGuitars, 96000.0, Kind::Wav, 1, 44100.0, 44100.0, "Neutral / Manual", -14.0f},
        {kSynths, 44100.0, Kind::Flac, 0, 48000.0, 48000.0, "Neutral / Manual", -14.0f},
        {kGuitars, 48000.0, Kind::Flac, 1, 0.0, 48000.0, "GENRE / EDM + Loud", -12.0f},
        {kSynths, 96000.0, Kind::Flac, 0, 0.0, 96000.0, "Neutral / Manual", -16.0f},
        {kGuitars, 44100.0, Kind::Mp3, 0, 0.0, 44100.0, "GENRE / EDM + Loud", -12.0f},
        {kSynths, 48000.0, Kind::Mp3, 1, 0.0, 48000.0, "Neutral / Manual", -14.0f},
        {kGuitars, 96000.0, Kind::Mp3, 2, 0.0, 48000.0, "Punchy Streaming Master", -12.0f},
        {kSynths, 44100.0, Kind::M4a, 2, 0.0, 44100.0, "Punchy Streaming Master", -12.0f},
        {kGuitars, 48000.0, Kind::M4a, 0, 0.0, 48000.0, "GENRE / EDM + Loud", -12.0f},
        {kSynths, 96000.0, Kind::M4a, 1, 88200.0, 44100.0, "Neutral / Manual", -14.0f},
        // Loud enough to be limited where the limiter detects at 2x and at 1x.
        {kGuitars, 96000.0, Kind::Wav, 0, 0.0, 96000.0, "GENRE / EDM + Loud", -11.0f},
        {kSynths, 192000.0, Kind::Flac, 0, 0.0, 192000.0, "GENRE / EDM + Loud", -14.0f},
    };

    test::TempFolder folder;
    PresetManager presets (folder.file ("presets"));
    const auto tags = test::makeFullMetadata();
    for (const auto& c : cases)
    {
        const auto extension = "." + ExportFormat::label (c.kind).toLowerCase();
        const auto name = ExportFormat::describe (c.kind, c.quality) + " from " + juce::String (c.sourceRate, 0)
                          + " Hz, " + c.preset + " at " + juce::String (c.targetLufs, 0) + " LUFS";
        const auto scratch = folder.file ("source-" + juce::String (&c - cases) + ".wav");
        const auto source = test::songExcerpt (c.song, 40.0, kExcerptSec, c.sourceRate, scratch);
        ASSERT_GT (source.getNumSamples(), 0) << name;

        ParameterState settings;
        ASSERT_TRUE (presets.loadPreset (c.preset, settings)) << name;
        settings.targetLufs = c.targetLufs;
        settings.ceilingDb = -1.0f;
        settings.useTruePeak = true;
        settings.normalizeActive = true;

        OfflineRenderer::Options options;
        options.outputFile = folder.file ("master-" + juce::String (&c - cases) + extension);
        options.presetName = c.preset;
        options.metadata = tags;
        options.format = c.kind;
        options.qualityIndex = c.quality;
        options.targetSampleRate = c.requestedRate;
        juce::String error;
        ExportOutcome delivered;
        ASSERT_TRUE (
            OfflineRenderer::render (source, c.sourceRate, "excerpt.wav", settings, options, error, {}, {}, &delivered))
            << name << ": " << error;

        const auto expectedFrames =
            c.deliveredRate == c.sourceRate
                ? source.getNumSamples()
                : OfflineResampler::outputLengthFor (source.getNumSamples(), c.sourceRate, c.deliveredRate);

        // FFmpeg's decoder: exact for WAV, FLAC and MP3 (LAME header). For
        // M4A it returns whole AAC frames, the last one padded; the
        // container's stated length (edit list) is the delivered one.
        const auto decoded = test::decodeWithFfmpeg (options.outputFile, 2);
        if (c.kind == Kind::M4a)
        {
            EXPECT_EQ (test::statedFrames (options.outputFile), expectedFrames) << name;
            ASSERT_GE (decoded.getNumSamples(), expectedFrames) << name;
            EXPECT_LT (decoded.getNumSamples(), expectedFrames + 1024) << name;
        }
        else
        {
            ASSERT_EQ (decoded.getNumSamples(), expectedFrames) << name;
        }
        const auto song = firstFrames (decoded, expectedFrames);

        AudioFileManager loader;
        ASSERT_TRUE (loader.load (options.outputFile, error)) << name << ": " << error;
        EXPECT_EQ (loader.getNumFrames(), expectedFrames) << name;
        EXPECT_EQ (loader.getSampleRate(), c.deliveredRate) << name;

        const auto reference = test::measureWithLibebur128 (song, c.deliveredRate);
        EXPECT_NEAR (reference.integratedLufs, c.targetLufs, kLoudnessToleranceLu) << name;
        const auto peakDb = test::fftTruePeakDb (song, kPeakOversampling);
        EXPECT_LE (peakDb, settings.ceilingDb + kCeilingToleranceDb) << name;

        // The tags, read back by the loader and by ffprobe.
        EXPECT_EQ (loader.getMetadata(), tags) << name;
        if (c.kind != Kind::Wav)
        {
            const auto probed = probedTags (options.outputFile);
            for (const auto& [key, value] :
                 {std::pair{"title", tags.title}, std::pair{"artist", tags.artist}, std::pair{"album", tags.album},
                  std::pair{"genre", tags.genre}, std::pair{"date", tags.date}, std::pair{"comment", tags.comment}})
                EXPECT_EQ (probed[key], value) << name << ": " << key << " in " << probed.getDescription();
        }

        // The report describes the delivered file.
        const auto report = OfflineRenderer::reportFileFor (options.outputFile).loadFileAsString();
        const auto format = "Delivered format: " + ExportFormat::describe (c.kind, c.quality) + " @ "
                            + juce::String (c.deliveredRate / 1000.0, 1) + " kHz";
        EXPECT_TRUE (report.contains (format)) << name << "\n" << report;
        EXPECT_TRUE (report.contains ("True Peak: " + juce::String (delivered.stats.measured.truePeak, 1) + " dBTP"))
            << name;
        EXPECT_EQ (report.contains ("Lossy headroom: ceiling lowered "), ExportFormat::isLossy (c.kind)) << name;

        std::printf ("%s: %d frames, %.2f LUFS, %.2f dBTP (FFT %dx of FFmpeg's decode)%s\n", name.toRawUTF8(),
                     loader.getNumFrames(), reference.integratedLufs, peakDb, kPeakOversampling,
                     report.contains ("True-peak correction") ? ", corrected" : "");
    }
}

TEST (DeliveryKinds, LoudAacOfClippedMusicIsCorrectedUntilItsDecodeHoldsTheCeiling)
{
    if (! juce::File (LATHEWISE_SOURCE_DIR "/.deps").getChildFile (kGuitars).existsAsFile())
        GTEST_SKIP() << "scripts/setup unpacks the songs into .deps";

    // Brick-walled guitars pushed to -9 LUFS: the AAC decode overshoots the
    // limiter's ceiling by up to 3 dB and not in step with it, so each of
    // these takes more than the three corrections a PCM delivery is allowed. (Some such excerpts overshoot by 6 dB at
    // any ceiling; they hold the ceiling too, but the loudness then stops
    // short of the target, as the report says.)
    struct Case
    {
        double startSec;
        int quality;
        float targetLufs;
    };
    const Case cases[] = {{40.0, 0, -9.0f}, {85.0, 0, -9.0f}, {85.0, 2, -9.0f}};

    test::TempFolder folder;
    PresetManager presets (folder.file ("presets"));
    for (const auto& c : cases)
    {
        const auto name = "guitars from " + juce::String (c.startSec, 0) + " s, "
                          + ExportFormat::describe (Kind::M4a, c.quality) + ", " + juce::String (c.targetLufs, 0)
                          + " LUFS";
        auto source = test::songExcerpt (kGuitars, c.startSec, 4.0, 44100.0, folder.file ("clipped.wav"));
        ASSERT_GT (source.getNumSamples(), 0) << name;
        source.applyGain (juce::Decibels::decibelsToGain (12.0f));
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::clip (source.getWritePointer (ch), source.getReadPointer (ch), -1.0f, 1.0f,
                                               source.getNumSamples());

        ParameterState settings;
        ASSERT_TRUE (presets.loadPreset ("GENRE / EDM + Loud", settings)) << name;
        settings.targetLufs = c.targetLufs;
        settings.ceilingDb = -1.0f;
        settings.useTruePeak = true;
        settings.normalizeActive = true;

        OfflineRenderer::Options options;
        options.outputFile = folder.file ("loud-" + juce::String (&c - cases) + ".m4a");
        options.format = Kind::M4a;
        options.qualityIndex = c.quality;
        juce::String error;
        ASSERT_TRUE (OfflineRenderer::render (source, 44100.0, "clipped.wav", settings, options, error, {}, {}))
            << name << ": " << error;

        const auto decoded = firstFrames (test::decodeWithFfmpeg (options.outputFile, 2), source.getNumSamples());
        const auto peakDb = test::fftTruePeakDb (decoded, kPeakOversampling);
        EXPECT_LE (peakDb, settings.ceilingDb + kCeilingToleranceDb) << name;
        EXPECT_NEAR (test::measureWithLibebur128 (decoded, 44100.0).integratedLufs, c.targetLufs, kLoudnessToleranceLu)
            << name;

        // The headroom line gives the whole lowering: 1 dB and the corrections.
        const auto report = OfflineRenderer::reportFileFor (options.outputFile).loadFileAsString();
        const auto correction = report.fromFirstOccurrenceOf ("limiter ceiling lowered ", false, false)
                                    .upToFirstOccurrenceOf (" dB", false, false);
        const auto headroom = report.fromFirstOccurrenceOf ("Lossy headroom: ceiling lowered ", false, false)
                                  .upToFirstOccurrenceOf (" dB", false, false);
        EXPECT_NEAR (headroom.getDoubleValue(), 1.0 + correction.getDoubleValue(), 0.051) << name << "\n" << report;
        std::printf ("%s: %.2f dBTP (FFT %dx of FFmpeg's decode), lossy headroom %s dB\n", name.toRawUTF8(), peakDb,
                     kPeakOversampling, headroom.toRawUTF8());
    }
}

// From 88.2 kHz on the limiter's detection interpolates 2x, from 176.4 kHz not
// at all, which reads content beyond 24 kHz low: tones up there come out of
// the chain over the ceiling. The export's correction on the precise reading
// of the delivered file still delivers them under it.
TEST (DeliveryKinds, UltrasonicContentAtHighRatesIsDeliveredUnderTheCeiling)
{
    struct Case
    {
        double rate;
        Kind kind;
    };
    for (const auto& c : {Case{96000.0, Kind::Wav}, Case{192000.0, Kind::Flac}})
    {
        const auto name = juce::String (c.rate, 0) + " Hz " + ExportFormat::label (c.kind);
        // Tones from 1 kHz to 0.82 of Nyquist, where the precise reading is
        // still within its 0.05 dB.
        const double tonesHz[] = {997.0, 4999.0, 0.28 * c.rate, 0.33 * c.rate, 0.41 * c.rate};
        juce::AudioBuffer<float> source (2, static_cast<int> (3.0 * c.rate));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < source.getNumSamples(); ++i)
            {
                double v = 0.0;
                for (size_t t = 0; t < std::size (tonesHz); ++t)
                    v += 0.2
                         * std::sin (2.0 * juce::MathConstants<double>::pi * tonesHz[t] * i / c.rate
                                     + 0.7 * static_cast<double> (t + 3 * static_cast<size_t> (ch)));
                source.setSample (ch, i, static_cast<float> (v));
            }
        ParameterState settings;
        // Loud for the ceiling: the limiter takes several dB.
        settings.targetLufs = -6.0f;
        settings.ceilingDb = -6.0f;
        settings.useTruePeak = true;
        settings.normalizeActive = true;

        test::TempFolder folder;
        OfflineRenderer::Options options;
        options.outputFile = folder.file ("tones." + ExportFormat::label (c.kind).toLowerCase());
        options.format = c.kind;
        juce::String error;
        ExportOutcome delivered;
        ASSERT_TRUE (
            OfflineRenderer::render (source, c.rate, "tones.wav", settings, options, error, {}, {}, &delivered))
            << name << ": " << error;

        const auto decoded = test::decodeWithFfmpeg (options.outputFile, 2);
        ASSERT_EQ (decoded.getNumSamples(), source.getNumSamples()) << name;
        const auto peakDb = test::fftTruePeakDb (decoded, kPeakOversampling);
        EXPECT_LE (peakDb, settings.ceilingDb + kCeilingToleranceDb) << name;
        EXPECT_GT (delivered.truePeakCorrectionDb, 0.0f) << name << ": the chain alone held the ceiling";
        std::printf ("%s: %.2f dBTP (FFT %dx of FFmpeg's decode) after a correction of %.2f dB, %.2f LUFS\n",
                     name.toRawUTF8(), peakDb, kPeakOversampling, delivered.truePeakCorrectionDb,
                     delivered.stats.measured.lufs);
    }
}
