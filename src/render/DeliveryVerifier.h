#pragma once

#include "metering/LoudnessAnalyzer.h"
#include "render/BlockRenderer.h"
#include "render/ExportFormat.h"

#include <juce_core/juce_core.h>

namespace lathewise
{
/** Nothing is delivered unchecked: decodes a written master completely, checks
    its container, shape, length and samples, and measures what a listener will
    get. */
class DeliveryVerifier
{
public:
    static constexpr const char* kCancelledMessage = "Export canceled. No partial files were kept.";

    /** Decodes a delivered file completely, checks it and measures it.
        sampleRate and expectedFrames are what the pipeline meant to deliver. On
        false, error holds the reason and measured the floors. */
    static bool verify (const juce::File& file, ExportFormat::Kind kind, double sampleRate, long long expectedFrames,
                        LoudnessAnalyzer::Result& measured, juce::String& error,
                        const BlockRenderer::ProgressFunction& progress, const BlockRenderer::CancelFunction& cancel);
};
} // namespace lathewise
