#include "SharedInputConvolver.h"

#include <algorithm>

namespace lathewise
{
void SharedInputConvolver::prepare (const std::array<const float*, kMaxKernels>& kernels, int numKernels, int numTaps,
                                    int maxBlock)
{
    taps = std::max (1, numTaps);
    kernelCount = std::clamp (numKernels, 0, kMaxKernels);
    blockLimit = std::max (1, maxBlock);
    fft = std::make_unique<RealFft> (RealFft::efficientSizeAtLeast (blockLimit + taps - 1));
    const int size = fft->getSize();
    const auto bins = static_cast<size_t> (fft->getNumBins());
    inputSpectrum.assign (bins, {});

    const float scale = 1.0f / static_cast<float> (size);
    for (int k = 0; k < kMaxKernels; ++k)
    {
        auto& spectrum = kernelSpectra[(size_t)k];
        spectrum.assign (k < kernelCount ? bins : 0, {});
        if (k >= kernelCount)
            continue;
        float* time = fft->timeData();
        std::fill_n (time, size, 0.0f);
        for (int t = 0; t < taps; ++t)
            time[t] = kernels[(size_t)k][t] * scale;
        fft->forward();
        std::copy_n (fft->bins(), bins, spectrum.begin());
    }
    for (auto& history : histories)
        history.assign (static_cast<size_t> (taps - 1), 0.0f);
}

void SharedInputConvolver::reset() noexcept
{
    for (auto& history : histories)
        std::fill (history.begin(), history.end(), 0.0f);
}

void SharedInputConvolver::process (int channel, const float* input, int n, float* const* outputs) noexcept
{
    if (fft == nullptr || n < 1 || n > blockLimit)
        return;
    auto& history = histories[(size_t)channel];
    const int before = taps - 1;
    float* time = fft->timeData();
    const int size = fft->getSize();

    // Overlap-save: the history, the block, zeros. The first taps - 1 outputs
    // of the circular convolution wrap around and are dropped.
    std::copy (history.begin(), history.end(), time);
    std::copy_n (input, n, time + before);
    std::fill (time + before + n, time + size, 0.0f);
    fft->forward();
    const auto bins = inputSpectrum.size();
    std::copy_n (fft->bins(), bins, inputSpectrum.begin());

    // The history for the next block: the last taps - 1 inputs so far.
    if (n >= before)
        std::copy_n (input + n - before, before, history.begin());
    else
    {
        std::copy (history.begin() + n, history.end(), history.begin());
        std::copy_n (input, n, history.end() - n);
    }

    // The products written out on the parts, as plain float arithmetic the
    // compiler can vectorise (the library's complex product checks for
    // infinities on every bin).
    const auto* x = reinterpret_cast<const float*> (inputSpectrum.data());
    for (int k = 0; k < kernelCount; ++k)
    {
        const auto* h = reinterpret_cast<const float*> (kernelSpectra[(size_t)k].data());
        auto* product = reinterpret_cast<float*> (fft->bins());
        for (size_t b = 0; b < 2 * bins; b += 2)
        {
            product[b] = x[b] * h[b] - x[b + 1] * h[b + 1];
            product[b + 1] = x[b] * h[b + 1] + x[b + 1] * h[b];
        }
        fft->inverse();
        std::copy_n (time + before, n, outputs[k]);
    }
}
} // namespace lathewise
