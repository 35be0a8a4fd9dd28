#pragma once

#include "io/PlacedFiles.h"
#include "render/ExportOptions.h"
#include "render/ExportOutcome.h"
#include "render/RenderBlocks.h"
#include "settings/ParameterState.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <vector>

namespace lathewise
{
/** One render, several deliveries: the chain's stages before the
    loudness-match gain run once for all of them, deliveries that hold the same
    ceiling share one loudness matching, and each delivery then gets its own
    conversion, dither, encoder, verification and true-peak corrections, two
    deliveries at a time. Every delivery is byte for byte the file a single
    export of it writes. Nothing is placed until every delivery is verified. */
class ReleaseExport
{
public:
    using ProgressFunction = lathewise::ProgressFunction;
    using CancelFunction = lathewise::CancelFunction;

    static constexpr int kMaxDeliveries = 8;
    /** Deliveries rendered and verified at the same time (one with the block
        pipeline single-threaded). */
    static constexpr int kDeliveriesAtOnce = 2;

    static constexpr const char* kDeliveryCountMessage = "Choose from 1 to 8 deliveries for one export.";
    static constexpr const char* kSameFileMessage =
        "Two deliveries would be written to the same file. Give each delivery its own file name.";

    /** Where the run's phases lie on its progress scale: the matchings (one
        per distinct ceiling, one after another; without loudness matching the
        one pass that records the chain's output before the gain) end at
        kMatchingProgressEnd; the deliveries then fill the scale up to
        kDeliveriesProgressEnd, each an equal share, of which its render takes
        kDeliveryRenderShare and its verification the rest; placing the files
        takes it to 1. */
    static constexpr float kMatchingProgressEnd = 0.4f;
    static constexpr float kDeliveriesProgressEnd = 0.99f;
    static constexpr float kDeliveryRenderShare = 0.75f;

    /** The point of the progress scale past which every one of deliveries
        deliveries is rendered: only verification (and any correction) is
        left. */
    static float renderProgressEndFor (int deliveries);

    /** Renders once and delivers every entry of deliveries (each ExportOptions
        with its own outputFile, format, qualityIndex, targetSampleRate,
        metadata, presetName; their placement member is ignored). Every
        delivery is verified before any is placed; then all audio and reports
        are placed through placement (the caller keeps or withdraws them). On
        false nothing is left behind, error holds the reason (a single
        export's message) and failedDelivery the index it concerns (-1 when
        none in particular, e.g. matching or a cancel). delivered gets one
        outcome per delivery, in order. progress is called from one thread at
        a time; cancel may be polled from two threads, never at once. */
    static bool run (const juce::AudioBuffer<float>& source, double sourceRate, const juce::String& sourceName,
                     const ParameterState& settings, const std::vector<ExportOptions>& deliveries,
                     PlacedFiles& placement, std::vector<ExportOutcome>& delivered, juce::String& error,
                     int& failedDelivery, const ProgressFunction& progress, const CancelFunction& cancel);

    /** Whether the deliveries can be made at all; failedDelivery names the one that cannot. */
    static bool checkDeliveries (const juce::AudioBuffer<float>& source, double sourceRate,
                                 const std::vector<ExportOptions>& deliveries, juce::String& error,
                                 int& failedDelivery);
};
} // namespace lathewise
