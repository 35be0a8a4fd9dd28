#include "RealFft.h"

#include <fftw3.h>

#include <algorithm>
#include <mutex>
#include <new>

namespace lathewise
{
namespace
{
std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}

/** FFTW's planner is one per process and not safe to enter from two threads:
    JUCE's FFT plans behind a lock of its own, this class behind plannerLock,
    and an album or a release plans on several threads at once. Made safe for
    every caller before any plans, while the process is still one thread. */
const bool plannerMadeThreadSafe = []
{
    fftwf_make_planner_thread_safe();
    return true;
}();
} // namespace

RealFft::RealFft (int n) : size (std::max (2, n))
{
    const std::lock_guard lock (plannerLock());
    time = static_cast<float*> (fftwf_malloc (sizeof (float) * static_cast<size_t> (size)));
    spectrum = static_cast<std::complex<float>*> (
        fftwf_malloc (sizeof (std::complex<float>) * static_cast<size_t> (getNumBins())));
    if (time == nullptr || spectrum == nullptr)
    {
        fftwf_free (time);
        fftwf_free (spectrum);
        throw std::bad_alloc();
    }
    std::fill_n (time, size, 0.0f);
    std::fill_n (spectrum, getNumBins(), std::complex<float>{});
    auto* bins = reinterpret_cast<fftwf_complex*> (spectrum);
    forwardPlan = fftwf_plan_dft_r2c_1d (size, time, bins, FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
    inversePlan = fftwf_plan_dft_c2r_1d (size, bins, time, FFTW_ESTIMATE);
    if (forwardPlan == nullptr || inversePlan == nullptr)
    {
        if (forwardPlan != nullptr)
            fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
        if (inversePlan != nullptr)
            fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
        fftwf_free (time);
        fftwf_free (spectrum);
        throw std::bad_alloc();
    }
}

RealFft::~RealFft()
{
    const std::lock_guard lock (plannerLock());
    fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
    fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
    fftwf_free (time);
    fftwf_free (spectrum);
}

void RealFft::forward() noexcept
{
    fftwf_execute (static_cast<fftwf_plan> (forwardPlan));
}

void RealFft::inverse() noexcept
{
    fftwf_execute (static_cast<fftwf_plan> (inversePlan));
}

int RealFft::efficientSizeAtLeast (int n) noexcept
{
    for (int candidate = std::max (2, n);; ++candidate)
    {
        int rest = candidate;
        for (int factor : {2, 3, 5})
            while (rest % factor == 0)
                rest /= factor;
        if (rest == 1)
            return candidate;
    }
}
} // namespace lathewise
