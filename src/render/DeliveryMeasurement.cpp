#include "DeliveryMeasurement.h"

#include "core/BlockPipeline.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lathewise
{
namespace
{
/** The nice value of the measuring threads: the least share of a busy core. */
constexpr int kBackgroundNice = 19;
/** The audio library's reader scales its left-justified 32-bit words by this. */
constexpr float kWordScale = 1.0f / static_cast<float> (0x7fffffff);
} // namespace

DeliveryMeasurement::DeliveryMeasurement (double sampleRate, long long expectedFrames,
                                          const DeliveryMeters::Readings& readings)
    : meters (sampleRate, expectedFrames, readings), slotCount (BlockPipeline::isThreaded() ? kSlots : 1),
      slots (new Block[slotCount])
{
    if (BlockPipeline::isThreaded())
        for (int w = 0; w < kWorkers; ++w)
            workers[static_cast<size_t> (w)] = std::thread ([this, w] { work (w); });
}

DeliveryMeasurement::~DeliveryMeasurement()
{
    joinWorkers (stopped);
}

void DeliveryMeasurement::joinWorkers (bool& why)
{
    {
        const std::lock_guard lock (mutex);
        why = true;
    }
    changed.notify_all();
    for (auto& worker : workers)
        if (worker.joinable())
            worker.join();
}

void DeliveryMeasurement::push (const int* left, const int* right, int frames)
{
    const auto slotsHeld = static_cast<int64_t> (slotCount);
    std::unique_lock lock (mutex);
    if (stopped || abandoned || ending)
        return;
    if (pushed - measuredByAll() >= slotsHeld)
    {
        // The meters fell behind: rather than keep the render waiting for
        // them, the verification measures the decode.
        abandoned = true;
        lock.unlock();
        changed.notify_all();
        return;
    }
    auto& block = slots[static_cast<size_t> (pushed % slotsHeld)];
    lock.unlock();
    block.frames = juce::jmin (frames, kBlockFrames);
    // As the reader's conversion does it, so the floats are the decoded ones.
    juce::FloatVectorOperations::convertFixedToFloat (block.left.data(), left, kWordScale, block.frames);
    juce::FloatVectorOperations::convertFixedToFloat (block.right.data(), right, kWordScale, block.frames);
    if (! workers[0].joinable())
    {
        for (int w = 0; w < kWorkers; ++w)
            measure (w, block);
        return;
    }
    lock.lock();
    ++pushed;
    // A waiting worker waits for a whole batch.
    const bool wake =
        workersWaiting > 0
        && std::any_of (measured.begin(), measured.end(), [this] (int64_t done) { return pushed - done == kBatch; });
    lock.unlock();
    if (wake)
        changed.notify_all();
}

bool DeliveryMeasurement::keptUp()
{
    const std::lock_guard lock (mutex);
    return ! abandoned;
}

bool DeliveryMeasurement::finish()
{
    joinWorkers (ending);
    return ! abandoned;
}

int64_t DeliveryMeasurement::measuredByAll() const noexcept
{
    return *std::min_element (measured.begin(), measured.end());
}

void DeliveryMeasurement::measure (int worker, const Block& block)
{
    // No reading is fed by two workers, and the two channels' peaks by one:
    // the precise meter holds its points for both.
    if (worker == 0)
    {
        meters.processPeak (0, block.left.data(), block.frames);
        meters.processPeak (1, block.right.data(), block.frames);
    }
    else if (worker == 1)
    {
        meters.processTone (block.left.data(), block.right.data(), block.frames);
        digest.add (block.left.data(), block.right.data(), block.frames);
    }
    else
        meters.processLoudness (block.left.data(), block.right.data(), block.frames);
}

void DeliveryMeasurement::work (int worker)
{
    // Linux keeps a nice value per thread: only this one gives way.
    ::setpriority (PRIO_PROCESS, static_cast<id_t> (::syscall (SYS_gettid)), kBackgroundNice);
    const auto slotsHeld = static_cast<int64_t> (slotCount);
    try
    {
        auto& done = measured[static_cast<size_t> (worker)];
        std::unique_lock lock (mutex);
        for (;;)
        {
            if (! (stopped || abandoned || ending) && pushed - done < kBatch)
            {
                ++workersWaiting;
                changed.wait (lock, [&] { return stopped || abandoned || ending || pushed - done >= kBatch; });
                --workersWaiting;
            }
            if (stopped || abandoned || (ending && done == pushed))
                return;
            // Every block waiting, each one handed back as soon as it is measured.
            while (done < pushed && ! (stopped || abandoned))
            {
                const auto& block = slots[static_cast<size_t> (done % slotsHeld)];
                lock.unlock();
                measure (worker, block);
                lock.lock();
                ++done;
            }
        }
    }
    catch (...)
    {
        {
            const std::lock_guard lock (mutex);
            abandoned = true;
        }
        changed.notify_all();
    }
}
} // namespace lathewise
