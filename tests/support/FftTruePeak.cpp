#include "FftTruePeak.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace lathewise::test
{
/** Zero-padded FFT interpolation of the whole signal, taken as one period: the
    band-limited signal sampled `factor` times per input sample. */
std::vector<double> fftUpsample (const std::vector<double>& x, int factor)
{
    const int n = static_cast<int> (x.size());
    const int bins = n / 2 + 1;
    std::vector<std::complex<double>> spectrum (static_cast<size_t> (factor * n / 2 + 1));
    std::vector<double> input (x);
    auto* forward =
        fftw_plan_dft_r2c_1d (n, input.data(), reinterpret_cast<fftw_complex*> (spectrum.data()), FFTW_ESTIMATE);
    fftw_execute (forward);
    fftw_destroy_plan (forward);
    // The Nyquist bin of an even length belongs half to each side of the wider spectrum.
    spectrum[static_cast<size_t> (bins - 1)] *= 0.5;
    std::vector<double> upsampled (static_cast<size_t> (factor * n));
    auto* inverse = fftw_plan_dft_c2r_1d (factor * n, reinterpret_cast<fftw_complex*> (spectrum.data()),
                                          upsampled.data(), FFTW_ESTIMATE);
    fftw_execute (inverse);
    fftw_destroy_plan (inverse);
    for (double& v : upsampled)
        v /= n;
    return upsampled;
}

double fftTruePeakDb (const juce::AudioBuffer<float>& buffer, int factor)
{
    double peak = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* samples = buffer.getReadPointer (ch);
        const std::vector<double> x (samples, samples + buffer.getNumSamples());
        for (double v : fftUpsample (x, factor))
            peak = std::max (peak, std::abs (v));
    }
    return peak > 0.0 ? 20.0 * std::log10 (peak) : -100.0;
}
std::vector<double> fftHopTruePeaksDb (const juce::AudioBuffer<float>& buffer, int hopFrames, int factor, int margin)
{
    const int frames = buffer.getNumSamples();
    std::vector<double> peaks;
    for (int start = 0; start < frames; start += hopFrames)
    {
        const int end = std::min (frames, start + hopFrames);
        // The stretch around the hop, silence before and after the signal:
        // the transform's wrap-around falls where nothing is measured.
        const int from = start - margin, to = end + margin;
        double peak = 0.0;
        for (int ch = 0; ch < std::min (buffer.getNumChannels(), 2); ++ch)
        {
            const float* samples = buffer.getReadPointer (ch);
            std::vector<double> stretch (static_cast<size_t> (to - from), 0.0);
            for (int i = std::max (from, 0); i < std::min (to, frames); ++i)
                stretch[static_cast<size_t> (i - from)] = samples[i];
            const auto upsampled = fftUpsample (stretch, factor);
            for (auto k = static_cast<size_t> (margin * factor); k < static_cast<size_t> ((end - from) * factor); ++k)
                peak = std::max (peak, std::abs (upsampled[k]));
        }
        peaks.push_back (peak > 0.0 ? 20.0 * std::log10 (peak) : -100.0);
    }
    return peaks;
}
} // namespace lathewise::test
