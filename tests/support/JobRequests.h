#pragma once

#include <juce_core/juce_core.h>

namespace lathewise::test
{
/** A request for the real binary: command, input and lock, and output when one is given. */
juce::var jobRequest (const juce::String& command, const juce::File& lock, const juce::File& input,
                      const juce::File& output = {});

/** A render with loudness matching on, so that the run passes through every phase. */
juce::var matchedRenderRequest (const juce::File& lock, const juce::File& input, const juce::File& output);

/** Nobody holds the job lock at lock any more (or it was never created). */
bool lockIsFree (const juce::File& lock);
} // namespace lathewise::test
