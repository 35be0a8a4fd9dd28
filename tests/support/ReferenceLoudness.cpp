#include "ReferenceLoudness.h"

#include <ebur128.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace lathewise::test
{
namespace
{
using State = std::unique_ptr<ebur128_state, void (*) (ebur128_state*)>;
constexpr unsigned kChannels = 2;

State newState (double sampleRate, int mode)
{
    State state (ebur128_init (kChannels, static_cast<unsigned long> (sampleRate), mode),
                 [] (ebur128_state* s) { ebur128_destroy (&s); });
    if (state == nullptr)
        throw std::runtime_error ("libebur128 could not be initialised");
    return state;
}

/** Frames from .. to - 1 of the first two channels of buffer fed to state. */
void feed (ebur128_state* state, const juce::AudioBuffer<float>& buffer, int from, int to)
{
    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getReadPointer (std::min (buffer.getNumChannels(), 2) - 1);
    constexpr int kChunk = 8192;
    std::vector<float> interleaved (static_cast<size_t> (kChunk) * kChannels);
    for (int start = from; start < to; start += kChunk)
    {
        const int count = std::min (kChunk, to - start);
        for (int i = 0; i < count; ++i)
        {
            interleaved[2 * static_cast<size_t> (i)] = left[start + i];
            interleaved[2 * static_cast<size_t> (i) + 1] = right[start + i];
        }
        ebur128_add_frames_float (state, interleaved.data(), static_cast<size_t> (count));
    }
}

/** The first two channels of buffer fed to a libebur128 state of mode. */
State measuredState (const juce::AudioBuffer<float>& buffer, double sampleRate, int mode)
{
    auto state = newState (sampleRate, mode);
    feed (state.get(), buffer, 0, buffer.getNumSamples());
    return state;
}
} // namespace

double programmeLoudnessWithLibebur128 (const std::vector<Programme>& tracks)
{
    std::vector<State> states;
    std::vector<ebur128_state*> pointers;
    for (const auto& track : tracks)
    {
        states.push_back (measuredState (*track.audio, track.sampleRate, EBUR128_MODE_I));
        pointers.push_back (states.back().get());
    }
    double lufs = 0.0;
    if (ebur128_loudness_global_multiple (pointers.data(), pointers.size(), &lufs) != EBUR128_SUCCESS)
        throw std::runtime_error ("libebur128 could not read the programme");
    return lufs;
}

std::vector<double> shortTermWithLibebur128 (const juce::AudioBuffer<float>& buffer, double sampleRate, int hopFrames)
{
    auto state = newState (sampleRate, EBUR128_MODE_S);
    std::vector<double> readings;
    for (int at = 0; at < buffer.getNumSamples();)
    {
        const int next = std::min (at + hopFrames, buffer.getNumSamples());
        feed (state.get(), buffer, at, next);
        double lufs = 0.0;
        if (ebur128_loudness_shortterm (state.get(), &lufs) != EBUR128_SUCCESS)
            throw std::runtime_error ("libebur128 could not read the short-term loudness");
        readings.push_back (lufs);
        at = next;
    }
    return readings;
}

ReferenceLoudness measureWithLibebur128 (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    const int mode = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK;
    const auto state = measuredState (buffer, sampleRate, mode);

    ReferenceLoudness r;
    ebur128_loudness_global (state.get(), &r.integratedLufs);
    ebur128_loudness_range (state.get(), &r.loudnessRangeLu);
    for (unsigned ch = 0; ch < kChannels; ++ch)
    {
        double sample = 0.0, truePeak = 0.0;
        ebur128_sample_peak (state.get(), ch, &sample);
        ebur128_true_peak (state.get(), ch, &truePeak);
        r.samplePeak = std::max (r.samplePeak, sample);
        r.truePeak = std::max (r.truePeak, truePeak);
    }
    return r;
}
} // namespace lathewise::test
