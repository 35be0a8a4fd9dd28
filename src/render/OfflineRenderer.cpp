#include "OfflineRenderer.h"

#include "audio/AudioFileManager.h"
#include "dsp/MasteringProcessor.h"
#include "dsp/PhaseCoherentMultiband.h"
#include "metering/StreamingMeterProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace lathewise
{
namespace
{
/** The meter generation every render measures under. */
constexpr unsigned long long kMeterGeneration = 1;
/** Progress share of each loudness-matching pass: the measuring pass and three verifications. */
constexpr float kLoudnessPassShare = 0.25f;
} // namespace

bool OfflineRenderer::processMasterBlocks (const juce::AudioBuffer<float>& source, double sampleRate,
                                           const ParameterState& settings, RenderStats& stats, const BlockSink& sink,
                                           const ProgressFunction& progress, const CancelFunction& cancel)
{
    const int sourceLength = source.getNumSamples ();
    const int sourceChannels = source.getNumChannels ();
    if (sourceLength < 1 || sourceChannels < 1 || !(sampleRate > 0.0))
        return false;
    if (cancel && cancel ())
        return false;

    // The chain and the meter are large; they live on the heap for this call only.
    auto processor = std::make_unique<MasteringProcessor> ();
    processor->prepare (sampleRate, kBlockFrames);
    processor->setParameters (settings);

    auto meter = std::make_unique<StreamingMeterProcessor> ();
    meter->prepare (sampleRate);

    // The chain delays its output by the multiband's linear-phase crossovers
    // plus the limiter's look-ahead; that many leading frames are dropped and
    // as many frames of tail are rendered past the source's end.
    const int64_t latency = static_cast<int64_t> (processor->getTruePeakLimiter ().lookAheadSamples) +
                            PhaseCoherentMultiband::kLatencySamples;
    const auto songLength = static_cast<int64_t> (sourceLength);
    const int64_t total = songLength + latency;
    const int rightChannel = std::min (sourceChannels, 2) - 1; // a mono source feeds both sides

    juce::AudioBuffer<float> work (2, kBlockFrames);
    int64_t delivered = 0;

    for (int64_t offset = 0; offset < total; offset += kBlockFrames)
    {
        if (cancel && cancel ())
            return false;

        const auto blockLength = static_cast<int> (std::min<int64_t> (kBlockFrames, total - offset));
        work.setSize (2, blockLength, false, false, true);
        work.clear ();
        if (offset < songLength)
        {
            const auto count = static_cast<int> (std::min<int64_t> (songLength - offset, blockLength));
            const auto start = static_cast<int> (offset);
            work.copyFrom (0, 0, source, 0, start, count);
            work.copyFrom (1, 0, source, rightChannel, start, count);
        }

        processor->process (work, offset, songLength);

        const int64_t skip = std::max<int64_t> (0, latency - offset);
        const int64_t count = std::min<int64_t> (songLength + latency - offset - skip, blockLength - skip);
        if (count >= 1)
        {
            const auto first = static_cast<int> (skip);
            const auto frames = static_cast<int> (count);
            meter->process (work.getReadPointer (0, first), work.getReadPointer (1, first), frames, kMeterGeneration);
            if (sink && !sink (work, first, frames))
                return false;
            delivered += count;
        }

        if (progress)
            progress (static_cast<float> (std::min (total, offset + blockLength)) / static_cast<float> (total));
    }

    if (delivered != songLength)
        return false;

    const auto snapshot = meter->snapshot (0.0f, false);
    stats.measured.lufs = snapshot.integratedValid ? snapshot.integratedLufs : LoudnessAnalyzer::kNoLoudnessLufs;
    stats.measured.truePeak = std::max (snapshot.truePeakDb[0], snapshot.truePeakDb[1]);
    stats.measured.samplePeak = std::max (snapshot.samplePeakDb[0], snapshot.samplePeakDb[1]);
    stats.maxGainReductionDb = processor->getTruePeakLimiter ().maxGainReductionDb;
    return true;
}

bool OfflineRenderer::renderToBuffer (const juce::AudioBuffer<float>& source, double sampleRate,
                                      const ParameterState& settings, juce::AudioBuffer<float>& output,
                                      RenderStats& stats, ProgressFunction progress, CancelFunction cancel)
{
    const int length = source.getNumSamples ();
    output.setSize (2, length);
    output.clear ();

    int writePosition = 0;
    const BlockSink sink =
        [&output, &writePosition, length] (const juce::AudioBuffer<float>& block, int start, int count)
    {
        if (count > length - writePosition)
            return false;
        output.copyFrom (0, writePosition, block, 0, start, count);
        output.copyFrom (1, writePosition, block, 1, start, count);
        writePosition += count;
        return true;
    };

    if (processMasterBlocks (source, sampleRate, settings, stats, sink, progress, cancel) && writePosition == length)
        return true;

    if (output.getNumChannels () > 0 || output.getNumSamples () > 0)
        output.setSize (0, 0);
    return false;
}

bool OfflineRenderer::resolveLoudnessInternal (const juce::AudioBuffer<float>& source, double sampleRate,
                                               ParameterState& settings, juce::String& error,
                                               const CancelFunction& cancel, ProgressFunction progress)
{
    const auto cancelled = [&cancel] { return cancel && cancel (); };

    if (cancelled ())
    {
        error = kLoudnessCancelledMessage;
        return false;
    }
    if (!(sampleRate > 0.0) || source.getNumSamples () < 1 || source.getNumChannels () < 1)
    {
        error = kNoAudioForLoudnessMessage;
        return false;
    }
    if (!settings.normalizeActive)
    {
        if (progress)
            progress (1.0f);
        return true;
    }

    // Pass p fills the quarter p of the matching's progress.
    const auto passProgress = [&progress] (int pass) -> ProgressFunction
    {
        if (!progress)
            return {};
        return [&progress, pass] (float x) { progress ((x + static_cast<float> (pass)) * kLoudnessPassShare); };
    };

    // Measuring pass: the master without any loudness-match gain. With the
    // true-peak target off the limiter holds its 0 dBTP emergency ceiling, so
    // the measured true peak is the unnormalised master's.
    ParameterState unnormalised = settings;
    unnormalised.normalizeActive = false;
    unnormalised.normalizeGainDb = 0.0f;
    unnormalised.useTruePeak = false;
    RenderStats measuring;
    if (!processMasterBlocks (source, sampleRate, unnormalised, measuring, {}, passProgress (0), cancel))
    {
        error = cancelled () ? kLoudnessCancelledMessage : kLoudnessAnalysisFailedMessage;
        return false;
    }

    const float unnormalisedTruePeak = measuring.measured.truePeak;
    const float unnormalisedLufs = measuring.measured.lufs;
    const float headroom = settings.useTruePeak
                               ? (settings.ceilingDb + kLoudnessHeadroomAboveCeilingDb) - unnormalisedTruePeak
                               : kHeadroomWithoutTruePeakDb;
    const float wanted = settings.targetLufs - unnormalisedLufs;
    const float first = (std::isnan (headroom) || std::isnan (wanted)) ? wanted : std::min (headroom, wanted);
    settings.normalizeGainDb = std::clamp (first, -kMaxNormalizeGainDb, kMaxNormalizeGainDb);

    const float bound = headroom + kHeadroomSlackDb;
    for (int pass = 1; pass <= kLoudnessVerificationPasses; ++pass)
    {
        RenderStats verifying;
        if (!processMasterBlocks (source, sampleRate, settings, verifying, {}, passProgress (pass), cancel))
        {
            error = cancelled () ? kLoudnessCancelledMessage : kLoudnessVerificationFailedMessage;
            return false;
        }
        const float missing = settings.targetLufs - verifying.measured.lufs;
        if (std::abs (missing) <= kLoudnessToleranceLu)
            break;
        const float candidate = missing + settings.normalizeGainDb;
        if (candidate > bound)
            break;
        settings.normalizeGainDb = std::clamp (candidate, -kMaxNormalizeGainDb, kMaxNormalizeGainDb);
    }

    if (progress)
        progress (1.0f);
    return true;
}

bool OfflineRenderer::resolveLoudness (const AudioFileManager& audio, ParameterState& settings, juce::String& error,
                                       CancelFunction cancel)
{
    if (!audio.hasAudio ())
    {
        error = kNoMusicForLoudnessMessage;
        return false;
    }
    return resolveLoudnessInternal (audio.getBuffer (), audio.getSampleRate (), settings, error, cancel, {});
}

bool OfflineRenderer::resolveLoudness (const juce::AudioBuffer<float>& source, double sampleRate,
                                       ParameterState& settings, juce::String& error, CancelFunction cancel)
{
    return resolveLoudnessInternal (source, sampleRate, settings, error, cancel, {});
}
} // namespace lathewise
