// The tone read on a thread of its own against ToneAnalyzer reading the same
// stream on the caller's: the same profile bit for bit, however the stream is
// cut, on both paths. (A check that stops part way leaves the thread waiting;
// the delivery checks' failure tests end it that way.)
#include "render/BackgroundTone.h"

#include "ThreadingScope.h"
#include "metering/ToneAnalyzer.h"

#include <gtest/gtest.h>

#include <random>

using lathewise::BackgroundTone;
using lathewise::ToneAnalyzer;
using lathewise::ToneProfile;

namespace
{
constexpr double kRate = 44100.0;

juce::AudioBuffer<float> programme (int frames)
{
    // Noise of two tones of colour and a level that changes, so that the
    // frames' gating and the bands both matter.
    juce::AudioBuffer<float> audio (2, frames);
    std::mt19937 engine (17);
    std::normal_distribution<float> normal (0.0f, 0.1f);
    float low = 0.0f;
    for (int i = 0; i < frames; ++i)
    {
        low = 0.98f * low + 0.02f * normal (engine);
        const float level = (i / 40000) % 3 == 0 ? 0.05f : 1.0f;
        audio.setSample (0, i, level * (low * 8.0f + normal (engine)));
        audio.setSample (1, i, level * (low * 8.0f - 0.5f * normal (engine)));
    }
    return audio;
}

ToneProfile alone (const juce::AudioBuffer<float>& audio)
{
    ToneAnalyzer tone;
    tone.prepare (kRate, audio.getNumSamples());
    tone.process (audio.getReadPointer (0), audio.getReadPointer (1), audio.getNumSamples());
    return tone.finish (-20.0f);
}

void expectSame (const ToneProfile& a, const ToneProfile& b, const std::string& what)
{
    EXPECT_EQ (a.measurable, b.measurable) << what;
    EXPECT_EQ (a.bandsDb, b.bandsDb) << what;
    EXPECT_EQ (a.sideShare, b.sideShare) << what;
    EXPECT_EQ (a.widthRatio, b.widthRatio) << what;
}
} // namespace

TEST (BackgroundTone, ReadsToneAnalyzersVeryProfileHoweverTheStreamIsCut)
{
    // Lengths around the chunks handed over: less than one, exactly some,
    // and many more than the slots.
    for (const int frames :
         {1000, BackgroundTone::kChunkFrames, 3 * BackgroundTone::kChunkFrames, 20 * BackgroundTone::kChunkFrames + 17})
    {
        const auto audio = programme (frames);
        const auto expected = alone (audio);
        ASSERT_TRUE (expected.measurable || frames < 20000) << frames;
        for (const bool threaded : {true, false})
            for (const int block : {1, 2048, 50000})
            {
                const lathewise::test::ThreadingScope threading (threaded);
                BackgroundTone tone (kRate, frames);
                for (int at = 0; at < frames; at += block)
                    tone.process (audio.getReadPointer (0, at), audio.getReadPointer (1, at),
                                  std::min (block, frames - at));
                expectSame (tone.finish (-20.0f), expected,
                            std::to_string (frames) + " frames in blocks of " + std::to_string (block)
                                + (threaded ? ", threaded" : ", alone"));
            }
    }
}
