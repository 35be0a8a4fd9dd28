#pragma once

#include "render/ExportFormat.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace lathewise
{
/** The deliveries a render request asks for: its "output" (with "quality" and
    "sampleRate") alone, as ever, or the entries of "deliveries", each with its
    own "output", "quality" and "sampleRate". Read and checked before any audio
    is read. */
class DeliveryRequest
{
public:
    static constexpr int kMaxDeliveries = 8;

    /** One file to deliver: the destination's extension picks the kind, whose
        encoder must be present; absent members keep the 24-bit (or first)
        quality and the source rate. */
    struct Delivery
    {
        juce::File output;
        ExportFormat::Kind kind = ExportFormat::Kind::Wav;
        int qualityIndex = 0;
        double sampleRate = 0.0;
    };

    /** Every delivery, in the request's order. Throws RequestFailure when the
        list or an entry is malformed, or when two deliveries would write the
        same file. */
    static std::vector<Delivery> read (const juce::var& request);

    /** Whether the request lists its deliveries under "deliveries". */
    static bool isList (const juce::var& request);

    /** The one JSON result file of a run: beside the first delivery, named after its stem. */
    static juce::File resultFileFor (const std::vector<Delivery>& deliveries);

    /** Every file a render writes: the output, its result file and its
        report (and its picture when the request asks for one), or for a list
        each delivery with its report (and picture), then the result file.
        Throws RequestFailure as read does. */
    static juce::Array<juce::File> filesWritten (const juce::var& request);
    /** The same for deliveries already read; list: whether they came as
        "deliveries"; picture: whether each has its picture. */
    static juce::Array<juce::File> filesWritten (const std::vector<Delivery>& deliveries, bool list,
                                                 bool picture = false);
};
} // namespace lathewise
