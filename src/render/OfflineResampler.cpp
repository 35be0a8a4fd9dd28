#include "OfflineResampler.h"

#include "core/BlockPipeline.h"
#include "core/VectorMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace lathewise
{
/** Kernel for one bandwidth. Row r (r = 0 .. phases - 1) holds the taps for an
    output position r / phases past an input sample, and its slope the
    difference to the next row (the last row's next is row 0 one input sample
    later), so a position w of the way from row r to row r + 1 takes
    row + w x slope. */
struct OfflineResampler::KernelTable
{
    int taps = 0;
    int phases = 0;
    /** Tap k weighs the input sample k - centre samples after floor(position). */
    int centre = 0;
    std::vector<float> rows;   // phases x taps, row-major
    std::vector<float> slopes; // phases x taps, row-major

    const float* row (int r) const noexcept { return rows.data() + offset (r); }
    const float* slope (int r) const noexcept { return slopes.data() + offset (r); }
    size_t offset (int r) const noexcept { return static_cast<size_t> (r) * static_cast<size_t> (taps); }
};

namespace
{
using KernelTable = OfflineResampler::KernelTable;

constexpr double kSameRateToleranceHz = 1.0e-6;
constexpr double kFactorToleranceRatio = 1.0e-9;
constexpr double kPi = juce::MathConstants<double>::pi;

/** Kaiser window shape: about 125 dB of sidelobe rejection, which with a
    kernel of 2 x 96 lower-rate samples puts the stopband at the lower rate's
    Nyquist frequency and keeps the passband ripple near 1e-6. */
constexpr double kKaiserBeta = 12.8;
/** Fewest fractional phases of any table, for very narrow kernels. */
constexpr int kMinPhases = 16;
/** Taps are padded with zeros to a multiple of this: the dot product runs two
    accumulators of four lanes per channel. */
constexpr int kTapMultiple = VectorMath::kDotTapMultiple;

struct CacheEntry
{
    double bandwidthFactor = 1.0;
    std::unique_ptr<const KernelTable> table;
};

/** The process-wide table cache. Entries are only ever appended, and each table
    lives on the heap behind its own pointer, so a pointer taken under the lock
    stays valid after the lock is released, for the rest of the process. */
struct TableCache
{
    juce::CriticalSection lock;
    std::vector<CacheEntry> entries;
};

TableCache& tableCache()
{
    static TableCache cache;
    return cache;
}

/** The modified Bessel function of the first kind, order 0, by its power series
    (converges to double precision within 40 terms for the beta used here). */
double besselI0 (double x)
{
    const double quarterSquare = 0.25 * x * x;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < 64 && term > 1.0e-17 * sum; ++k)
    {
        term *= quarterSquare / (static_cast<double> (k) * static_cast<double> (k));
        sum += term;
    }
    return sum;
}

/** The continuous kernel at t input samples from the output position: a sinc
    with its cutoff halfway between the passband edge and the lower Nyquist
    frequency, under a Kaiser window reaching zero at +-halfWidth. */
double kernelAt (double t, double cutoff, double halfWidth)
{
    const double x = t / halfWidth;
    if (std::abs (x) >= 1.0)
        return 0.0;
    const double window = besselI0 (kKaiserBeta * std::sqrt (1.0 - x * x)) / besselI0 (kKaiserBeta);
    const double u = 2.0 * cutoff * t;
    const double sinc = std::abs (u) < 1.0e-12 ? 1.0 : std::sin (kPi * u) / (kPi * u);
    return 2.0 * cutoff * sinc * window;
}

/** The table for bandwidth factor e = lower rate / source rate. The kernel
    spans 2 x 96 lower-rate samples, so 2 x 96 / e input samples; its bandwidth
    in input samples shrinks with e, and so do the phases it needs for the same
    interpolation error. Every row is normalised to unit DC gain. */
std::unique_ptr<const KernelTable> buildTable (double e)
{
    auto table = std::make_unique<KernelTable>();
    const int half = static_cast<int> (std::ceil (OfflineResampler::kHalfLengthAtLowerRate / e - 1.0e-9));
    table->taps = (2 * half + kTapMultiple - 1) / kTapMultiple * kTapMultiple;
    table->centre = half - 1;
    table->phases =
        std::max (kMinPhases, static_cast<int> (std::ceil (OfflineResampler::kFullBandPhases * e - 1.0e-9)));
    const double cutoff = 0.25 * e * (1.0 + OfflineResampler::kPassbandFraction); // cycles per input sample

    const auto taps = static_cast<size_t> (table->taps);
    const auto phases = static_cast<size_t> (table->phases);
    // Rows 0 .. phases in double; the last only for the slope of the one before.
    std::vector<double> values ((phases + 1) * taps);
    for (size_t r = 0; r <= phases; ++r)
    {
        double* row = values.data() + r * taps;
        const double fraction = static_cast<double> (r) / static_cast<double> (phases);
        double sum = 0.0;
        for (size_t k = 0; k < taps; ++k)
        {
            const double t = fraction + static_cast<double> (table->centre) - static_cast<double> (k);
            row[k] = kernelAt (t, cutoff, static_cast<double> (half));
            sum += row[k];
        }
        for (size_t k = 0; k < taps; ++k)
            row[k] /= sum;
    }
    table->rows.resize (phases * taps);
    table->slopes.resize (phases * taps);
    for (size_t i = 0; i < phases * taps; ++i)
    {
        table->rows[i] = static_cast<float> (values[i]);
        table->slopes[i] = static_cast<float> (values[i + taps] - values[i]);
    }
    return table;
}

const KernelTable& tableFor (double e)
{
    auto& cache = tableCache();
    const juce::ScopedLock scope (cache.lock);
    for (const auto& entry : cache.entries)
        if (std::abs (entry.bandwidthFactor - e) < kFactorToleranceRatio)
            return *entry.table;
    cache.entries.push_back ({e, buildTable (e)});
    return *cache.entries.back().table;
}

bool isPositiveFinite (double value) noexcept
{
    return std::isfinite (value) && value > 0.0;
}

/** The first source frame the kernel of output frame j reaches (negative
    near the start). */
long long firstInputOf (const KernelTable& table, int j, double sourceRate, double targetRate) noexcept
{
    // Product first, then the division: exact for whole-number rates, so
    // the position carries no drift over long songs.
    const double position = static_cast<double> (j) * sourceRate / targetRate;
    return static_cast<long long> (std::floor (position)) - table.centre;
}

/** One conversion's inputs and its output channels. The input may be a
    window of the source: in[c][0] is source frame inputStart, and the window
    holds every frame the converted output frames reach. out[c][0] is output
    frame outputStart. */
struct Conversion
{
    const KernelTable& table;
    const float* const* in;
    int channels;
    long long inputStart;
    long long lastInput; // the source's last frame
    double sourceRate;
    double targetRate;
    float* const* out;
    int outputStart;

    /** Output frames first .. end - 1 of channel ch and of channel ch + 1 when
        there is one; scratch holds the taps gathered near the source's ends. */
    void run (int ch, int first, int end, std::vector<float>& scratch) const
    {
        const int count = std::min (2, channels - ch);
        scratch.resize (2 * static_cast<size_t> (table.taps));
        for (int j = first; j < end; ++j)
        {
            const double position = static_cast<double> (j) * sourceRate / targetRate;
            const double whole = std::floor (position);
            const double scaled = (position - whole) * static_cast<double> (table.phases);
            const int r = std::min (static_cast<int> (scaled), table.phases - 1);

            const long long firstInput = static_cast<long long> (whole) - table.centre;
            const float* x[2] = {};
            for (int c = 0; c < count; ++c)
            {
                x[c] = in[ch + c];
                if (firstInput >= 0 && firstInput + table.taps - 1 <= lastInput)
                {
                    x[c] += firstInput - inputStart;
                    continue;
                }
                // Near the ends the outside positions repeat the first or last sample.
                float* g = scratch.data() + static_cast<size_t> (c * table.taps);
                for (int k = 0; k < table.taps; ++k)
                    g[k] = x[c][std::clamp (firstInput + k, 0LL, lastInput) - inputStart];
                x[c] = g;
            }

            double y[2];
            // The same arithmetic per channel whether one or two run together.
            VectorMath::interpolatedDot (table.row (r), table.slope (r), scaled - r, x, count, table.taps, y);
            for (int c = 0; c < count; ++c)
                out[ch + c][j - outputStart] = static_cast<float> (y[c]);
        }
    }
};

} // namespace

int OfflineResampler::outputLengthFor (int numSamples, double sourceRate, double targetRate)
{
    const long long length = outputFramesFor (numSamples, sourceRate, targetRate);
    return length < std::numeric_limits<int>::max() ? static_cast<int> (length) : 0;
}

long long OfflineResampler::outputFramesFor (long long numSamples, double sourceRate, double targetRate)
{
    if (numSamples <= 0 || ! isPositiveFinite (sourceRate) || ! isPositiveFinite (targetRate))
        return 0;
    // Product first, then the division, in double: an exact half stays exact
    // and rounds up (exact for every length and rate the engine accepts).
    const double length = std::floor (targetRate * static_cast<double> (numSamples) / sourceRate + 0.5);
    if (! (length < static_cast<double> (std::numeric_limits<long long>::max())))
        return 0;
    return static_cast<long long> (length);
}

bool OfflineResampler::convert (const juce::AudioBuffer<float>& source, double sourceRate, double targetRate,
                                juce::AudioBuffer<float>& destination, const ProgressFunction& progress,
                                const CancelFunction& cancel, const FramesFunction& frames)
{
    if (! isPositiveFinite (sourceRate) || ! isPositiveFinite (targetRate))
        return false;
    if (source.getNumChannels() < 1)
        return false;
    if (std::abs (sourceRate - targetRate) < kSameRateToleranceHz)
    {
        destination.makeCopyOf (source);
        if (frames && ! frames (0, destination.getNumSamples()))
        {
            destination.setSize (0, 0);
            return false;
        }
        if (progress)
            progress (1.0f);
        return true;
    }

    const int inputLength = source.getNumSamples();
    if (inputLength < 1)
        return false;
    const int outputLength = outputLengthFor (inputLength, sourceRate, targetRate);
    if (outputLength < 1)
        return false;

    const KernelTable& table = tableFor (std::min (sourceRate, targetRate) / sourceRate);
    const int channels = source.getNumChannels();
    destination.setSize (channels, outputLength, false, false, true);
    const Conversion conversion{table,      source.getArrayOfReadPointers(),          channels,
                                0,          static_cast<long long> (inputLength) - 1, sourceRate,
                                targetRate, destination.getArrayOfWritePointers(),    0};

    // Each chunk of one channel pair is a block, chunk after chunk: the second
    // core converts a block's first half while this one converts the second
    // half of the block before, then hands on a finished chunk, reports and
    // looks for a cancel. Frames are computed independently of one another,
    // so the split changes no byte.
    const int chunks = (outputLength + kChunkFrames - 1) / kChunkFrames;
    const int pairs = (channels + 1) / 2;
    const int64_t blockCount = static_cast<int64_t> (pairs) * chunks;
    const auto startOf = [&] (int64_t block) { return static_cast<int> (block / pairs) * kChunkFrames; };
    const auto endOf = [&] (int64_t block) { return std::min (outputLength, startOf (block) + kChunkFrames); };
    const auto half = [&] (int64_t block, int which, std::vector<float>& scratch)
    {
        const int ch = 2 * static_cast<int> (block % pairs);
        const int start = startOf (block);
        const int end = endOf (block);
        const int middle = start + (end - start) / 2;
        conversion.run (ch, which == 0 ? start : middle, which == 0 ? middle : end, scratch);
    };
    std::array<std::vector<float>, 2> scratch;
    std::array<int, 4> slots{}; // the blocks write straight into destination
    const bool converted = BlockPipeline::run (
        slots, blockCount,
        [&] (int64_t block, int&)
        {
            half (block, 0, scratch[0]);
            return true;
        },
        [&] (int64_t block, int&)
        {
            if (cancel && cancel())
                return false;
            half (block, 1, scratch[1]);
            const bool chunkDone = block % pairs == pairs - 1;
            if (chunkDone && frames && ! frames (startOf (block), endOf (block) - startOf (block)))
                return false;
            if (progress)
                progress (static_cast<float> (static_cast<double> (block + 1) / static_cast<double> (blockCount)));
            return true;
        });
    if (! converted)
    {
        destination.setSize (0, 0);
        return false;
    }
    return true;
}

bool OfflineResampler::Stream::prepare (int numChannels, int sourceFrames, double fromRate, double toRate,
                                        ChunkFunction chunkFunction)
{
    prepared = false;
    if (! isPositiveFinite (fromRate) || ! isPositiveFinite (toRate) || numChannels < 1 || sourceFrames < 1)
        return false;
    sameRate = std::abs (fromRate - toRate) < kSameRateToleranceHz;
    outputLength = sameRate ? sourceFrames : outputLengthFor (sourceFrames, fromRate, toRate);
    if (outputLength < 1)
        return false;
    channels = numChannels;
    sourceLength = sourceFrames;
    sourceRate = fromRate;
    targetRate = toRate;
    chunks = std::move (chunkFunction);
    windowStart = received = 0;
    nextOutput = chunkFill = 0;
    chunk.setSize (channels, kChunkFrames);
    if (! sameRate)
    {
        table = &tableFor (std::min (sourceRate, targetRate) / sourceRate);
        // One chunk's kernels reach this many source frames; twice that lets
        // the window move on only every chunk or so.
        const auto reach = static_cast<int> (std::ceil (kChunkFrames * sourceRate / targetRate)) + table->taps + 2;
        window.setSize (channels, 2 * reach);
    }
    prepared = true;
    return true;
}

bool OfflineResampler::Stream::push (const juce::AudioBuffer<float>& block, int start, int count)
{
    if (! prepared || count < 0 || received + count > sourceLength || block.getNumChannels() < channels)
        return false;
    return sameRate ? passOn (block, start, count) : appendAndConvert (block, start, count);
}

bool OfflineResampler::Stream::passOn (const juce::AudioBuffer<float>& block, int start, int count)
{
    while (count > 0)
    {
        const int n = std::min (count, kChunkFrames - chunkFill);
        for (int ch = 0; ch < channels; ++ch)
            chunk.copyFrom (ch, chunkFill, block, ch, start, n);
        chunkFill += n;
        received += n;
        start += n;
        count -= n;
        if (chunkFill == kChunkFrames || received == sourceLength)
        {
            const int first = nextOutput;
            nextOutput += chunkFill;
            chunkFill = 0;
            if (! chunks (chunk, first, nextOutput - first))
                return false;
        }
    }
    return true;
}

bool OfflineResampler::Stream::appendAndConvert (const juce::AudioBuffer<float>& block, int start, int count)
{
    while (count > 0)
    {
        auto held = static_cast<int> (received - windowStart);
        if (held == window.getNumSamples())
        {
            // Full: drop the frames no chunk still to come reaches.
            const long long keepFrom =
                std::clamp (nextOutput < outputLength ? firstInputOf (nextOutput) : received, windowStart, received);
            const auto dropped = static_cast<int> (keepFrom - windowStart);
            for (int ch = 0; ch < channels; ++ch)
            {
                float* data = window.getWritePointer (ch);
                std::copy (data + dropped, data + held, data);
            }
            windowStart = keepFrom;
            held -= dropped;
        }
        const int n = std::min (count, window.getNumSamples() - held);
        for (int ch = 0; ch < channels; ++ch)
            window.copyFrom (ch, held, block, ch, start, n);
        received += n;
        start += n;
        count -= n;
        if (! convertReadyChunks())
            return false;
    }
    return true;
}

bool OfflineResampler::Stream::convertReadyChunks()
{
    const long long lastInput = sourceLength - 1;
    while (nextOutput < outputLength)
    {
        const int end = std::min (outputLength, nextOutput + kChunkFrames);
        const long long reached = std::min (lastInput, firstInputOf (end - 1) + table->taps - 1);
        if (reached >= received)
            return true;
        convertChunk (nextOutput, end);
        const int first = nextOutput;
        nextOutput = end;
        if (! chunks (chunk, first, end - first))
            return false;
    }
    return true;
}

void OfflineResampler::Stream::convertChunk (int first, int end)
{
    const Conversion conversion{*table,      window.getArrayOfReadPointers(),           channels,
                                windowStart, static_cast<long long> (sourceLength) - 1, sourceRate,
                                targetRate,  chunk.getArrayOfWritePointers(),           first};
    // Each channel pair's chunk split in two halves as convert splits it, one
    // half on each core.
    const int middle = first + (end - first) / 2;
    const auto halves = [&] (int from, int to, std::vector<float>& gathered)
    {
        for (int ch = 0; ch < channels; ch += 2)
            conversion.run (ch, from, to, gathered);
    };
    BlockPipeline::runSideBySide ([&] { halves (first, middle, scratch[0]); },
                                  [&] { halves (middle, end, scratch[1]); });
}

long long OfflineResampler::Stream::firstInputOf (int j) const noexcept
{
    return lathewise::firstInputOf (*table, j, sourceRate, targetRate);
}

int OfflineResampler::cachedTableCount()
{
    auto& cache = tableCache();
    const juce::ScopedLock scope (cache.lock);
    return static_cast<int> (cache.entries.size());
}
} // namespace lathewise
