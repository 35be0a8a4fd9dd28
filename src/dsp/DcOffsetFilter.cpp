#include "DcOffsetFilter.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
void DcOffsetFilter::prepare (double sampleRate)
{
    // At 44.1 kHz the 2 Hz corner gives exp(-2 pi x 2 / 44100), about 0.99972.
    const float pole = DcBlocker::poleFor (kCornerHz, sampleRate);
    for (auto& sections : blockers)
        for (auto& section : sections)
            section.pole = pole;
    mix.setLengthFromTime (sampleRate, kCrossfadeSec);
    mix.setCurrentAndTarget (0.0f);
    configured = false;
    reset();
}

void DcOffsetFilter::reset()
{
    for (auto& sections : blockers)
        for (auto& section : sections)
            section.reset();
}

void DcOffsetFilter::setEnabled (bool shouldBeEnabled)
{
    const float target = shouldBeEnabled ? 1.0f : 0.0f;
    if (configured)
        mix.setTarget (target);
    else
        mix.setCurrentAndTarget (target);
    configured = true;
}

bool DcOffsetFilter::atRest() const noexcept
{
    // The exact comparison relies on reset and flushTinyMemory writing true zeros.
    for (const auto& sections : blockers)
        for (const auto& section : sections)
            if (section.previousInput != 0.0f || section.previousOutput != 0.0f)
                return false;
    return true;
}

void DcOffsetFilter::flushTinyMemory() noexcept
{
    for (auto& sections : blockers)
        for (auto& section : sections)
        {
            if (std::abs (section.previousInput) < kFlushLevel)
                section.previousInput = 0.0f;
            if (std::abs (section.previousOutput) < kFlushLevel)
                section.previousOutput = 0.0f;
        }
}

void DcOffsetFilter::process (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    if (! mix.isSmoothing() && mix.getCurrentValue() == 0.0f)
    {
        reset(); // a later enable starts from rest, passing the offset and letting it decay
        return;
    }
    // Silence with the memory at rest stays silence, still marked as such.
    if (numSamples <= 0 || (buffer.hasBeenCleared() && atRest()))
    {
        mix.skip (numSamples);
        return;
    }

    const int channels = std::min (buffer.getNumChannels(), kMaxChannels);
    std::array<float*, kMaxChannels> samples{};
    for (int ch = 0; ch < channels; ++ch)
        samples[static_cast<size_t> (ch)] = buffer.getWritePointer (ch);

    if (! mix.isSmoothing() && channels == 2)
    {
        // Both channels in one loop, so that their recurrences overlap.
        auto left = blockers[0], right = blockers[1];
        for (int i = 0; i < numSamples; ++i)
        {
            samples[0][i] = filter (left, samples[0][i]);
            samples[1][i] = filter (right, samples[1][i]);
        }
        blockers[0] = left;
        blockers[1] = right;
    }
    else if (! mix.isSmoothing())
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            auto& sections = blockers[static_cast<size_t> (ch)];
            float* channel = samples[static_cast<size_t> (ch)];
            for (int i = 0; i < numSamples; ++i)
                channel[i] = filter (sections, channel[i]);
        }
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const float wet = mix.getNextValue();
            for (int ch = 0; ch < channels; ++ch)
            {
                float& x = samples[static_cast<size_t> (ch)][i];
                x += wet * (filter (blockers[static_cast<size_t> (ch)], x) - x);
            }
        }
    }
    flushTinyMemory();
}
} // namespace lathewise
