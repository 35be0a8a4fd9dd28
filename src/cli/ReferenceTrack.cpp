#include "ReferenceTrack.h"

#include "Cancellation.h"
#include "EventLine.h"
#include "RequestContext.h"
#include "RequestFailure.h"
#include "SourceLimits.h"
#include "core/BlockPipeline.h"
#include "metering/LoudnessAnalyzer.h"
#include "metering/ToneAnalyzer.h"
#include "settings/MasteringAdvisor.h"

namespace lathewise
{
namespace
{
/** Where the loudness readings end on the measurement's share; the two tones,
    read side by side, take the rest. */
constexpr double kLoudnessShare = 0.9;

/** The reference's name in a failure's detail. */
juce::String asReference (const juce::String& detail, const juce::File& file)
{
    return "reference track: " + (detail.isNotEmpty() ? detail : file.getFullPathName());
}

ProgressFunction stretch (const ProgressFunction& progress, double from, double to)
{
    return [&progress, from, to] (float share)
    {
        if (progress)
            progress (static_cast<float> (from + (to - from) * static_cast<double> (share)));
    };
}

juce::var widened (float value)
{
    return static_cast<double> (value);
}

juce::var curveVar (const ToneBands::Curve& curve)
{
    juce::Array<juce::var> bands;
    for (int b = 0; b < ToneBands::kCount; ++b)
        bands.add (object ({{"frequencyHz", widened (ToneBands::nominalHz (b))},
                            {"differenceDb", widened (curve[static_cast<size_t> (b)])}}));
    return bands;
}
} // namespace

bool ReferenceTrack::isNamed (const juce::var& request)
{
    const auto& reference = request["reference"];
    return ! reference.isVoid() && ! reference.isUndefined();
}

void ReferenceTrack::load (const juce::var& request, const ProgressFunction& progress, const char* cancelledMessage)
{
    file = RequestContext::pathFromText (RequestContext::textOf (request, "reference"));
    audio.setCancelFlag (&cancelled);
    audio.setProgressFunction (progress);
    juce::String error, detail;
    const bool loaded = audio.load (file, error, detail, SourceLimits::forFile (file));
    audio.setProgressFunction ({});
    if (! loaded && cancelled.load())
        throw RequestFailure (cancelledMessage);
    if (! loaded)
        throw RequestFailure (error, asReference (detail, file));

    const double seconds = audio.getNumFrames() / audio.getSampleRate();
    if (seconds < kMinSeconds)
        throw RequestFailure (kNotEnoughAudioMessage,
                              asReference (file.getFullPathName() + " is " + juce::String (seconds, 2)
                                               + " s long; at least " + juce::String (kMinSeconds, 0) + " s are needed",
                                           file));
}

ReferenceTrack::Measurement ReferenceTrack::measure (const AudioFileManager& song, const ProgressFunction& progress,
                                                     const char* cancelledMessage) const
{
    const auto& songBuffer = song.getBuffer();
    const auto& referenceBuffer = audio.getBuffer();
    const double songFrames = songBuffer.getNumSamples(), referenceFrames = referenceBuffer.getNumSamples();
    const double songShare = kLoudnessShare * songFrames / (songFrames + referenceFrames);
    const auto readings = StreamingMeterProcessor::kIntegrated | StreamingMeterProcessor::kTruePeak;
    const auto stop = [cancelledMessage]
    {
        if (cancelled.load())
            throw RequestFailure (cancelledMessage);
    };

    Measurement measured;
    measured.song = LoudnessAnalyzer::analyze (songBuffer, song.getSampleRate(), &cancelled, readings,
                                               stretch (progress, 0.0, songShare));
    stop();
    measured.reference =
        LoudnessAnalyzer::analyze (referenceBuffer, audio.getSampleRate(), &cancelled, readings,
                                   stretch (progress, songShare, kLoudnessShare), &measured.referenceRangeLu);
    stop();
    // Only this thread reports: the progress lines are written from it.
    BlockPipeline::runSideBySide (
        [&]
        {
            measured.referenceTone =
                ToneAnalyzer::analyze (referenceBuffer, audio.getSampleRate(), measured.reference.lufs, &cancelled);
        },
        [&]
        {
            measured.songTone = ToneAnalyzer::analyze (songBuffer, song.getSampleRate(), measured.song.lufs, &cancelled,
                                                       stretch (progress, kLoudnessShare, 1.0));
        });
    stop();

    if (! (measured.reference.lufs > MasteringAdvisor::kMeasurableLufs) || ! measured.referenceTone.measurable)
        throw RequestFailure (kNotEnoughAudioMessage,
                              asReference (file.getFullPathName() + " has no passage loud enough to measure", file));
    return measured;
}

juce::var ReferenceTrack::toVar (const Measurement& measured) const
{
    const bool songMeasured = measured.songTone.measurable;
    const auto curve = ToneProfile::curveBetween (measured.songTone, measured.referenceTone);
    const auto ifSong = [songMeasured] (const juce::var& value) { return songMeasured ? value : juce::var(); };
    return object ({{"input", file.getFullPathName()},
                    {"lufs", widened (measured.reference.lufs)},
                    {"truePeak", widened (measured.reference.truePeak)},
                    {"samplePeak", widened (measured.reference.samplePeak)},
                    {"loudnessRangeLu", widened (measured.referenceRangeLu)},
                    {"widthRatio", widened (measured.referenceTone.widthRatio)},
                    {"songWidthRatio", ifSong (widened (measured.songTone.widthRatio))},
                    {"loudnessDifferenceLu", ifSong (widened (measured.song.lufs - measured.reference.lufs))},
                    {"tonalDistanceDb", ifSong (widened (ToneProfile::distanceDb (curve)))},
                    {"tonalCurve", ifSong (curveVar (curve))}});
}

ReferenceMatch::Readings ReferenceTrack::readingsFor (const Measurement& measured, double songRate) const
{
    return {measured.song, measured.songTone, measured.reference, measured.referenceTone, songRate};
}
} // namespace lathewise
