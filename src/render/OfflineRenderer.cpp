/*
 * Forwards each offline operation to the component that does the work and passes its result
 * straight back. The overloads taking an audio manager first check that a song is loaded, then
 * hand its buffer and rate to the buffer overloads. The one object created here is the cache used
 * during loudness matching.
 */
#include "OfflineRenderer.h"

#include "audio/AudioFileManager.h"
#include "render/DeliveryVerifier.h"
#include "render/ExportPipeline.h"
#include "render/ExportReport.h"

namespace lathewise
{
bool OfflineRenderer::render (const AudioFileManager& audio, ParameterState settings, const Options& options,
                              juce::String& error, ProgressFunction progress, CancelFunction cancel,
                              ExportOutcome* delivered)
{
    if (! audio.hasAudio())
    {
        error = ExportPipeline::kNoMusicMessage;
        return false;
    }
    // The settings and callbacks are this call's own copies, so they can be moved on; the caller's
    // settings stay as they were.
    return render (audio.getBuffer(), audio.getSampleRate(), audio.getDisplayName(), std::move (settings), options,
                   error, std::move (progress), std::move (cancel), delivered);
}

bool OfflineRenderer::render (const juce::AudioBuffer<float>& source, double sourceRate, const juce::String& sourceName,
                              ParameterState settings, const Options& options, juce::String& error,
                              ProgressFunction progress, CancelFunction cancel, ExportOutcome* delivered)
{
    return ExportPipeline::run (source, sourceRate, sourceName, std::move (settings), options, error, progress, cancel,
                                true, delivered);
}

bool OfflineRenderer::verifyDelivery (const juce::File& file, ExportFormat::Kind kind, double sampleRate,
                                      long long expectedFrames, LoudnessAnalyzer::Result& measured, juce::String& error,
                                      ProgressFunction progress, CancelFunction cancel)
{
    return DeliveryVerifier::verify (file, kind, sampleRate, expectedFrames, measured, error, progress, cancel);
}

juce::File OfflineRenderer::reportFileFor (const juce::File& audioFile)
{
    return ExportReport::fileFor (audioFile);
}

bool OfflineRenderer::renderToBuffer (const juce::AudioBuffer<float>& source, double sampleRate,
                                      const ParameterState& settings, juce::AudioBuffer<float>& output,
                                      RenderStats& stats, ProgressFunction progress, CancelFunction cancel)
{
    return BlockRenderer::renderToBuffer (source, sampleRate, settings, output, stats, progress, cancel);
}

bool OfflineRenderer::resolveLoudness (const AudioFileManager& audio, ParameterState& settings, juce::String& error,
                                       CancelFunction cancel)
{
    if (! audio.hasAudio())
    {
        error = kNoMusicForLoudnessMessage;
        return false;
    }
    // Settings go on by reference, so the gain found lands in the caller's state. A failure or
    // cancel during a verification pass returns false with that gain already changed.
    return resolveLoudness (audio.getBuffer(), audio.getSampleRate(), settings, error, std::move (cancel));
}

bool OfflineRenderer::resolveLoudness (const juce::AudioBuffer<float>& source, double sampleRate,
                                       ParameterState& settings, juce::String& error, CancelFunction cancel)
{
    // Shared by the measuring pass and the verification passes of this one matching, and gone when
    // it returns.
    PreGainCache cache;
    // True does not promise the target was reached, and without an outcome the stop reason is not
    // reported. With target -8, measured -20 LUFS, true peak -3 and ceiling -1, the headroom is 5
    // dB, so the gain starts at 5 instead of 12 and the call can still succeed.
    return LoudnessMatcher::resolve (source, sampleRate, settings, error, cancel, {}, &cache);
}
} // namespace lathewise
