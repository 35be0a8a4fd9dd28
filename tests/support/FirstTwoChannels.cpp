/*
 * Runs the same processing on a stereo, a mono and a four-channel version of one signal and
 * compares the results sample by sample. The stereo result is the reference for the other two, and
 * the first mismatch ends the check with its channel layout and sample index.
 */
#include "FirstTwoChannels.h"

namespace lathewise::test
{
::testing::AssertionResult
processesOnlyFirstTwoChannels (const juce::AudioBuffer<float>& stereoIn,
                               const std::function<juce::AudioBuffer<float> (const juce::AudioBuffer<float>&)>& run)
{
    const int frames = stereoIn.getNumSamples();
    const auto stereoOut = run (stereoIn);

    juce::AudioBuffer<float> mono (1, frames);
    // The input needs at least two channels, since the left feeds this buffer and both feed the
    // next.
    mono.copyFrom (0, 0, stereoIn, 0, 0, frames);
    const auto monoOut = run (mono);

    juce::AudioBuffer<float> quad (4, frames);
    for (int ch = 0; ch < 4; ++ch)
        quad.copyFrom (ch, 0, stereoIn, ch % 2, 0, frames);
    const auto quadOut = run (quad);

    for (int i = 0; i < frames; ++i)
    {
        if (monoOut.getSample (0, i) != stereoOut.getSample (0, i))
            return ::testing::AssertionFailure() << "mono differs from stereo left at sample " << i;
        for (int ch = 0; ch < 2; ++ch)
            if (quadOut.getSample (ch, i) != stereoOut.getSample (ch, i))
                return ::testing::AssertionFailure()
                       << "four-channel channel " << ch << " differs from stereo at sample " << i;
        // run takes its input by const reference, so quad still holds the unprocessed samples to
        // compare with.
        for (int ch = 2; ch < 4; ++ch)
            if (quadOut.getSample (ch, i) != quad.getSample (ch, i))
                return ::testing::AssertionFailure() << "channel " << ch << " was changed at sample " << i;
    }
    return ::testing::AssertionSuccess();
}
} // namespace lathewise::test
