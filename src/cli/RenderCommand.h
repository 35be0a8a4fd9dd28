#pragma once

#include "DeliveryRequest.h"
#include "RequestContext.h"
#include "render/OfflineRenderer.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace lathewise
{
/** "render": delivers the verified master (WAV, FLAC, MP3 or M4A, chosen by
    the destination's extension, at the requested quality and sample rate), or
    several forms of it from one run of the chain, each with its report, and
    one JSON result file, then answers with the result line. */
class RenderCommand
{
public:
    /** A destination that exists, would be written twice or cannot be made. */
    static constexpr const char* kDestinationMessage =
        "Use a new WAV destination; existing music is never overwritten.";

    /** With a reference track, the song and the reference are measured on
        the host's bar from here, and the render starts at kRenderFromWithReference. */
    static constexpr double kReferenceListeningFrom = 0.06;
    static constexpr double kRenderFromWithReference = 0.10;
    /** The host's fractions for the renderer's 0 (without a reference) and 1. */
    static constexpr double kRenderFrom = 0.04;
    static constexpr double kRenderTo = 0.96;

    static void run (RequestContext& context);

    /** The members a render adds to a request, checked before any audio is
        read: the output's extension (which picks the delivery, whose encoder
        must be present), "quality" and "sampleRate", or the list of
        "deliveries" that each carry them. Throws RequestFailure. */
    static void checkRequest (const juce::var& request);

    /** Whether every delivery request asks for, of a source read by source,
        stays within the one length limit of every kind; checked on the
        source's reader before its audio is read. False with the message and
        a detail saying why. */
    static bool checkLength (const juce::var& request, const juce::AudioFormatReader& source, juce::String& error,
                             juce::String& detail);

    /** What a delivery of a song with metadata asks of the renderer. */
    static ExportOptions deliveryOptions (const DeliveryRequest::Delivery& delivery, const TrackMetadata& metadata,
                                          const juce::String& presetName);

    /** The result line and file of a render with settings of deliveries (a
        "deliveries" list when isList), from each delivery's verification. */
    static juce::var resultOf (const ParameterState& settings, const std::vector<DeliveryRequest::Delivery>& deliveries,
                               bool isList, const std::vector<ExportOutcome>& verified);

    /** The files a render of request writes: each delivery and its report,
        then the result file. */
    static juce::Array<juce::File> filesWritten (const juce::var& request);

    /** Turns the renderer's 0..1 into the host's 0.04..0.96 progress events,
        at most one per 0.005 of progress, the final 1.0 always. */
    class ProgressRelay
    {
    public:
        /** matchingEndAt and renderEndAt: where the renderer's matching and
            rendering end on its 0..1 (verification follows). */
        explicit ProgressRelay (bool matchingLoudness, float matchingEndAt = kMatchingEnd,
                                float renderEndAt = kRenderEnd, double fromFraction = kRenderFrom)
            : matching (matchingLoudness), matchingEnd (matchingEndAt), renderEnd (renderEndAt), from (fromFraction)
        {
        }
        void operator() (float fraction);

    private:
        static constexpr float kMatchingEnd = OfflineRenderer::kMatchingProgressEnd;
        static constexpr float kRenderEnd = OfflineRenderer::kRenderProgressEnd;
        bool matching;
        float matchingEnd, renderEnd;
        double from;
        float last = -1.0f;
    };
};
} // namespace lathewise
