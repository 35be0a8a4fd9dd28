#pragma once

#include <complex>

namespace lathewise
{
/** One size of real FFT on FFTW (single precision), out of place, on buffers
    it owns and aligns for FFTW's vector code: forward from timeData() to
    bins(), inverse from bins() to timeData(), unscaled (a forward and an
    inverse transform multiply by the size). Plans are made with FFTW's
    estimate, never by timing, so the same build computes the same bits on
    every run; planning is serialised, since FFTW's planner is not
    thread-safe, and transforms of different objects may run at once. */
class RealFft
{
public:
    /** A size of at least 2; allocates and plans. */
    explicit RealFft (int size);
    ~RealFft();
    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    int getSize() const noexcept { return size; }
    int getNumBins() const noexcept { return size / 2 + 1; }

    float* timeData() noexcept { return time; }
    std::complex<float>* bins() noexcept { return spectrum; }

    /** bins() becomes the transform of timeData(), which is kept. */
    void forward() noexcept;

    /** timeData() becomes the inverse transform of bins(), which is spent. */
    void inverse() noexcept;

    /** The smallest size of at least n whose only prime factors are 2, 3 and
        5, the sizes FFTW transforms fastest. */
    static int efficientSizeAtLeast (int n) noexcept;

private:
    int size = 0;
    float* time = nullptr;
    std::complex<float>* spectrum = nullptr;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};
} // namespace lathewise
