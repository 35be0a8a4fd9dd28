// The two-stage block pipeline: order, stops from either stage, exceptions and
// the single-threaded path giving the same sequence.
#include "core/BlockPipeline.h"

#include "ThreadingScope.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace lathewise;

namespace
{
struct Run
{
    bool result = false;
    std::vector<long long> consumed; // block * 1000 + the value its slot carried
    long long produced = 0;
};

/** Runs blockCount blocks; producer and consumer stop at the given blocks
    (-1: never) or throw at throwAt. */
Run runBlocks (bool threaded, long long blockCount, long long producerStopsAt, long long consumerStopsAt,
               long long throwAt = -1)
{
    test::ThreadingScope scope (threaded);
    std::array<long long, 3> slots{};
    Run run;
    long long state = 0; // the producer's running state, carried into the slots
    run.result = BlockPipeline::run (
        slots, blockCount,
        [&] (int64_t block, long long& slot)
        {
            if (block == throwAt)
                throw std::runtime_error ("producer failed");
            if (block == producerStopsAt)
                return false;
            state = (state * 3 + block + 1) % 1000003; // bounded: long runs must not overflow
            slot = state % 997;
            ++run.produced;
            return true;
        },
        [&] (int64_t block, long long& slot)
        {
            if (block == consumerStopsAt)
                return false;
            run.consumed.push_back (block * 1000 + slot);
            return true;
        });
    return run;
}
} // namespace

TEST (BlockPipeline, ThreadedRunHandsEveryBlockOnInOrderLikeTheSingleThreadedPath)
{
    struct Case
    {
        const char* name;
        long long blocks, producerStopsAt, consumerStopsAt;
        bool result;
        size_t consumed;
    };
    const Case cases[] = {
        {"all blocks", 1000, -1, -1, true, 1000},
        {"one block", 1, -1, -1, true, 1},
        {"no blocks", 0, -1, -1, true, 0},
        {"producer stops", 1000, 500, -1, false, 500},
        {"producer stops at once", 1000, 0, -1, false, 0},
        {"consumer stops", 1000, -1, 3, false, 3},
    };
    for (const auto& c : cases)
    {
        const auto single = runBlocks (false, c.blocks, c.producerStopsAt, c.consumerStopsAt);
        const auto threaded = runBlocks (true, c.blocks, c.producerStopsAt, c.consumerStopsAt);
        EXPECT_EQ (single.result, c.result) << c.name;
        EXPECT_EQ (threaded.result, c.result) << c.name;
        EXPECT_EQ (single.consumed.size(), c.consumed) << c.name;
        EXPECT_EQ (threaded.consumed, single.consumed) << c.name;
        // The producer never runs further ahead than the slots allow.
        EXPECT_LE (threaded.produced, static_cast<long long> (threaded.consumed.size()) + 3) << c.name;
    }
}

TEST (BlockPipeline, ProducerExceptionReachesTheCallerAfterTheJoin)
{
    for (const bool threaded : {false, true})
    {
        EXPECT_THROW (runBlocks (threaded, 100, -1, -1, 40), std::runtime_error) << threaded;
        // The consumer stopping first ends the run without waiting for the throw.
        EXPECT_NO_THROW (runBlocks (threaded, 100, -1, 2, 40)) << threaded;
    }
}

TEST (BlockPipeline, ConsumerExceptionJoinsTheProducer)
{
    std::array<int, 2> slots{};
    int produced = 0;
    EXPECT_THROW (BlockPipeline::run (
                      slots, 1000,
                      [&] (int64_t, int& slot)
                      {
                          slot = ++produced;
                          return true;
                      },
                      [] (int64_t block, int&)
                      {
                          if (block == 10)
                              throw std::runtime_error ("consumer failed");
                          return true;
                      }),
                  std::runtime_error);
    EXPECT_LE (produced, 13); // joined: the producer stopped within the slots
}

namespace
{
/** Busy work of about the given number of iterations, kept by the optimiser. */
long long spin (long long iterations)
{
    volatile long long sink = 0;
    for (long long i = 0; i < iterations; ++i)
        sink = sink + i;
    return sink;
}

struct StepRun
{
    bool result = false;
    std::vector<long long> delivered; // per block: the value the last step saw
    bool inOrder = true;              // every step saw the blocks 0, 1, 2, ... in turn
    bool stepOneMoved = false;        // step 1 ran on the second thread at least once
};

/** Four steps, each chaining its own running state into the block's value;
    steps 1 and 2 cost far more than 0 and 3, so a balanced split moves step 1
    to the second thread. stopStep stops at stopBlock; throwStep throws there. */
StepRun runFourSteps (bool threaded, long long blockCount, int stopStep = -1, int throwStep = -1,
                      long long stopBlock = -1)
{
    test::ThreadingScope scope (threaded);
    std::array<long long, 4> slots{};
    std::array<long long, 4> state{};
    std::array<long long, 4> next{};
    const auto caller = std::this_thread::get_id();
    StepRun run;
    run.result = BlockPipeline::runSteps (slots, blockCount, 4, 1,
                                          [&] (int step, int64_t block, long long& slot)
                                          {
                                              const auto s = static_cast<size_t> (step);
                                              run.inOrder = run.inOrder && block == next[s];
                                              next[s] = block + 1;
                                              if (block == stopBlock && step == throwStep)
                                                  throw std::runtime_error ("step failed");
                                              if (block == stopBlock && step == stopStep)
                                                  return false;
                                              if (step == 1 && std::this_thread::get_id() != caller)
                                                  run.stepOneMoved = true;
                                              spin (step == 1 || step == 2 ? 20000 : 100);
                                              state[s] = (state[s] * 31 + (step == 0 ? block : slot) + 7) % 1000003;
                                              slot = state[s];
                                              if (step == 3)
                                                  run.delivered.push_back (slot);
                                              return true;
                                          });
    return run;
}
} // namespace

TEST (BlockPipeline, StepsKeepTheirOrderAndTheSingleThreadedBytesWhereverTheSplitMoves)
{
    const auto single = runFourSteps (false, 400);
    const auto threaded = runFourSteps (true, 400);
    EXPECT_TRUE (single.result);
    EXPECT_TRUE (threaded.result);
    EXPECT_TRUE (threaded.inOrder);
    EXPECT_EQ (threaded.delivered, single.delivered);
    EXPECT_EQ (threaded.delivered.size(), 400u);
    // Started with step 0 alone on the second thread, the split balances the
    // two costly steps one on each side.
    EXPECT_TRUE (threaded.stepOneMoved);
}

TEST (BlockPipeline, AStepStopsOrThrowsOnEitherSide)
{
    for (const bool threaded : {false, true})
    {
        for (const int step : {0, 1, 3})
        {
            const auto stopped = runFourSteps (threaded, 200, step, -1, 100);
            EXPECT_FALSE (stopped.result) << threaded << " step " << step;
            EXPECT_LE (stopped.delivered.size(), 100u) << threaded << " step " << step;
            EXPECT_THROW (runFourSteps (threaded, 200, -1, step, 100), std::runtime_error)
                << threaded << " step " << step;
        }
    }
}
