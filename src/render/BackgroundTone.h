#pragma once

#include "core/ToneProfile.h"
#include "metering/ToneAnalyzer.h"

#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace lathewise
{
/** A stream's tone read on a thread of its own: the stream is copied in
    chunks into a few slots made beforehand, which the thread reads through a
    ToneAnalyzer in order. The tone is the one reading of a delivery's check
    that depends on nothing else, so on a machine with a core to spare it
    costs the check nothing; on two cores the system shares them out among
    the check's three threads. The reading is ToneAnalyzer's, bit for bit.
    Single-threaded runs (BlockPipeline::setThreaded) read on the caller's
    thread. The thread is stopped and joined on every path. */
class BackgroundTone
{
public:
    /** Frames per chunk handed over. */
    static constexpr int kChunkFrames = 32768;

    BackgroundTone (double sampleRate, long long expectedFrames);
    ~BackgroundTone();

    BackgroundTone (const BackgroundTone&) = delete;
    BackgroundTone& operator= (const BackgroundTone&) = delete;

    /** Feeds frames of left and right; waits while every slot is full.
        Allocates nothing. */
    void process (const float* left, const float* right, int frames);

    /** Reads what was fed to its end; rethrows what the thread threw. Call once. */
    ToneProfile finish (float integratedLufs);

private:
    static constexpr size_t kSlots = 3;

    struct Chunk
    {
        std::vector<float> left, right;
        int frames = 0; // set when handed over
    };

    /** Waits for the chunk the caller fills next to be free; false once the thread stopped. */
    bool waitForFreeChunk();
    void handOver();
    void read();

    ToneAnalyzer tone;
    std::array<Chunk, kSlots> chunks;
    int filled = 0; // frames in the chunk the caller fills, chunk chunksHandedOver % kSlots
    size_t chunksHandedOver = 0;
    size_t chunksRead = 0;
    bool ending = false;  // no chunk follows the handed-over ones
    bool stopped = false; // the thread gave up (it threw) or was told to
    std::mutex lock;
    std::condition_variable changed;
    std::exception_ptr failure;
    std::thread reader;
};
} // namespace lathewise
