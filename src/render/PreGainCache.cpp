#include "PreGainCache.h"

#include "chain/MasteringProcessor.h"
#include "core/HugePages.h"
#include "render/BlockRenderer.h"

#include <algorithm>
#include <new>

namespace lathewise
{
namespace
{
int64_t stereoBytes (int64_t frames)
{
    return frames * 2 * static_cast<int64_t> (sizeof (float));
}

/** Sizes buffer to two channels of frames (then runs alsoAllocate) unless that
    exceeds maxBytes, unavailable is already set, or memory runs out; each
    failure sets unavailable and leaves the buffer empty. */
template <typename AlsoAllocate>
bool sizeWithin (juce::AudioBuffer<float>& buffer, int64_t frames, int64_t maxBytes, bool& unavailable,
                 AlsoAllocate&& alsoAllocate)
{
    if (unavailable || stereoBytes (frames) > maxBytes)
    {
        unavailable = true;
        return false;
    }
    try
    {
        buffer.setSize (2, static_cast<int> (frames), false, false, true);
        HugePages::advise (buffer.getWritePointer (0), static_cast<size_t> (stereoBytes (frames)));
        alsoAllocate();
    }
    catch (const std::bad_alloc&)
    {
        buffer.setSize (0, 0);
        unavailable = true;
        return false;
    }
    return true;
}
} // namespace

bool PreGainCache::canReplay (const juce::AudioBuffer<float>& src, double rate, const ParameterState& s) const
{
    return recorded && source == &src && sampleRate == rate && MasteringProcessor::sameBeforeGain (settings, s);
}

bool PreGainCache::canReplayMaster (const juce::AudioBuffer<float>& src, double rate, const ParameterState& s) const
{
    return masterRecorded && source == &src && sampleRate == rate && masterSettings == s;
}

bool PreGainCache::allocate (int64_t totalFrames)
{
    constexpr int blockFrames = BlockRenderer::kBlockFrames;
    const auto blocks = static_cast<size_t> ((totalFrames + blockFrames - 1) / blockFrames);
    return sizeWithin (audio, totalFrames, kMaxBytes, unavailable,
                       [this, blocks] { clearedBlocks.assign (blocks, false); });
}

bool PreGainCache::allocateMaster (int64_t songFrames)
{
    if (master.getNumSamples() == songFrames)
        return true;
    const auto budget = std::min (kMaxMasterBytes, kMaxBytes - stereoBytes (audio.getNumSamples()));
    return sizeWithin (master, songFrames, budget, masterUnavailable, [] {});
}
} // namespace lathewise
