#pragma once

#include "core/LinearRamp.h"
#include "dsp/DcBlocker.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace lathewise
{
/** Removes a source's DC offset at the head of the chain, before the
    nonlinear stages and the gains could shift or raise it: two first-order DC
    blockers in series, each with its corner at 2 Hz, make a second-order
    high-pass 3 dB down at 3.1 Hz and 0.09 dB down at 20 Hz. Two sections
    rather than one because a second-order high-pass answers the offset at the
    song's start with a transient of no net area: it leaves no mean behind,
    where one section's 80 ms decay would. While disabled the audio passes
    untouched, sample for sample. The first setEnabled after prepare takes
    effect at once; later changes crossfade between the untouched and the
    filtered audio, so the offset never returns as a step. */
class DcOffsetFilter
{
public:
    static constexpr double kCornerHz = 2.0; // of each section
    static constexpr int kSections = 2;
    static constexpr double kCrossfadeSec = 0.05;
    static constexpr int kMaxChannels = 2;
    /** Filter memory below this is cleared after each block, before it would
        decay into denormal numbers during silence. */
    static constexpr float kFlushLevel = 1.0e-20f;

    void prepare (double sampleRate);

    /** Clears the filter memory; the enable switch and its crossfade stay. */
    void reset();

    void setEnabled (bool shouldBeEnabled);

    /** In place, on at most two channels. */
    void process (juce::AudioBuffer<float>& buffer);

private:
    using Sections = std::array<DcBlocker, kSections>;
    std::array<Sections, kMaxChannels> blockers{};

    static float filter (Sections& sections, float x) noexcept
    {
        for (auto& section : sections)
            x = section.process (x);
        return x;
    }
    LinearRamp mix; // 0: untouched, 1: filtered
    bool configured = false;

    bool atRest() const noexcept;
    void flushTinyMemory() noexcept;
};
} // namespace lathewise
