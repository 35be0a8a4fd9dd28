#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

namespace lathewise
{
/** Runs two stages over a sequence of blocks on the machine's two cores: the
    first stage (produce) on a second thread, at most as many blocks ahead as
    there are slots, the second (consume) on the caller's thread, each block
    handed from one to the other in a slot the caller allocated beforehand.

    Each stage sees the blocks in order, one at a time, so a stage keeping state
    from block to block computes exactly what it would alone: the result does
    not depend on the scheduling, and the single-threaded path (the same two
    calls alternating on the caller's thread) gives the same bytes.

    Either stage stops the run by returning false. The caller's thread alone
    calls consume, so cancel checks, progress and sinks stay on it. The second
    thread is joined on every path; an exception in produce is rethrown on the
    caller's thread after the join. Nothing is allocated per block. */
class BlockPipeline
{
public:
    /** Process-wide switch to the single-threaded path (for comparisons). */
    static void setThreaded (bool threaded) noexcept { threadedRuns().store (threaded); }

    /** The most slots (blocks in flight) a run uses. */
    static constexpr size_t kMaxSlots = 16;
    static bool isThreaded() noexcept { return threadedRuns().load(); }

    /** slots: an array of preallocated slots (two or more for the threaded
        path). produce (int64_t block, Slot&) -> bool fills the slot of block;
        consume (int64_t block, Slot&) -> bool uses it. Returns true when every
        block passed both stages. */
    template <typename Slots, typename Produce, typename Consume>
    static bool run (Slots& slots, int64_t blockCount, Produce&& produce, Consume&& consume)
    {
        // Two steps never move their split: produce stays on the second thread.
        return runSteps (slots, blockCount, 2, 1,
                         [&] (int step, int64_t block, auto& slot)
                         { return step == 0 ? produce (block, slot) : consume (block, slot); });
    }

    /** Runs stepCount steps over every block, step (int step, int64_t block,
        Slot&) -> bool, each step seeing the blocks in order. On two threads the
        second runs the first steps of a block and the caller's the rest (the
        last step always), and the split moves every few blocks to where the
        steps' measured times so far balance; a step taken over by the second
        thread waits for the caller to finish the block before. The split
        decides only which thread runs a step, never what it computes, so the
        bytes are those of the single-threaded path. initialSplit: the number
        of steps the second thread starts with. */
    template <typename Slots, typename Step>
    static bool runSteps (Slots& slots, int64_t blockCount, int stepCount, int initialSplit, Step&& step)
    {
        if (blockCount < 1 || slots.empty())
            return blockCount < 1;
        if (stepCount < 2 || stepCount > kMaxSteps || ! isThreaded() || slots.size() < 2 || blockCount < 2)
        {
            for (int64_t block = 0; block < blockCount; ++block)
                for (int s = 0; s < stepCount; ++s)
                    if (! step (s, block, slots[slotOf (block, slots.size())]))
                        return false;
            return true;
        }

        StepTimes times;
        std::array<int, kMaxSlots> splitOf{};
        int split = std::clamp (initialSplit, 1, stepCount - 1);
        const auto timed = [&] (int first, int end, int64_t block)
        {
            auto& slot = slots[slotOf (block, slots.size())];
            auto start = Clock::now();
            for (int s = first; s < end; ++s)
            {
                if (! step (s, block, slot))
                    return false;
                const auto now = Clock::now();
                times.add (s, now - start);
                start = now;
            }
            return true;
        };

        Handover handover (static_cast<int64_t> (std::min (slots.size(), kMaxSlots)));
        auto producer = [&]
        {
            for (int64_t block = 0; block < blockCount; ++block)
            {
                if (! handover.waitForFreeSlot (block))
                    return;
                if (block % kRebalanceBlocks == 0 && block > 0)
                {
                    const int wanted = times.balancedSplit (stepCount);
                    // Steps taken over from the caller wait for its last block.
                    if (wanted > split && ! handover.waitForConsumed (block))
                        return;
                    split = wanted;
                }
                splitOf[slotOf (block, kMaxSlots)] = split;
                const bool produced = timed (0, split, block);
                handover.finishProducing (block, produced);
                if (! produced)
                    return;
            }
        };
        bool completed = true;
        {
            Worker worker (handover, producer);
            for (int64_t block = 0; block < blockCount && completed; ++block)
            {
                completed =
                    handover.waitForProduced (block) && timed (splitOf[slotOf (block, kMaxSlots)], stepCount, block);
                if (completed)
                    handover.finishConsuming (block);
            }
        } // joins the second thread
        handover.rethrowProducerException();
        return completed;
    }

    /** Runs side on a second thread and main on the caller's, both to their
        end (or, single-threaded, one after the other); an exception in side is
        rethrown after the join. */
    template <typename Side, typename Main> static void runSideBySide (Side&& side, Main&& main)
    {
        if (! isThreaded())
        {
            side();
            main();
            return;
        }
        Handover handover (1);
        auto body = [&side] { side(); };
        {
            Worker worker (handover, body);
            main();
        }
        handover.rethrowProducerException();
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMaxSteps = 32;
    static constexpr int64_t kRebalanceBlocks = 32;

    /** Each step's time so far, from whichever thread ran it. */
    class StepTimes
    {
    public:
        void add (int step, Clock::duration elapsed) noexcept
        {
            nanoseconds[static_cast<size_t> (step)].fetch_add (
                std::chrono::duration_cast<std::chrono::nanoseconds> (elapsed).count(), std::memory_order_relaxed);
        }

        /** The number of leading steps whose time is closest to half of the
            whole, at least one and leaving the last. */
        int balancedSplit (int stepCount) const noexcept
        {
            int64_t total = 0;
            for (int s = 0; s < stepCount; ++s)
                total += nanoseconds[static_cast<size_t> (s)].load (std::memory_order_relaxed);
            int best = 1;
            int64_t bestLonger = total;
            int64_t first = 0;
            for (int split = 1; split < stepCount; ++split)
            {
                first += nanoseconds[static_cast<size_t> (split - 1)].load (std::memory_order_relaxed);
                if (const auto longer = std::max (first, total - first); longer < bestLonger)
                {
                    best = split;
                    bestLonger = longer;
                }
            }
            return best;
        }

    private:
        std::array<std::atomic<int64_t>, kMaxSteps> nanoseconds{};
    };

    static std::atomic<bool>& threadedRuns() noexcept
    {
        static std::atomic<bool> threaded{true};
        return threaded;
    }

    static size_t slotOf (int64_t block, size_t slots) noexcept
    {
        return static_cast<size_t> (block % static_cast<int64_t> (slots));
    }

    /** The counts the two threads wait on, under one mutex. */
    class Handover
    {
    public:
        explicit Handover (int64_t slotCount) : slots (slotCount) {}

        /** Producer: waits until block's slot has been consumed; false when stopped. */
        bool waitForFreeSlot (int64_t block)
        {
            std::unique_lock lock (mutex);
            changed.wait (lock, [&] { return stopped || block - consumed < slots; });
            return ! stopped;
        }

        void finishProducing (int64_t block, bool succeeded)
        {
            {
                const std::lock_guard lock (mutex);
                if (succeeded)
                    this->produced = block + 1;
                else
                    producerEnded = true;
            }
            changed.notify_all();
        }

        /** Producer: waits until the caller has finished every block before
            block; false when stopped. */
        bool waitForConsumed (int64_t block)
        {
            std::unique_lock lock (mutex);
            changed.wait (lock, [&] { return stopped || consumed >= block; });
            return ! stopped;
        }

        /** Consumer: waits until block is in its slot; false when the producer
            stopped before it. */
        bool waitForProduced (int64_t block)
        {
            std::unique_lock lock (mutex);
            changed.wait (lock, [&] { return produced > block || producerEnded; });
            return produced > block;
        }

        void finishConsuming (int64_t block)
        {
            {
                const std::lock_guard lock (mutex);
                consumed = block + 1;
            }
            changed.notify_all();
        }

        void stop()
        {
            {
                const std::lock_guard lock (mutex);
                stopped = true;
            }
            changed.notify_all();
        }

        void producerFailed (std::exception_ptr exception)
        {
            {
                const std::lock_guard lock (mutex);
                failure = exception;
                producerEnded = true;
            }
            changed.notify_all();
        }

        void rethrowProducerException()
        {
            if (failure)
                std::rethrow_exception (failure);
        }

    private:
        std::mutex mutex;
        std::condition_variable changed;
        const int64_t slots;
        int64_t produced = 0;
        int64_t consumed = 0;
        bool producerEnded = false;
        bool stopped = false;
        std::exception_ptr failure;
    };

    /** The second thread; stopping and joining it is its destructor's job, so
        an early return or an exception on the caller's side cannot leave it
        running. */
    class Worker
    {
    public:
        template <typename Body>
        Worker (Handover& h, Body& body)
            : handover (h), thread (
                                [&h, &body]
                                {
                                    try
                                    {
                                        body();
                                    }
                                    catch (...)
                                    {
                                        h.producerFailed (std::current_exception());
                                    }
                                })
        {
        }

        Worker (const Worker&) = delete;
        Worker& operator= (const Worker&) = delete;

        ~Worker()
        {
            handover.stop();
            thread.join();
        }

    private:
        Handover& handover;
        std::thread thread;
    };
};
} // namespace lathewise
