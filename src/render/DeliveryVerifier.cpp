// Delivery verification: the written master is read back with the same
// readers a listener's player would use, never trusted from the render.
#include "DeliveryVerifier.h"

#include "audio/AudioFileManager.h"
#include "io/WavContainer.h"
#include "metering/PreciseTruePeakMeter.h"
#include "metering/StreamingMeterProcessor.h"

#include <cmath>
#include <memory>

namespace lathewise
{
namespace
{
constexpr const char* kMissingDeliveryMessage = "The completed master is missing or has an invalid audio format.";
constexpr const char* kTruncatedWavMessage = "The completed WAV is truncated or has an invalid data chunk.";
constexpr const char* kUndecodableMessage = "The completed master could not be decoded for verification.";
constexpr const char* kUnexpectedShapeMessage =
    "The completed master has unexpected channels, sample rate, or duration.";
constexpr const char* kIncompleteDecodeMessage = "The completed master could not be decoded completely.";
constexpr const char* kInvalidSamplesMessage = "The completed master contains invalid audio samples.";
constexpr const char* kUnexpectedDurationMessage = "The completed master has an unexpected duration.";

/** The meter generation every verification measures under. */
constexpr unsigned long long kMeterGeneration = 1;
constexpr int kVerifyBlockFrames = 2048;
constexpr int kVerifyFlushFrames = 64;
constexpr double kRateToleranceHz = 0.5;
} // namespace

bool DeliveryVerifier::verify (const juce::File& file, ExportFormat::Kind kind, double sampleRate,
                               long long expectedFrames, LoudnessAnalyzer::Result& measured, juce::String& error,
                               const BlockRenderer::ProgressFunction& progress,
                               const BlockRenderer::CancelFunction& cancel)
{
    error.clear();
    measured = {};
    auto fail = [&error] (const char* message)
    {
        error = message;
        return false;
    };

    if (! std::isfinite (sampleRate) || ! (sampleRate > 0.0) || expectedFrames < 1 || ! file.existsAsFile())
        return fail (kMissingDeliveryMessage);

    // Every kind is delivered gapless (the MP3's LAME header, the M4A's edit
    // list state delay and padding), so the decoded length is exact.
    const long long tolerance = 0;
    if (kind == ExportFormat::Kind::Wav && ! WavContainer::hasCompleteDataChunk (file))
        return fail (kTruncatedWavMessage);

    auto meter = std::make_unique<StreamingMeterProcessor>();
    // The ceiling is checked on the ideal band-limited peak, which any
    // independent meter agrees with; the streaming meter's 4x reading is not.
    PreciseTruePeakMeter peakMeter;
    peakMeter.prepare (2);
    meter->prepare (sampleRate);
    juce::AudioFormatManager formats;
    AudioFileManager::registerBasicFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return fail (kUndecodableMessage);

    const auto length = static_cast<long long> (reader->lengthInSamples);
    if (reader->numChannels != 2 || ! std::isfinite (reader->sampleRate)
        || std::abs (reader->sampleRate - sampleRate) > kRateToleranceHz || length < 1
        || std::abs (length - expectedFrames) > tolerance)
        return fail (kUnexpectedShapeMessage);

    juce::AudioBuffer<float> block (2, kVerifyBlockFrames);
    long long decoded = 0;
    while (decoded < length)
    {
        const auto count = static_cast<int> (std::min<long long> (kVerifyBlockFrames, length - decoded));
        if (! reader->read (&block, 0, count, decoded, true, true))
            return fail (kIncompleteDecodeMessage);
        if (cancel && cancel())
            return fail (kCancelledMessage);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto* samples = block.getReadPointer (ch);
            for (int i = 0; i < count; ++i)
                if (! std::isfinite (samples[i]))
                    return fail (kInvalidSamplesMessage);
        }
        decoded += count;
        if (decoded > expectedFrames + tolerance)
            return fail (kUnexpectedDurationMessage);
        meter->process (block.getReadPointer (0), block.getReadPointer (1), count, kMeterGeneration);
        peakMeter.process (juce::AudioBuffer<float> (block.getArrayOfWritePointers(), 2, count));
        if (progress)
            progress (static_cast<float> (
                juce::jmin (1.0, static_cast<double> (decoded) / static_cast<double> (expectedFrames))));
    }
    if (decoded < 1 || std::abs (decoded - expectedFrames) > tolerance)
        return fail (kUnexpectedDurationMessage);

    // Silence pushes the last samples through the true-peak interpolator's history.
    block.clear();
    meter->process (block.getReadPointer (0), block.getReadPointer (1), kVerifyFlushFrames, kMeterGeneration);
    measured = LoudnessAnalyzer::resultOf (meter->snapshot (0.0f, false));
    peakMeter.flush();
    measured.truePeak = static_cast<float> (peakMeter.getMaxTruePeakDb());
    return true;
}
} // namespace lathewise
