#pragma once

#include "core/RealFft.h"

#include <array>
#include <complex>
#include <memory>
#include <vector>

namespace lathewise
{
/** Up to three FIR kernels of one length run over the same input, by
    overlap-save FFT: each block of input is transformed once, with the
    kernel's length less one of the input before it, and each kernel's output
    comes from one product with its precomputed spectrum and one inverse
    transform. Causal and without latency of its own: output sample i of a
    block is the kernel applied to the inputs up to input sample i. Keeps one
    input history per channel; the transforms and scratch are shared. */
class SharedInputConvolver
{
public:
    static constexpr int kMaxKernels = 3;
    static constexpr int kMaxChannels = 2;

    /** numKernels kernels of taps taps each (read now, not kept), for blocks
        of at most maxBlock frames; allocates and plans. Clears the histories. */
    void prepare (const std::array<const float*, kMaxKernels>& kernels, int numKernels, int taps, int maxBlock);

    /** Clears every channel's input history. */
    void reset() noexcept;

    /** For n (1 .. maxBlock) new samples of channel ch: outputs[k][i] = sum
        over t < taps of kernel k's tap t times the input t samples before
        input i. */
    void process (int channel, const float* input, int n, float* const* outputs) noexcept;

    int getFftSize() const noexcept { return fft != nullptr ? fft->getSize() : 0; }

private:
    int taps = 0;
    int kernelCount = 0;
    int blockLimit = 0;
    std::unique_ptr<RealFft> fft;
    std::vector<std::complex<float>> inputSpectrum;
    std::array<std::vector<std::complex<float>>, kMaxKernels> kernelSpectra; // scaled by 1 / size
    std::array<std::vector<float>, kMaxChannels> histories;                  // the last taps - 1 inputs
};
} // namespace lathewise
