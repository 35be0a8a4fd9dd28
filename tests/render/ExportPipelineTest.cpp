// The export pipeline's converted delivery: rendered at the source rate,
// converted, limited again and verified at the delivery rate.
#include "render/ExportPipeline.h"
#include "render/OfflineResampler.h"

#include "ProgrammeSignals.h"
#include "ReferenceLoudness.h"
#include "WavFixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace lathewise;

namespace
{
std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}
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
        ParameterState settings;
        settings.normalizeActive = true;
        settings.targetLufs = -14.0f;
        OfflineRenderer::Options options;
        options.outputFile = folder.file ("master.wav");
        options.targetSampleRate = c.deliveryRate;
        options.presetName = "Neutral / Manual";

        juce::String error;
        ASSERT_TRUE (ExportPipeline::run (source, c.sourceRate, "source.wav", settings, options, error, {}, {}))
            << c.name << ": " << error;

        auto reader = openWav (options.outputFile);
        ASSERT_NE (reader, nullptr) << c.name;
        EXPECT_EQ (reader->sampleRate, c.deliveryRate) << c.name;
        EXPECT_EQ (reader->numChannels, 2u) << c.name;
        const auto expectedFrames = std::llround (source.getNumSamples() * c.deliveryRate / c.sourceRate);
        EXPECT_LE (std::abs (reader->lengthInSamples - expectedFrames), 1) << c.name;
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
