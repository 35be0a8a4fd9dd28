#include "BackgroundTone.h"

#include "core/BlockPipeline.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace lathewise
{
BackgroundTone::BackgroundTone (double sampleRate, long long expectedFrames)
{
    tone.prepare (sampleRate, expectedFrames);
    if (! BlockPipeline::isThreaded())
        return;
    for (auto& chunk : chunks)
    {
        chunk.left.resize (kChunkFrames);
        chunk.right.resize (kChunkFrames);
    }
    reader = std::thread ([this] { read(); });
}

BackgroundTone::~BackgroundTone()
{
    if (! reader.joinable())
        return;
    {
        const std::lock_guard guard (lock);
        stopped = true;
    }
    changed.notify_all();
    reader.join();
}

void BackgroundTone::process (const float* left, const float* right, int frames)
{
    if (! reader.joinable())
    {
        tone.process (left, right, frames);
        return;
    }
    while (frames > 0)
    {
        if (filled == 0 && ! waitForFreeChunk())
            return; // the thread threw: finish says so
        auto& chunk = chunks[chunksHandedOver % kSlots];
        const int count = std::min (frames, kChunkFrames - filled);
        std::memcpy (chunk.left.data() + filled, left, sizeof (float) * static_cast<size_t> (count));
        std::memcpy (chunk.right.data() + filled, right, sizeof (float) * static_cast<size_t> (count));
        filled += count;
        left += count;
        right += count;
        frames -= count;
        if (filled == kChunkFrames)
            handOver();
    }
}

bool BackgroundTone::waitForFreeChunk()
{
    std::unique_lock guard (lock);
    changed.wait (guard, [this] { return stopped || chunksHandedOver - chunksRead < kSlots; });
    return ! stopped;
}

void BackgroundTone::handOver()
{
    {
        const std::lock_guard guard (lock);
        chunks[chunksHandedOver % kSlots].frames = std::exchange (filled, 0);
        ++chunksHandedOver;
    }
    changed.notify_all();
}

void BackgroundTone::read()
{
    for (;;)
    {
        {
            std::unique_lock guard (lock);
            changed.wait (guard, [this] { return stopped || ending || chunksRead < chunksHandedOver; });
            if (stopped || chunksRead == chunksHandedOver)
                return;
        }
        const auto& chunk = chunks[chunksRead % kSlots];
        try
        {
            tone.process (chunk.left.data(), chunk.right.data(), chunk.frames);
        }
        catch (...)
        {
            const std::lock_guard guard (lock);
            failure = std::current_exception();
            stopped = true;
        }
        {
            const std::lock_guard guard (lock);
            ++chunksRead;
        }
        changed.notify_all();
    }
}

ToneProfile BackgroundTone::finish (float integratedLufs)
{
    if (reader.joinable())
    {
        if (filled > 0)
            handOver();
        {
            const std::lock_guard guard (lock);
            ending = true;
        }
        changed.notify_all();
        reader.join();
        if (failure != nullptr)
            std::rethrow_exception (std::exchange (failure, nullptr));
    }
    return tone.finish (integratedLufs);
}
} // namespace lathewise
