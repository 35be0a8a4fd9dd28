// The render runs its stages on two threads; the delivered bytes must be the
// ones the single-threaded path writes, for every built-in preset and at the
// extremes of the supported rates.
#include "render/ExportPipeline.h"
#include "render/OfflineRenderer.h"

#include "core/BlockPipeline.h"
#include "settings/BuiltInPresets.h"

#include "ProgrammeSignals.h"
#include "WavFixture.h"

#include "ThreadingScope.h"

#include <gtest/gtest.h>

using namespace lathewise;

namespace
{
/** The delivered file and its report's figures, rendered threaded or not. */
struct Delivered
{
    juce::MemoryBlock bytes;
    ExportOutcome outcome;
};

// Runs one export into the given file and reads it back, so the comparison covers what reached the
// disk, not a buffer in memory. The checks are EXPECT because a function that returns a value
// cannot use ASSERT. After a failure it still returns, and the caller's size check stops an empty
// result.
Delivered deliver (const juce::AudioBuffer<float>& source, double rate, const ParameterState& settings, bool threaded,
                   const juce::File& file)
{
    // Declared before the run and alive until the return, so the whole export happens under the
    // requested mode and the next call sets its own.
    test::ThreadingScope scope (threaded);
    OfflineRenderer::Options options;
    options.outputFile = file;
    options.writeReport = false;
    juce::String error;
    Delivered delivered;
    EXPECT_TRUE (
        ExportPipeline::run (source, rate, "source.wav", settings, options, error, {}, {}, true, &delivered.outcome))
        << error;
    EXPECT_TRUE (file.loadFileAsData (delivered.bytes));
    return delivered;
}

void expectSameDelivery (const juce::AudioBuffer<float>& source, double rate, const ParameterState& settings,
                         const juce::String& name)
{
    test::TempFolder folder;
    const auto single = deliver (source, rate, settings, false, folder.file ("single.wav"));
    const auto threaded = deliver (source, rate, settings, true, folder.file ("threaded.wav"));
    // A plain WAV header takes 44 bytes, so a larger file holds more than a bare header. Without
    // this, two empty results would compare as equal.
    ASSERT_GT (single.bytes.getSize(), 44u) << name;
    EXPECT_TRUE (single.bytes == threaded.bytes) << name << " at " << rate << " Hz: the delivered files differ";
    // Exact equality, with no tolerance: both paths must do the same arithmetic in the same order,
    // since even a change in summing order could alter the last bits.
    EXPECT_EQ (single.outcome.stats.measured.lufs, threaded.outcome.stats.measured.lufs) << name;
    EXPECT_EQ (single.outcome.stats.measured.truePeak, threaded.outcome.stats.measured.truePeak) << name;
    EXPECT_EQ (single.outcome.stats.measured.samplePeak, threaded.outcome.stats.measured.samplePeak) << name;
    EXPECT_EQ (single.outcome.stats.maxGainReductionDb, threaded.outcome.stats.maxGainReductionDb) << name;
}
} // namespace

TEST (ThreadedRender, EveryBuiltInPresetDeliversTheSingleThreadedBytes)
{
    const double rate = 44100.0;
    const auto source = test::makeBeatProgramme (rate, 0.6, -3.0, 21);
    const auto presets = BuiltInPresets::build();
    // Stops an empty or shortened list from passing simply because the loop had little to compare.
    ASSERT_EQ (presets.size(), static_cast<size_t> (BuiltInPresets::kCount));
    for (const auto& preset : presets)
    {
        auto settings = preset.parameters;
        settings.normalizeActive = true; // every pass of a matched export
        expectSameDelivery (source, rate, settings, preset.name);
    }
}

TEST (ThreadedRender, LowestAndHighestRatesDeliverTheSingleThreadedBytes)
{
    struct Case
    {
        double rate;
        const char* preset;
        bool normalize;
    };
    const Case cases[] = {
        {8000.0, "GENRE / EDM + Loud", true},
        {44100.0, "Warm Tape Master", false},
        {192000.0, "Punchy Streaming Master", true},
        {192000.0, "GENRE / Lo-Fi - Soft Focus", false},
    };
    const auto presets = BuiltInPresets::build();
    for (const auto& c : cases)
    {
        const auto source = test::makeBeatProgramme (c.rate, 0.7, -2.0, 5);
        // The comparison runs only on a match, so a name in the table must equal the built-in name
        // exactly.
        for (const auto& preset : presets)
            if (preset.name == c.preset)
            {
                auto settings = preset.parameters;
                settings.normalizeActive = c.normalize;
                expectSameDelivery (source, c.rate, settings, preset.name);
            }
    }
}
