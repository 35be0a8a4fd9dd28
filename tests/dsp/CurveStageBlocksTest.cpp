// The curve stages (final character, saturators, exciters) run their curves a
// chunk at a time so the logarithms can be taken together. Whatever the block
// sizes, and across amount and drive glides, the output must be exactly what
// one sample at a time gives; and an offline stage resting at amount 0 may skip
// its work only because its output is then its input.
#include "dsp/AnalogLifeSaturator.h"
#include "dsp/Exciter.h"
#include "dsp/FinalClipper.h"
#include "dsp/WarmthSaturator.h"

#include "BlockProcessing.h"
#include "NoiseSignals.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace lathewise
{
namespace
{
constexpr double kRate = 44100.0;

/** Index of the first sample (channel-major) that differs, or -1. */
long long firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return static_cast<long long> (ch) * a.getNumSamples() + i;
    return -1;
}

/** Noise that rises from quiet to well past full scale, so every curve works
    from its nearly linear region into hard saturation. */
juce::AudioBuffer<float> risingNoise (int frames)
{
    auto noise = test::makeFloatWhiteNoise (2, frames, 1.0f, 77);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            noise.setSample (ch, i, noise.getSample (ch, i) * (0.01f + 2.5f * static_cast<float> (i) / frames));
    return noise;
}

/** A stage behind one interface: prepared with its first setting, and its
    second setting applied halfway through the signal (which starts a glide). */
struct StageRun
{
    std::function<void()> prepare;
    std::function<void()> changeSetting;
    std::function<void (juce::AudioBuffer<float>&)> process;
};

using StageFactory = std::function<StageRun (bool skipResting)>;

template <typename Stage> StageFactory amountStage (float first, float second, std::function<void (Stage&)> prepare)
{
    return [=] (bool skipResting)
    {
        auto stage = std::make_shared<Stage>();
        stage->setSkipResting (skipResting);
        return StageRun{[stage, first, prepare]
                        {
                            stage->setAmount (first);
                            prepare (*stage);
                        },
                        [stage, second] { stage->setAmount (second); },
                        [stage] (juce::AudioBuffer<float>& block) { stage->process (block); }};
    };
}

StageFactory clipperStage (FinalCharacter mode, float firstDriveDb, float secondDriveDb)
{
    return [=] (bool skipResting)
    {
        auto stage = std::make_shared<FinalClipper>();
        return StageRun{[stage, mode, firstDriveDb, skipResting]
                        {
                            stage->setMode (mode);
                            stage->setDriveDb (firstDriveDb);
                            stage->prepare (kRate);
                            stage->setSkipResting (skipResting);
                        },
                        [stage, secondDriveDb] { stage->setDriveDb (secondDriveDb); },
                        [stage] (juce::AudioBuffer<float>& block) { stage->process (block); }};
    };
}

struct Case
{
    const char* name;
    StageFactory factory;
    /** The amount leaves 0 halfway: not a fixed setting, so skipping at rest
        leaves stale histories behind and is not allowed for it. */
    bool leavesZero = false;
};

std::vector<Case> cases()
{
    const auto exciter = [] (Exciter::Band band) { return [band] (Exciter& e) { e.prepare (kRate, band); }; };
    return {
        {"warm exciter", amountStage<Exciter> (0.6f, 0.2f, exciter (Exciter::Band::warm))},
        {"air exciter from 0", amountStage<Exciter> (0.0f, 0.8f, exciter (Exciter::Band::air)), true},
        {"air exciter to 0", amountStage<Exciter> (0.7f, 0.0f, exciter (Exciter::Band::air))},
        {"warmth", amountStage<WarmthSaturator> (0.5f, 1.0f, [] (WarmthSaturator& w) { w.prepare (kRate); })},
        {"analog life to 0",
         amountStage<AnalogLifeSaturator> (0.3f, 0.0f, [] (AnalogLifeSaturator& a) { a.prepare (kRate); })},
        {"analog life from 0",
         amountStage<AnalogLifeSaturator> (0.0f, 0.9f, [] (AnalogLifeSaturator& a) { a.prepare (kRate); }), true},
        {"soft clip", clipperStage (FinalCharacter::SoftClip, 6.0f, 0.0f)},
        {"tape", clipperStage (FinalCharacter::MagneticTape, 0.0f, 9.0f)},
        {"warm tube", clipperStage (FinalCharacter::WarmTube, 3.0f, 3.0f)},
    };
}

juce::AudioBuffer<float> run (const StageFactory& factory, bool skipResting, const juce::AudioBuffer<float>& input,
                              const std::vector<int>& blockSizes)
{
    auto stage = factory (skipResting);
    stage.prepare();
    juce::AudioBuffer<float> output (input);
    const int half = input.getNumSamples() / 2;
    juce::AudioBuffer<float> first (output.getArrayOfWritePointers(), 2, 0, half);
    juce::AudioBuffer<float> second (output.getArrayOfWritePointers(), 2, half, input.getNumSamples() - half);
    struct Adapter
    {
        StageRun& stage;
        void process (juce::AudioBuffer<float>& block) { stage.process (block); }
    } adapter{stage};
    test::processInBlocks (adapter, first, blockSizes);
    stage.changeSetting();
    test::processInBlocks (adapter, second, blockSizes);
    return output;
}
} // namespace

TEST (CurveStageBlocks, AnyBlockSizesGiveTheOneSampleResult)
{
    const auto input = risingNoise (12000);
    const std::vector<std::vector<int>> blockSizes = {{2048}, {37, 300, 5}, {256}, {257, 1}};
    for (const auto& c : cases())
    {
        for (const bool skipResting : {false, true})
        {
            const auto reference = run (c.factory, skipResting, input, {1});
            for (const auto& sizes : blockSizes)
                EXPECT_EQ (firstDifference (run (c.factory, skipResting, input, sizes), reference), -1)
                    << c.name << (skipResting ? " (offline)" : "") << ", first block " << sizes.front();
        }
    }
}

TEST (CurveStageBlocks, SkippingAtRestLeavesTheOutputUnchanged)
{
    const auto input = risingNoise (9000);
    for (const auto& c : cases())
    {
        if (c.leavesZero)
            continue;
        const auto full = run (c.factory, false, input, {2048});
        const auto skipping = run (c.factory, true, input, {2048});
        EXPECT_EQ (firstDifference (skipping, full), -1) << c.name;
    }

    // At amount 0 throughout, the skipping stages hand back the input itself.
    const StageFactory atZero[] = {
        amountStage<Exciter> (0.0f, 0.0f, [] (Exciter& e) { e.prepare (kRate, Exciter::Band::warm); }),
        amountStage<WarmthSaturator> (0.0f, 0.0f, [] (WarmthSaturator& w) { w.prepare (kRate); }),
        amountStage<AnalogLifeSaturator> (0.0f, 0.0f, [] (AnalogLifeSaturator& a) { a.prepare (kRate); }),
    };
    for (const auto& factory : atZero)
        EXPECT_EQ (firstDifference (run (factory, true, input, {2048}), input), -1);
}
} // namespace lathewise
