// The export pipeline's converted delivery: rendered at the source rate,
// converted, limited again and verified at the delivery rate.
#include "dsp/TruePeakLimiter.h"
#include "render/ExportPipeline.h"
#include "render/LossyEncoders.h"
#include "render/OfflineRenderer.h"
#include "render/OfflineResampler.h"
#include "audio/AudioFileManager.h"

#include "FftTruePeak.h"
#include "ProgrammeSignals.h"
#include "TestSignals.h"
#include "ReferenceLoudness.h"
#include "WavFixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace lathewise;

namespace
{
std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}

/** A WAV export to master.wav in folder at deliveryRate, loudness matched to targetLufs. */
struct ConvertedExport
{
    ParameterState settings;
    OfflineRenderer::Options options;

    ConvertedExport (const test::TempFolder& folder, double deliveryRate, float targetLufs)
    {
        settings.normalizeActive = true;
        settings.targetLufs = targetLufs;
        options.outputFile = folder.file ("master.wav");
        options.targetSampleRate = deliveryRate;
    }
};
} // namespace

TEST (ExportPipeline, ConvertedDeliveryHasTheDeliveryRateLengthAndReport)
{
    struct Case
    {
        const char* name;
        double sourceRate;
        double deliveryRate;
        const char* formatLine;
    };
    const Case cases[] = {
        {"44.1 to 48 kHz", 44100.0, 48000.0,
         "Delivered format: WAV - 24-bit (studio) @ 48.0 kHz (converted from 44.1 kHz)"},
        {"96 to 44.1 kHz", 96000.0, 44100.0,
         "Delivered format: WAV - 24-bit (studio) @ 44.1 kHz (converted from 96.0 kHz)"},
    };
    for (const auto& c : cases)
    {
        test::TempFolder folder;
        const auto source = test::makeBeatProgramme (c.sourceRate, 3.0, -3.0, 7);
        ConvertedExport job (folder, c.deliveryRate, -14.0f);
        auto& [settings, options] = job;
        options.presetName = "Neutral / Manual";

        juce::String error;
        ASSERT_TRUE (ExportPipeline::run (source, c.sourceRate, "source.wav", settings, options, error, {}, {}))
            << c.name << ": " << error;

        auto reader = openWav (options.outputFile);
        ASSERT_NE (reader, nullptr) << c.name;
        EXPECT_EQ (reader->sampleRate, c.deliveryRate) << c.name;
        EXPECT_EQ (reader->numChannels, 2u) << c.name;
        const auto expectedFrames = std::llround (source.getNumSamples() * c.deliveryRate / c.sourceRate);
        EXPECT_EQ (reader->lengthInSamples, expectedFrames) << c.name;
        EXPECT_EQ (reader->lengthInSamples,
                   OfflineResampler::outputLengthFor (source.getNumSamples(), c.sourceRate, c.deliveryRate))
            << c.name;

        juce::AudioBuffer<float> delivered (2, static_cast<int> (reader->lengthInSamples));
        ASSERT_TRUE (reader->read (&delivered, 0, delivered.getNumSamples(), 0, true, true)) << c.name;
        const auto reference = test::measureWithLibebur128 (delivered, c.deliveryRate);
        EXPECT_NEAR (reference.integratedLufs, -14.0, 0.5) << c.name;

        const auto report = OfflineRenderer::reportFileFor (options.outputFile).loadFileAsString();
        EXPECT_TRUE (report.contains (c.formatLine)) << c.name << "\n" << report;
    }
}

TEST (ExportPipeline, ConvertedDeliveryIsTimeAlignedAndComplete)
{
    // The converted master goes through a fresh look-ahead limiter. Its delay
    // must not reach the file: the delivered audio lines up with the source
    // converted on its own (the resampler has no group delay) at lag zero, and
    // its last frames are the song's last frames, not its look-ahead's worth
    // earlier. Loud enough that the limiter works on every kick.
    struct Case
    {
        const char* name;
        double sourceRate;
        double deliveryRate;
    };
    const Case cases[] = {
        {"44.1 to 48 kHz", 44100.0, 48000.0},
        {"96 to 44.1 kHz", 96000.0, 44100.0},
    };
    for (const auto& c : cases)
    {
        test::TempFolder folder;
        const auto source = test::makeBeatProgramme (c.sourceRate, 2.0, -1.0, 11);
        ConvertedExport job (folder, c.deliveryRate, -9.0f);
        auto& [settings, options] = job;
        options.writeReport = false;

        juce::String error;
        ExportOutcome outcome;
        ASSERT_TRUE (
            ExportPipeline::run (source, c.sourceRate, "source.wav", settings, options, error, {}, {}, true, &outcome))
            << c.name << ": " << error;
        EXPECT_GT (outcome.stats.maxGainReductionDb, 1.0f) << c.name << ": the limiter had nothing to do";

        auto reader = openWav (options.outputFile);
        ASSERT_NE (reader, nullptr) << c.name;
        const int frames = static_cast<int> (reader->lengthInSamples);
        ASSERT_EQ (frames, std::llround (source.getNumSamples() * c.deliveryRate / c.sourceRate)) << c.name;
        juce::AudioBuffer<float> delivered (2, frames);
        ASSERT_TRUE (reader->read (&delivered, 0, frames, 0, true, true)) << c.name;
        juce::AudioBuffer<float> reference;
        ASSERT_TRUE (OfflineResampler::convert (source, c.sourceRate, c.deliveryRate, reference)) << c.name;
        ASSERT_EQ (reference.getNumSamples(), frames) << c.name;

        // Normalised cross-correlation over lags of up to three look-aheads.
        const int maxLag = static_cast<int> (3 * TruePeakLimiter::kLookAheadSec * c.deliveryRate);
        auto correlation = [&] (int lag, int from, int to)
        {
            double xy = 0.0, xx = 0.0, yy = 0.0;
            for (int ch = 0; ch < 2; ++ch)
                for (int j = std::max (from, lag); j < std::min (to, frames + lag); ++j)
                {
                    const double x = reference.getSample (ch, j - lag);
                    const double y = delivered.getSample (ch, j);
                    xy += x * y;
                    xx += x * x;
                    yy += y * y;
                }
            return xy / std::sqrt (std::max (xx * yy, 1e-30));
        };
        int bestLag = maxLag + 1;
        double best = -2.0;
        for (int lag = -maxLag; lag <= maxLag; ++lag)
            if (const double r = correlation (lag, 0, frames); r > best)
            {
                best = r;
                bestLag = lag;
            }
        EXPECT_EQ (bestLag, 0) << c.name;
        EXPECT_GT (best, 0.95) << c.name;

        // The ceiling still holds on the aligned audio (whole-signal FFT
        // interpolation, 32x).
        EXPECT_LE (test::fftTruePeakDb (delivered, 32), settings.ceilingDb + 0.05) << c.name;

        // The last 20 ms: present and in step with the source's last frames.
        const int endSpan = static_cast<int> (0.02 * c.deliveryRate);
        EXPECT_GT (correlation (0, frames - endSpan, frames), 0.95) << c.name;
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_GT (delivered.getRMSLevel (ch, frames - endSpan, endSpan),
                       0.5f * reference.getRMSLevel (ch, frames - endSpan, endSpan))
                << c.name << " channel " << ch;
    }
}

TEST (ExportPipeline, SixteenBitDeliveriesAreDitheredRepeatablyAndAlikeInWavAndFlac)
{
    // A sine of 0.3 LSB at 16 bits: rounding alone would deliver silence.
    constexpr double kRate = 44100.0;
    constexpr double kLsb = 1.0 / 32768.0;
    auto source = test::makeSine (2, 2 * static_cast<int> (kRate), kRate, 997.0, 0.3 * kLsb);

    test::TempFolder folder;
    auto deliver = [&] (const juce::String& name, ExportFormat::Kind kind)
    {
        OfflineRenderer::Options options;
        options.outputFile = folder.file (name);
        options.writeReport = false;
        options.format = kind;
        options.qualityIndex = 1; // 16-bit
        juce::String error;
        EXPECT_TRUE (ExportPipeline::run (source, kRate, "source.wav", ParameterState(), options, error, {}, {}))
            << name << ": " << error;
        AudioFileManager loaded;
        EXPECT_TRUE (loaded.load (options.outputFile, error)) << name << ": " << error;
        return loaded.getBuffer();
    };
    const auto first = deliver ("first.wav", ExportFormat::Kind::Wav);
    const auto second = deliver ("second.wav", ExportFormat::Kind::Wav);
    const auto flac = deliver ("first.flac", ExportFormat::Kind::Flac);
    ASSERT_EQ (first.getNumSamples(), source.getNumSamples());
    juce::MemoryBlock firstBytes, secondBytes;
    ASSERT_TRUE (folder.file ("first.wav").loadFileAsData (firstBytes));
    ASSERT_TRUE (folder.file ("second.wav").loadFileAsData (secondBytes));
    EXPECT_TRUE (firstBytes == secondBytes) << "the dither is seeded: the same render writes the same file";

    double product = 0.0, power = 0.0;
    bool sameInFlac = flac.getNumSamples() == first.getNumSamples();
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < first.getNumSamples(); ++i)
        {
            const double s = source.getSample (ch, i);
            product += first.getSample (ch, i) * s;
            power += s * s;
            sameInFlac = sameInFlac && flac.getSample (ch, i) == first.getSample (ch, i);
        }
    EXPECT_NEAR (product / power, 1.0, 0.1) << "the sine below one LSB is carried by the dither";
    EXPECT_TRUE (sameInFlac) << "a 16-bit FLAC holds the 16-bit WAV's samples";
}

namespace
{
/** Where a converted export's steps end on its progress scale: the render
    (three quarters of its stretch), the conversion with the limiter and the
    writer taking each chunk as it is converted, closing the file. */
struct ConvertedSteps
{
    float renderEnd, convertedEnd = 0.88f, writtenEnd = 0.9f;

    explicit ConvertedSteps (bool matching)
    {
        const float start = matching ? 0.55f : 0.1f;
        renderEnd = start + 0.75f * (0.9f - start);
    }
};

int countWithin (const std::vector<float>& values, float low, float high)
{
    return static_cast<int> (
        std::count_if (values.begin(), values.end(), [=] (float x) { return x > low && x < high; }));
}
} // namespace

TEST (ExportPipeline, ConvertedDeliveryProgressMovesThroughEveryStep)
{
    // Ten seconds at 44.1 kHz delivered at 48 kHz: the conversion, with the
    // limiter and the writer (or encoder) in step, moves the bar chunk by
    // chunk to 0.88; the verification runs from 0.9; nothing goes back.
    struct Case
    {
        const char* name;
        bool matching;
        ExportFormat::Kind kind;
        const char* file;
    };
    const Case cases[] = {
        {"WAV, matched", true, ExportFormat::Kind::Wav, "master.wav"},
        {"WAV, unmatched", false, ExportFormat::Kind::Wav, "master.wav"},
        {"MP3, matched", true, ExportFormat::Kind::Mp3, "master.mp3"},
    };
    const auto source = test::makeBeatProgramme (44100.0, 10.0, -3.0, 7);
    for (const auto& c : cases)
    {
        if (! LossyEncoders::isSupported (c.kind))
            continue;
        test::TempFolder folder;
        ConvertedExport job (folder, 48000.0, -12.0f);
        job.settings.normalizeActive = c.matching;
        job.options.format = c.kind;
        job.options.outputFile = folder.file (c.file);
        std::vector<float> progress;
        juce::String error;
        ASSERT_TRUE (ExportPipeline::run (source, 44100.0, "source.wav", job.settings, job.options, error,
                                          [&] (float x) { progress.push_back (x); }, {}))
            << c.name << ": " << error;

        for (size_t i = 1; i < progress.size(); ++i)
            ASSERT_GE (progress[i], progress[i - 1]) << c.name << " at report " << i;
        EXPECT_GE (progress.front(), 0.0f) << c.name;
        EXPECT_EQ (progress.back(), 1.0f) << c.name;

        const ConvertedSteps steps (c.matching);
        EXPECT_GE (countWithin (progress, steps.renderEnd + 1.0e-4f, steps.convertedEnd - 1.0e-4f), 4)
            << c.name << ": the conversion";
        EXPECT_EQ (countWithin (progress, steps.convertedEnd - 1.0e-5f, steps.convertedEnd + 1.0e-5f), 1)
            << c.name << ": the conversion ends at 0.88";
        EXPECT_GE (countWithin (progress, steps.writtenEnd - 1.0e-6f, 1.0f), 4) << c.name << ": the verification";
    }
}

TEST (ExportPipeline, CancelInAnyStepOfAConvertedDeliveryLeavesNothing)
{
    // The cancel turns true once the bar has passed a point inside one step;
    // the export must stop inside that step (the bar never reaches the step's
    // end) with the cancel message, and leave neither the master, its report
    // nor a hidden temporary file.
    const ConvertedSteps steps (false);
    struct Case
    {
        const char* name;
        float cancelFrom;
        float stepEnd;
    };
    const Case cases[] = {
        {"render", 0.5f * (0.1f + steps.renderEnd), steps.renderEnd},
        {"conversion, limiter and writer", 0.5f * (steps.renderEnd + steps.convertedEnd), steps.convertedEnd},
        {"verification", 0.93f, 0.99f},
    };
    const auto source = test::makeBeatProgramme (44100.0, 10.0, -3.0, 7);
    for (const auto& c : cases)
    {
        test::TempFolder folder;
        ConvertedExport job (folder, 48000.0, -12.0f);
        job.settings.normalizeActive = false;
        float highest = 0.0f;
        juce::String error;
        EXPECT_FALSE (ExportPipeline::run (
            source, 44100.0, "source.wav", job.settings, job.options, error,
            [&] (float x) { highest = std::max (highest, x); }, [&] { return highest >= c.cancelFrom; }))
            << c.name;
        EXPECT_EQ (error, "Export canceled. No partial files were kept.") << c.name;
        EXPECT_GE (highest, c.cancelFrom) << c.name;
        EXPECT_LT (highest, c.stepEnd) << c.name << ": not answered within the step";
        EXPECT_FALSE (job.options.outputFile.exists()) << c.name;
        EXPECT_FALSE (OfflineRenderer::reportFileFor (job.options.outputFile).exists()) << c.name;
        EXPECT_TRUE (test::hiddenFilesBelow (folder.get()).isEmpty())
            << c.name << ": " << test::hiddenFilesBelow (folder.get()).joinIntoString (", ");
    }
}

TEST (ExportPipeline, OneLengthLimitForEveryKindAtItsDeliveryRate)
{
    // The length counted at the rate the kind is delivered at (MP3 and M4A
    // hold at most 48 kHz), the nearest frame as the conversion makes it;
    // the limit itself fits and one frame more does not, for every kind.
    using Kind = ExportFormat::Kind;
    struct Case
    {
        const char* name;
        Kind kind;
        double asked, sourceRate;
        int64_t sourceFrames;
        const char* detail; // empty: delivered
    };
    const Case cases[] = {
        {"the longest song, 48 kHz to 192 kHz WAV", Kind::Wav, 192000.0, 48000.0, 120'000'000, ""},
        {"the longest song, 44.1 kHz to 192 kHz FLAC", Kind::Flac, 192000.0, 44100.0, 120'000'000, ""},
        {"exactly the limit", Kind::Wav, 192000.0, 48000.0, 175'000'000, ""},
        {"one delivered frame over the limit", Kind::Flac, 192000.0, 48000.0, 175'000'001,
         "at 192000 Hz the master would be 700000004 frames long; at most 700000000 can be delivered in every "
         "format (a 24-bit stereo WAV holds at most 4 GiB)"},
        {"8 kHz to 192 kHz, the nearest frame under", Kind::Wav, 192000.0, 8000.0, 29'166'666, ""},
        {"8 kHz to 192 kHz, the nearest frame over", Kind::Wav, 192000.0, 8000.0, 29'166'667,
         "at 192000 Hz the master would be 700000008 frames long; at most 700000000 can be delivered in every "
         "format (a 24-bit stereo WAV holds at most 4 GiB)"},
        {"MP3 asked at 192 kHz is delivered at 48 kHz", Kind::Mp3, 192000.0, 8000.0, 116'666'666, ""},
        {"M4A asked at 96 kHz is counted at 48 kHz", Kind::M4a, 96000.0, 8000.0, 116'666'667,
         "at 48000 Hz the master would be 700000002 frames long; at most 700000000 can be delivered in every "
         "format (a 24-bit stereo WAV holds at most 4 GiB)"},
        {"MP3 of a 44.1 kHz song asked at 192 kHz stays at 44.1 kHz", Kind::Mp3, 192000.0, 44100.0, 120'000'000, ""},
        {"at the source rate", Kind::Wav, 0.0, 44100.0, 700'000'001,
         "at 44100 Hz the master would be 700000001 frames long; at most 700000000 can be delivered in every "
         "format (a 24-bit stereo WAV holds at most 4 GiB)"},
    };
    for (const auto& c : cases)
    {
        juce::String error, detail;
        const bool fits = ExportPipeline::checkLength (c.kind, c.asked, c.sourceRate, c.sourceFrames, error, detail);
        const juce::String expected (c.detail);
        EXPECT_EQ (fits, expected.isEmpty()) << c.name;
        EXPECT_EQ (error, fits ? juce::String() : juce::String (ExportPipeline::kTooLongMessage)) << c.name;
        EXPECT_EQ (detail, expected) << c.name;
    }
}

TEST (ExportPipeline, RefusesADeliveryTooLongAtItsRateBeforeAnyWork)
{
    // 29,166,667 frames of 8 kHz silence at 192 kHz would be 700,000,008
    // frames: the export refuses at once, reports no progress and leaves no
    // file, where a render would take minutes.
    juce::AudioBuffer<float> silence (1, 29'166'667);
    silence.clear();
    test::TempFolder folder;
    ConvertedExport job (folder, 192000.0, -14.0f);
    int reports = 0;
    juce::String error;
    EXPECT_FALSE (ExportPipeline::run (silence, 8000.0, "silence.wav", job.settings, job.options, error,
                                       [&] (float) { ++reports; }, {}));
    EXPECT_EQ (error, ExportPipeline::kTooLongMessage);
    EXPECT_EQ (reports, 0);
    EXPECT_FALSE (job.options.outputFile.exists());
    EXPECT_EQ (
        folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
        0);
    EXPECT_TRUE (test::hiddenFilesBelow (folder.get()).isEmpty());
}
