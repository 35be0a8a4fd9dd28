#pragma once

#include "core/ProgressAndCancel.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace lathewise
{
/** The block every render works in, frames. */
inline constexpr int kRenderBlockFrames = 2048;

/** Receives frames startSample .. startSample + numSamples - 1 of both
    channels of a rendered block, time-aligned with the source; returning
    false aborts the render. */
using BlockSink = std::function<bool (const juce::AudioBuffer<float>& block, int startSample, int numSamples)>;
} // namespace lathewise
