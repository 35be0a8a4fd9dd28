// Real songs that are already loud, delivered without the true-peak target:
// the master holds the 0 dBTP emergency ceiling on independent meters
// (libebur128, and FFT interpolation of FFmpeg's decode) in every delivery
// kind, while the chain's limiter alone, whose 4x interpolation reads bright
// material low, lets it through.
#include "metering/LoudnessAnalyzer.h"
#include "settings/MasteringAdvisor.h"
#include "render/BlockRenderer.h"
#include "render/OfflineRenderer.h"
#include "render/OfflineResampler.h"
#include "settings/PresetManager.h"

#include "ExternalTool.h"
#include "FftTruePeak.h"
#include "ReferenceLoudness.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace lathewise;
using Kind = ExportFormat::Kind;

namespace
{
const char* const kTimeToStrike = "songs-mp3/usr/share/games/asc/music/time_to_strike.mp3";
const char* const kMachineWars = "songs-mp3/usr/share/games/asc/music/machine_wars.mp3";
const char* const kMetalMadness = "songs-ogg/usr/share/games/fretsonfire/data/songs/sectoid/Metal madness/song.ogg";
const char* const kFeelings = "songs-ogg/usr/share/games/fretsonfire/data/songs/sectoid/Feelings/song.ogg";
const char* const kWarOfFreedom = "songs-ogg/usr/share/games/fretsonfire/data/songs/sectoid/War of freedom/song.ogg";

constexpr double kExcerptSec = 6.0;
constexpr double kLoudLufs = -8.0;
/** Allowed reading over 0 dBTP on the delivered file. */
constexpr double kEmergencyToleranceDb = 0.02;
// 16x interpolation misses a crest near Nyquist by well under 0.02 dB.
constexpr int kPeakOversampling = 16;

double dbOf (double linear)
{
    return 20.0 * std::log10 (linear);
}

/** An excerpt made loud as a brick-walled master is: a gain that brings it to
    about -8 LUFS, then a hard clip at full scale, which leaves inter-sample
    peaks over 0 dBTP. */
juce::AudioBuffer<float> loudExcerpt (const char* song, double startSec, double rate, const juce::File& scratch)
{
    auto audio = test::songExcerpt (song, startSec, kExcerptSec, rate, scratch);
    if (audio.getNumSamples() == 0)
        return audio;
    // Clipping takes about half a loudness unit off.
    const double lufs = test::measureWithLibebur128 (audio, rate).integratedLufs;
    audio.applyGain (static_cast<float> (juce::Decibels::decibelsToGain (kLoudLufs + 0.5 - lufs)));
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        juce::FloatVectorOperations::clip (audio.getWritePointer (ch), audio.getReadPointer (ch), -1.0f, 1.0f,
                                           audio.getNumSamples());
    return audio;
}

juce::AudioBuffer<float> firstFrames (const juce::AudioBuffer<float>& audio, int frames)
{
    juce::AudioBuffer<float> head (audio.getNumChannels(), frames);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        head.copyFrom (ch, 0, audio, ch, 0, frames);
    return head;
}
} // namespace

TEST (EmergencyCeiling, LoudSongsWithoutTheTruePeakTargetStayUnderZeroDbtpInEveryKind)
{
    if (! juce::File (LATHEWISE_SOURCE_DIR "/.deps").getChildFile (kMetalMadness).existsAsFile())
        GTEST_SKIP() << "scripts/setup unpacks the songs into .deps";

    struct Case
    {
        const char* song;
        double startSec;
        double sourceRate;
        Kind kind;
        int quality;
        double requestedRate; // 0: the source rate
        /** "smart"'s answer for a loud song (neutral, no target), else this
            preset matched to -8 LUFS with the target off. */
        const char* preset;
    };
    const Case cases[] = {
        {kTimeToStrike, 40.0, 44100.0, Kind::Wav, 0, 0.0, nullptr},
        {kMetalMadness, 40.0, 44100.0, Kind::Wav, 0, 0.0, nullptr},
        {kWarOfFreedom, 40.0, 48000.0, Kind::Wav, 0, 0.0, nullptr},
        {kFeelings, 40.0, 44100.0, Kind::Wav, 1, 0.0, nullptr},
        {kMachineWars, 40.0, 22050.0, Kind::Flac, 0, 0.0, nullptr},
        {kWarOfFreedom, 60.0, 44100.0, Kind::Wav, 0, 48000.0, nullptr},
        {kTimeToStrike, 60.0, 44100.0, Kind::Mp3, 0, 0.0, nullptr},
        {kFeelings, 60.0, 44100.0, Kind::M4a, 0, 0.0, nullptr},
        {kMachineWars, 60.0, 44100.0, Kind::Wav, 0, 0.0, "Punchy Streaming Master"},
    };

    test::TempFolder folder;
    PresetManager presets (folder.file ("presets"));
    int overBefore = 0, pcmCases = 0;
    for (const auto& c : cases)
    {
        const auto index = juce::String (&c - cases);
        const auto name = juce::String (c.song).fromLastOccurrenceOf ("/", false, false) + " from "
                          + juce::String (c.startSec, 0) + " s at " + juce::String (c.sourceRate, 0) + " Hz, "
                          + ExportFormat::describe (c.kind, c.quality)
                          + (c.requestedRate > 0.0 ? " at " + juce::String (c.requestedRate, 0) + " Hz" : "") + ", "
                          + (c.preset != nullptr ? c.preset : "smart");
        const auto source = loudExcerpt (c.song, c.startSec, c.sourceRate, folder.file ("source-" + index + ".wav"));
        ASSERT_GT (source.getNumSamples(), 0) << name;
        const auto sourceLoudness = test::measureWithLibebur128 (source, c.sourceRate);
        const double sourcePeakDb = test::fftTruePeakDb (source, kPeakOversampling);
        EXPECT_NEAR (sourceLoudness.integratedLufs, kLoudLufs, 1.0) << name;
        EXPECT_GT (sourcePeakDb, 0.5) << name;

        ParameterState settings;
        if (c.preset == nullptr)
        {
            // What "smart" answers for the song: neutral, the target off.
            const auto measured = LoudnessAnalyzer::analyze (source, c.sourceRate, nullptr);
            ASSERT_EQ (MasteringAdvisor::applyEasyFix (settings, measured), MasteringAdvisor::Decision::AlreadyLoud)
                << name;
        }
        else
        {
            ASSERT_TRUE (presets.loadPreset (c.preset, settings)) << name;
            settings.targetLufs = -8.0f;
            settings.normalizeActive = true;
        }
        settings.useTruePeak = false;

        // The chain alone, as the delivery was before it was verified against
        // the emergency ceiling.
        juce::AudioBuffer<float> chainOnly;
        RenderStats chainStats;
        auto chainSettings = settings;
        juce::String error;
        ASSERT_TRUE (OfflineRenderer::resolveLoudness (source, c.sourceRate, chainSettings, error, {})) << name;
        ASSERT_TRUE (
            BlockRenderer::renderToBuffer (source, c.sourceRate, chainSettings, chainOnly, chainStats, {}, {}));
        const double chainPeakDb = test::fftTruePeakDb (chainOnly, kPeakOversampling);
        if (c.kind != Kind::Mp3 && c.kind != Kind::M4a && c.requestedRate == 0.0)
        {
            ++pcmCases;
            overBefore += chainPeakDb > kEmergencyToleranceDb ? 1 : 0;
        }

        OfflineRenderer::Options options;
        options.outputFile = folder.file ("master-" + index + "." + ExportFormat::label (c.kind).toLowerCase());
        options.format = c.kind;
        options.qualityIndex = c.quality;
        options.targetSampleRate = c.requestedRate;
        ExportOutcome delivered;
        ASSERT_TRUE (
            OfflineRenderer::render (source, c.sourceRate, "loud.wav", settings, options, error, {}, {}, &delivered))
            << name << ": " << error;

        const double rate = c.requestedRate > 0.0 ? c.requestedRate : c.sourceRate;
        const auto frames = rate == c.sourceRate
                                ? source.getNumSamples()
                                : OfflineResampler::outputLengthFor (source.getNumSamples(), c.sourceRate, rate);
        const auto decoded = test::decodeWithFfmpeg (options.outputFile, 2);
        ASSERT_GE (decoded.getNumSamples(), frames) << name;
        const auto song = firstFrames (decoded, static_cast<int> (frames));
        const double fftPeakDb = test::fftTruePeakDb (song, kPeakOversampling);
        const auto reference = test::measureWithLibebur128 (song, rate);
        EXPECT_LE (fftPeakDb, kEmergencyToleranceDb) << name;
        EXPECT_LE (dbOf (reference.truePeak), kEmergencyToleranceDb) << name;
        EXPECT_LE (delivered.stats.measured.truePeak, kEmergencyToleranceDb) << name;
        if (c.preset != nullptr)
        {
            EXPECT_NEAR (reference.integratedLufs, settings.targetLufs, 0.5) << name;
        }

        const auto report = OfflineRenderer::reportFileFor (options.outputFile).loadFileAsString();
        EXPECT_TRUE (report.contains ("True-Peak Result: TARGET NOT ENFORCED - 0.0 dBTP emergency safety active"))
            << name;
        // A correction names the ceiling it held: the emergency one, never the requested one.
        EXPECT_FALSE (report.contains ("to hold the requested ceiling")) << name;
        EXPECT_EQ (report.contains ("True-peak correction"), delivered.truePeakCorrectionDb > 0.0f) << name;
        if (delivered.truePeakCorrectionDb > 0.0f)
        {
            EXPECT_TRUE (report.contains ("to hold the 0.0 dBTP emergency ceiling on the decoded audio")) << name;
        }

        std::printf ("%s: source %.2f LUFS %.2f dBTP; chain alone %.2f dBTP; delivered %.2f dBTP (FFT %dx of "
                     "FFmpeg's decode), %.2f dBTP libebur128, %.2f dBTP verification, %.2f LUFS\n",
                     name.toRawUTF8(), sourceLoudness.integratedLufs, sourcePeakDb, chainPeakDb, fftPeakDb,
                     kPeakOversampling, dbOf (reference.truePeak), delivered.stats.measured.truePeak,
                     reference.integratedLufs);
    }
    // The songs show the fault: the chain's limiter alone lets most of them over.
    EXPECT_GE (2 * overBefore, pcmCases);
}

TEST (EmergencyCeiling, PlaysNoPartWithTheTruePeakTarget)
{
    // A lowered emergency ceiling changes nothing while the requested ceiling
    // is the one held: the same samples, bit for bit.
    constexpr double rate = 44100.0;
    juce::AudioBuffer<float> source (2, 3 * 44100);
    for (int i = 0; i < source.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            source.setSample (ch, i, 1.4f * static_cast<float> (std::sin (0.37 * i + ch) * std::sin (0.0011 * i)));

    ParameterState settings;
    settings.useTruePeak = true;
    settings.ceilingDb = -1.0f;
    juce::AudioBuffer<float> usual, lowered;
    RenderStats usualStats, loweredStats;
    ASSERT_TRUE (BlockRenderer::renderToBuffer (source, rate, settings, usual, usualStats, {}, {}));
    settings.emergencyCeilingDb = -6.0f;
    ASSERT_TRUE (BlockRenderer::renderToBuffer (source, rate, settings, lowered, loweredStats, {}, {}));
    ASSERT_GT (usualStats.maxGainReductionDb, 1.0f) << "the limiter works on this signal";
    for (int ch = 0; ch < 2; ++ch)
        ASSERT_EQ (std::memcmp (usual.getReadPointer (ch), lowered.getReadPointer (ch),
                                sizeof (float) * static_cast<size_t> (usual.getNumSamples())),
                   0);
}
