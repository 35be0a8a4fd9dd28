#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace lathewise::test
{
/** Zero-padded FFT interpolation of the whole signal, taken as one period: the
    band-limited signal sampled `factor` times per input sample (FFTW; the
    engine's own interpolators play no part). */
std::vector<double> fftUpsample (const std::vector<double>& x, int factor);

/** The largest band-limited magnitude of every channel by factor-times FFT
    interpolation, in dB. At 32x the grid misses a crest at 0.95 of Nyquist by
    at most 0.01 dB, at 64x by 0.003 dB. */
double fftTruePeakDb (const juce::AudioBuffer<float>& buffer, int factor);
/** The largest band-limited magnitude of both channels in every hop of
    hopFrames frames (the last one ending with the buffer), in dB (-100 for
    none), each hop interpolated by FFT with `margin` frames of its
    surroundings on either side (silence beyond the buffer's ends), so that
    the edges of the stretch transformed lie far outside it. */
std::vector<double> fftHopTruePeaksDb (const juce::AudioBuffer<float>& buffer, int hopFrames, int factor,
                                       int margin = 4096);
} // namespace lathewise::test
