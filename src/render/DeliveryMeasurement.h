#pragma once

#include "render/DeliveryMeters.h"
#include "render/SampleDigest.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace lathewise
{
/** A WAV delivery measured as it is written: the PCM words a render writes,
    turned into floats exactly as the audio library's WAV reader turns them
    back, fed to the verification's meters and fingerprinted (SampleDigest)
    on three threads of their own at the lowest priority (the tone on the
    meters' own, BackgroundTone's), which take cores the render leaves idle
    and give way to the render whenever its threads run.
    The verification of the closed file decodes it and compares the
    fingerprint of what it decoded: where they agree these measurements are
    the decoded audio's, bit for bit, and the meters need not run over it
    again; where they do not, or the measuring fell behind, it measures the
    decode as always. The writer never waits for the meters: when they fall
    kSlots blocks behind (their cores busy with other work), the measuring
    stops there and is not used. Single-threaded runs (for comparisons)
    measure each block as it is written. The threads are stopped and joined
    on every path. */
class DeliveryMeasurement
{
public:
    static constexpr int kBlockFrames = 2048;
    /** Blocks the meters may fall behind the writer: 8 MiB, over a second of
        a 96 kHz song, far longer than a busy core keeps a thread waiting. */
    static constexpr size_t kSlots = 512;
    /** Blocks a waiting worker is woken for at a time. */
    static constexpr int64_t kBatch = 8;

    DeliveryMeasurement (double sampleRate, long long expectedFrames, const DeliveryMeters::Readings& readings);
    ~DeliveryMeasurement();

    DeliveryMeasurement (const DeliveryMeasurement&) = delete;
    DeliveryMeasurement& operator= (const DeliveryMeasurement&) = delete;

    /** frames (at most kBlockFrames) words of each channel, the audio
        library's left-justified 32-bit integers, as they were written. */
    void push (const int* left, const int* right, int frames);

    /** Whether the measuring has kept up so far (nor failed): once the last
        block is pushed, whether finish can succeed. */
    bool keptUp();

    /** Waits until every block pushed is measured; false when the measuring
        failed or fell behind (the meters then hold nothing to use). No push
        may follow. */
    bool finish();

    /** Once finished: the meters of everything pushed, and its fingerprint. */
    DeliveryMeters& getMeters() noexcept { return meters; }
    const SampleDigest& getDigest() const noexcept { return digest; }

private:
    struct Block
    {
        std::array<float, kBlockFrames> left, right; // as the decode will read them
        int frames = 0;
    };

    static constexpr int kWorkers = 3;

    /** Raises why (stopped or ending) and joins the workers. */
    void joinWorkers (bool& why);
    void measure (int worker, const Block& block);
    void work (int worker);
    int64_t measuredByAll() const noexcept;

    DeliveryMeters meters;
    SampleDigest digest;
    size_t slotCount;
    std::unique_ptr<Block[]> slots;

    std::mutex mutex;
    std::condition_variable changed;
    int64_t pushed = 0;
    std::array<int64_t, kWorkers> measured{};
    int workersWaiting = 0;
    bool ending = false;
    bool stopped = false;
    /** A worker failed, or the meters fell behind: what they hold is not used. */
    bool abandoned = false;
    std::array<std::thread, kWorkers> workers;
};
} // namespace lathewise
