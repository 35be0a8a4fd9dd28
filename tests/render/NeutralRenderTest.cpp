// A render with neutral settings passes a 24-bit source through untouched: on
// real music at every delivery rate, with many samples at or above half of
// full scale, the delivered 24-bit WAV and FLAC hold exactly the source's
// integers, as FFmpeg's command-line decoder reads them.
#include "render/OfflineRenderer.h"
#include "settings/ParameterState.h"

#include "ExternalTool.h"
#include "FftTruePeak.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lathewise;

namespace
{
const char* const kSynths = "songs-mp3/usr/share/games/asc/music/machine_wars.mp3";
constexpr double kStepsPerFullScale = 8388608.0; // 2^23
// Below the limiter's working ceiling (-1 dBTP less its margin), so the
// neutral chain has nothing to do.
constexpr double kSourceTruePeakDb = -2.0;

/** The excerpt scaled to a true peak of kSourceTruePeakDb and rounded to
    24-bit steps, as a 24-bit source decodes. */
juce::AudioBuffer<float> twentyFourBitSource (juce::AudioBuffer<float> audio)
{
    const double gain = std::pow (10.0, (kSourceTruePeakDb - test::fftTruePeakDb (audio, 8)) / 20.0);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i,
                             static_cast<float> (std::round (audio.getSample (ch, i) * gain * kStepsPerFullScale)
                                                 / kStepsPerFullScale));
    return audio;
}

int samplesAtOrAboveHalfScale (const juce::AudioBuffer<float>& audio)
{
    int count = 0;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            count += audio.getSample (ch, i) >= 0.5f ? 1 : 0;
    return count;
}
} // namespace

TEST (NeutralRender, TwentyFourBitRealMusicIsDeliveredBitIdenticalAtEveryRate)
{
    if (! juce::File (LATHEWISE_SOURCE_DIR "/.deps").getChildFile (kSynths).existsAsFile())
        GTEST_SKIP() << "scripts/setup unpacks the songs into .deps";

    test::TempFolder folder;
    for (const double rate : {8000.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0})
    {
        const auto excerpt = test::songExcerpt (kSynths, 30.0, 2.0, rate, folder.file ("excerpt.wav"));
        ASSERT_GT (excerpt.getNumSamples(), 0) << rate;
        const auto source = twentyFourBitSource (excerpt);
        ASSERT_GT (samplesAtOrAboveHalfScale (source), 100) << rate << " Hz: the excerpt reaches half of full scale";

        for (const auto* extension : {".wav", ".flac"})
        {
            const auto name = juce::String (rate, 0) + " Hz " + extension;
            OfflineRenderer::Options options;
            options.outputFile = folder.file ("neutral-" + juce::String (rate, 0) + extension);
            ExportFormat::kindForExtension (extension, options.format);
            juce::String error;
            ASSERT_TRUE (
                OfflineRenderer::render (source, rate, "excerpt.wav", ParameterState(), options, error, {}, {}))
                << name << ": " << error;

            const auto delivered = test::decodeWithFfmpeg (options.outputFile, 2);
            ASSERT_EQ (delivered.getNumSamples(), source.getNumSamples()) << name;
            int differing = 0;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < source.getNumSamples(); ++i)
                    differing += delivered.getSample (ch, i) != source.getSample (ch, i) ? 1 : 0;
            EXPECT_EQ (differing, 0) << name << ": samples that differ from the source";
        }
    }
}
