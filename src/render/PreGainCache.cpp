#include "PreGainCache.h"

#include "chain/MasteringProcessor.h"
#include "render/RenderBlocks.h"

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
        // Small pages, unlike the song's buffer: this one is first touched by
        // the render itself, block by block, and a huge page's first touch
        // (2 MiB zeroed at once, several milliseconds) stalls the thread that
        // records for longer than the other one's blocks in flight last.
        buffer.setSize (2, static_cast<int> (frames), false, false, true);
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
    constexpr int blockFrames = kRenderBlockFrames;
    // Rounds up so that a partial last block gets its own flag: blockFrames + 1 frames need two.
    const auto blocks = static_cast<size_t> ((totalFrames + blockFrames - 1) / blockFrames);
    return sizeWithin (audio, totalFrames, kMaxBytes, unavailable,
                       [this, blocks] { clearedBlocks.assign (blocks, false); });
}

bool PreGainCache::allocateMaster (int64_t songFrames)
{
    if (master.getNumSamples() == songFrames)
        return true;
    // The recording is charged first: if it takes 1 GiB less 8 MiB, the master may use only 8 MiB.
    const auto budget = std::min (kMaxMasterBytes, kMaxBytes - stereoBytes (audio.getNumSamples()));
    return sizeWithin (master, songFrames, budget, masterUnavailable, [] {});
}

bool PreGainCache::beginRecording (const juce::AudioBuffer<float>& src, double rate, const ParameterState& s,
                                   int64_t totalFrames)
{
    // The flags are tested before allocate, which could otherwise resize a finished recording and
    // reset its block flags.
    if (frozen || recorded || ! allocate (totalFrames))
        return false;
    // Only the address is kept, so the source must stay in place and unchanged while replays rely
    // on it.
    source = &src;
    sampleRate = rate;
    settings = s;
    return true;
}

void PreGainCache::recordBlock (int64_t blockIndex, const juce::AudioBuffer<float>& block)
{
    const bool cleared = block.hasBeenCleared();
    // A cleared block's frames in audio are not written, so replayBlock must check this flag
    // before reading them.
    clearedBlocks[static_cast<size_t> (blockIndex)] = cleared;
    if (! cleared)
        for (int ch = 0; ch < 2; ++ch)
            audio.copyFrom (ch, static_cast<int> (blockIndex * kRenderBlockFrames), block, ch, 0,
                            block.getNumSamples());
}

void PreGainCache::replayBlock (int64_t blockIndex, juce::AudioBuffer<float>& block) const
{
    // Returning without a copy preserves the block's cleared mark, which copyFrom would remove.
    if (clearedBlocks[static_cast<size_t> (blockIndex)])
        return;
    for (int ch = 0; ch < 2; ++ch)
        block.copyFrom (ch, 0, audio, ch, static_cast<int> (blockIndex * kRenderBlockFrames), block.getNumSamples());
}

bool PreGainCache::beginMaster (int64_t songFrames)
{
    if (frozen || ! allocateMaster (songFrames))
        return false;
    // Withdraws the previous master before its frames are overwritten, so a pass that stops early
    // leaves nothing to replay.
    masterRecorded = false;
    return true;
}

void PreGainCache::keepMaster (int64_t position, const juce::AudioBuffer<float>& block, int first, int count)
{
    for (int ch = 0; ch < 2; ++ch)
        master.copyFrom (ch, static_cast<int> (position), block, ch, first, count);
}

void PreGainCache::finishMaster (const ParameterState& s, const RenderStats& stats, unsigned readings)
{
    masterSettings = s;
    masterStats = stats;
    masterReadings = readings;
    masterRecorded = true;
}
} // namespace lathewise
