#pragma once

#include "core/ProgressAndCancel.h"
#include "metering/LoudnessAnalyzer.h"
#include "render/ExportFormat.h"

#include <juce_core/juce_core.h>

#include <atomic>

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
                        LoudnessAnalyzer::Result& measured, juce::String& error, const ProgressFunction& progress,
                        const CancelFunction& cancel);

    /** Process-wide switch (for comparisons): a FLAC, MP3 or M4A is decoded
        block by block as it is measured (the default), holding a few blocks
        whatever its length, or else whole before it is measured, as a
        source is loaded. The messages and figures are the same either way. */
    static void setSequentialDecode (bool sequential) noexcept { sequentialDecodes().store (sequential); }
    static bool isSequentialDecode() noexcept { return sequentialDecodes().load(); }

private:
    static std::atomic<bool>& sequentialDecodes() noexcept
    {
        static std::atomic<bool> sequential{true};
        return sequential;
    }
};
} // namespace lathewise
