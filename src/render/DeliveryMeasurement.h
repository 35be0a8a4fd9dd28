#pragma once

#include "render/DeliveryMeters.h"
#include "render/SampleDigest.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace lathewise
{
/** A WAV delivery measured as it is written: the PCM words a render writes,
    turned into floats exactly as the audio library's WAV reader turns them
    back, fed to the verification's meters and fingerprinted (SampleDigest),
    and the floats they were quantised from fed to a meter as the render's own
    reads them, on three threads of their own at the lowest priority, which
    take cores the render leaves idle and give way to the render whenever both
    of its threads run. The verification of the closed file decodes it and compares
    the fingerprint of what it decoded: where they agree these measurements
    are the decoded audio's, bit for bit, and the meters need not run over it
    again; where they do not, it measures the decode as always. A few blocks
    wait between the writer and the meters; the writer waits while they are
    all taken, so memory stays small. Single-threaded runs (for comparisons)
    measure each block as it is written. The thread is stopped and joined on
    every path. */
class DeliveryMeasurement
{
public:
    static constexpr int kBlockFrames = 2048;
    static constexpr size_t kSlots = 32;
    /** Blocks a worker or the writer is woken for at a time. */
    static constexpr int64_t kBatch = 8;

    DeliveryMeasurement (double sampleRate, long long expectedFrames, const DeliveryMeters::Readings& readings);
    ~DeliveryMeasurement();

    DeliveryMeasurement (const DeliveryMeasurement&) = delete;
    DeliveryMeasurement& operator= (const DeliveryMeasurement&) = delete;

    /** frames (at most kBlockFrames) words of each channel, the audio
        library's left-justified 32-bit integers, as they were written, and
        the rendered floats they were quantised from. */
    void push (const float* renderedLeft, const float* renderedRight, const int* left, const int* right, int frames);

    /** Waits until every block pushed is measured; false when the measuring
        failed (the meters then hold nothing to use). No push may follow. */
    bool finish();

    /** Finishes, then the integrated loudness of the rendered floats, LUFS,
        as a render pass's own meter reads the frames it delivers (bit for bit
        the same figure, so a pass that takes it decides as it would have);
        none when the measuring failed. */
    std::optional<float> loudness();

    /** Once finished: the meters of everything pushed, and its fingerprint. */
    DeliveryMeters& getMeters() noexcept { return meters; }
    const SampleDigest& getDigest() const noexcept { return digest; }

private:
    struct Block
    {
        std::array<float, kBlockFrames> left, right;                 // as the decode will read them
        std::array<float, kBlockFrames> renderedLeft, renderedRight; // before the quantiser
        int frames = 0;
    };

    static constexpr int kWorkers = 3;

    void measure (int worker, const Block& block);
    void work (int worker);
    int64_t measuredByAll() const noexcept;

    DeliveryMeters meters;
    SampleDigest digest;
    std::unique_ptr<StreamingMeterProcessor> renderMeter = std::make_unique<StreamingMeterProcessor>();
    std::vector<Block> slots;

    std::mutex mutex;
    std::condition_variable changed;
    int64_t pushed = 0;
    std::array<int64_t, kWorkers> measured{};
    int workersWaiting = 0;
    bool pusherWaiting = false;
    bool ending = false;
    bool stopped = false;
    bool failed = false;
    std::array<std::thread, kWorkers> workers;
};
} // namespace lathewise
