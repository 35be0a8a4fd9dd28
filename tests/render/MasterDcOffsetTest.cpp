// A source's DC offset never reaches a processed master, whatever the preset
// and however far the loudness-match gain raises the song; a neutral render
// still delivers the source's own samples, offset and all; and removing the
// offset neither dulls the low end nor moves the audio in time.
#include "render/BlockRenderer.h"
#include "settings/PresetManager.h"

#include "ExternalTool.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

using namespace lathewise;

namespace
{
const char* const kGuitars = "songs-ogg/usr/share/games/fretsonfire/data/songs/sectoid/Metal madness/song.ogg";
constexpr double kRate = 44100.0;
/** -40 dBFS on the left channel, as a cheap converter leaves it. */
constexpr float kOffset = 0.01f;

juce::AudioBuffer<float> withOffset (juce::AudioBuffer<float> audio)
{
    juce::FloatVectorOperations::add (audio.getWritePointer (0), kOffset, audio.getNumSamples());
    return audio;
}

juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& source, const ParameterState& settings)
{
    juce::AudioBuffer<float> output;
    RenderStats stats;
    EXPECT_TRUE (BlockRenderer::renderToBuffer (source, kRate, settings, output, stats, {}, {}));
    return output;
}

/** The offset a master carries because its source did: the mean of the
    difference between the masters of the source with and without it. (The
    mean of a master alone is no measure: a few seconds of music have a mean
    of their own, from the bass, far above -90 dBFS.) */
double offsetDb (const juce::AudioBuffer<float>& withIt, const juce::AudioBuffer<float>& without, int channel)
{
    double sum = 0.0;
    for (int i = 0; i < withIt.getNumSamples(); ++i)
        sum += static_cast<double> (withIt.getSample (channel, i)) - without.getSample (channel, i);
    return 20.0 * std::log10 (std::max (std::abs (sum / withIt.getNumSamples()), 1.0e-12));
}

bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < 2; ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (std::min (ch, b.getNumChannels() - 1)),
                         sizeof (float) * static_cast<size_t> (a.getNumSamples()))
            != 0)
            return false;
    return true;
}

class MasterDcOffset : public ::testing::Test
{
protected:
    test::TempFolder folder;
    juce::AudioBuffer<float> music;

    void SetUp() override
    {
        if (! juce::File (LATHEWISE_SOURCE_DIR "/.deps").getChildFile (kGuitars).existsAsFile())
            GTEST_SKIP() << "scripts/setup unpacks the songs into .deps";
        music = test::songExcerpt (kGuitars, 40.0, 6.0, kRate, folder.file ("guitars.wav"));
        ASSERT_GT (music.getNumSamples(), 0);
        music.applyGain (juce::Decibels::decibelsToGain (-10.0f)); // well under every ceiling
    }
};
} // namespace

TEST_F (MasterDcOffset, ProcessedMastersCarryNoOffsetWhateverThePreset)
{
    PresetManager presets (folder.file ("presets"));
    const char* const names[] = {
        "Neutral / Manual", // the gain alone processes the song
        "GENRE / EDM + Loud",         "GENRE / Hip-Hop + Sub-Bass", "GENRE / Metal - Tight Aggressive",
        "GENRE / Lo-Fi - Soft Focus", "Humanize / Natural",         "AI Cleanup / Strong",
        "Punchy Streaming Master",    "Warm Tape Master",
    };
    const auto offsetSource = withOffset (music);
    for (const auto* name : names)
    {
        ParameterState settings;
        ASSERT_TRUE (presets.loadPreset (name, settings)) << name;
        // The gain a quiet song gets from matching, which raised the offset by as much.
        settings.normalizeActive = true;
        settings.normalizeGainDb = 8.0f;
        const auto plain = render (music, settings);
        const auto offset = render (offsetSource, settings);
        for (int ch = 0; ch < 2; ++ch)
        {
            const double dcDb = offsetDb (offset, plain, ch);
            EXPECT_LT (dcDb, -90.0) << name << " channel " << ch;
            std::printf ("%s, channel %d: offset in the master %.1f dBFS (source -40.0 dBFS on the left)\n", name, ch,
                         dcDb);
        }
    }
}

TEST_F (MasterDcOffset, NeutralRendersDeliverTheSourceBitForBit)
{
    const auto source = withOffset (music);
    struct Case
    {
        const char* name;
        bool useTruePeak;
        bool normalizeActive;
        float normalizeGainDb;
    };
    const Case cases[] = {
        {"defaults", true, false, 0.0f},
        {"already loud: the target off", false, false, 0.0f},
        {"matching on at 0 dB", true, true, 0.0f},
        {"matching off, a gain stored", true, false, 6.0f},
    };
    for (const auto& c : cases)
    {
        ParameterState settings;
        settings.useTruePeak = c.useTruePeak;
        settings.normalizeActive = c.normalizeActive;
        settings.normalizeGainDb = c.normalizeGainDb;
        EXPECT_TRUE (sameSamples (render (source, settings), source)) << c.name;
    }
    // The smallest processing removes it.
    ParameterState processing;
    processing.normalizeActive = true;
    processing.normalizeGainDb = 0.01f;
    EXPECT_LT (offsetDb (render (source, processing), render (music, processing), 0), -90.0);
}

TEST_F (MasterDcOffset, LowEndAndTimingStayWhereTheyWere)
{
    // A gain of 0.5 dB and nothing else: what the master shows beyond that
    // gain is the offset removal's doing.
    ParameterState settings;
    settings.normalizeActive = true;
    settings.normalizeGainDb = 0.5f;
    const double gain = juce::Decibels::decibelsToGain (0.5);

    struct Case
    {
        double hz;
        double maxLossDb;
    };
    for (const auto& c : {Case{20.0, 0.1}, Case{40.0, 0.03}, Case{100.0, 0.01}})
    {
        juce::AudioBuffer<float> sine (2, static_cast<int> (3 * kRate));
        for (int i = 0; i < sine.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                sine.setSample (ch, i,
                                static_cast<float> (0.25 * std::sin (2.0 * std::numbers::pi * c.hz * i / kRate)));
        const auto master = render (sine, settings);
        double peak = 0.0;
        for (int i = master.getNumSamples() / 2; i < master.getNumSamples(); ++i)
            peak = std::max (peak, static_cast<double> (std::abs (master.getSample (0, i))));
        const double lossDb = -20.0 * std::log10 (peak / (0.25 * gain));
        EXPECT_LT (lossDb, c.maxLossDb) << c.hz << " Hz";
        EXPECT_GT (lossDb, -0.001) << c.hz << " Hz: nothing is raised";
    }

    // A click in the music arrives on the frame it left: the chain's delay
    // is compensated exactly with the offset removal running.
    auto clicked = withOffset (music);
    const int clickFrame = 3 * static_cast<int> (kRate) + 77;
    for (int ch = 0; ch < 2; ++ch)
        clicked.setSample (ch, clickFrame, 0.4f);
    const auto master = render (clicked, settings);
    const auto without = render (withOffset (music), settings);
    int loudest = -1;
    float largest = 0.0f;
    for (int i = 0; i < master.getNumSamples(); ++i)
        if (const float d = std::abs (master.getSample (1, i) - without.getSample (1, i)); d > largest)
        {
            largest = d;
            loudest = i;
        }
    EXPECT_EQ (loudest, clickFrame);
}
