/*
 * Measures the loaded song while reporting progress, then emits a single result event with the
 * figures, the settings and a message. In smart mode the measurement also feeds the advisor, whose
 * changed settings go out in the same event. Cancellation is checked between measuring and
 * advising, and ends the run with an exception instead of a result.
 */
#include "AnalyzeCommand.h"

#include "Cancellation.h"
#include "EventLine.h"
#include "PhaseProgress.h"
#include "RequestFailure.h"
#include "core/EngineVersion.h"
#include "settings/MasteringAdvisor.h"

namespace lathewise
{
namespace
{
constexpr const char* kCancelledMessage = "Cancelled. Your settings are unchanged.";
constexpr const char* kMeasuredMessage =
    "Source measured. Choose a style, or let Derar Uzaviv suggest a gentle starting point.";
constexpr const char* kListeningMessage = "Listening to the full song";
constexpr double kListeningFraction = 0.15;
/** The measurement's lines rise from kListeningFraction to here, one at
    least every kListeningStep of the song. */
constexpr double kListeningEnd = 0.96;
constexpr double kListeningStep = 0.025;
/** And at most this far apart (s) while it moves. */
constexpr double kListeningQuietSec = 0.25;
} // namespace

juce::var AnalyzeCommand::analysis (const LoudnessAnalyzer::Result& result, int sourceChannels)
{
    return object ({{"lufs", static_cast<double> (result.lufs)},
                    {"truePeak", static_cast<double> (result.truePeak)},
                    {"samplePeak", static_cast<double> (result.samplePeak)},
                    {"sourceChannels", sourceChannels}});
}

double AnalyzeCommand::durationOf (const AudioFileManager& audio)
{
    // Written as a negated comparison so that a NaN rate also gives 0. For example, 441000 frames
    // at 44100 Hz last 10 s.
    if (! audio.hasAudio() || ! (audio.getSampleRate() > 0.0))
        return 0.0;
    return static_cast<double> (audio.getNumFrames()) / audio.getSampleRate();
}

void AnalyzeCommand::run (RequestContext& context, bool smart)
{
    emitProgress (kListeningMessage, kListeningFraction);

    const auto& audio = context.audio;
    PhaseProgress listening (kListeningMessage, kListeningFraction, kListeningEnd, kListeningStep, kListeningQuietSec);
    const auto result =
        LoudnessAnalyzer::analyze (audio.getBuffer(), audio.getSampleRate(), &cancelled,
                                   StreamingMeterProcessor::kIntegrated | StreamingMeterProcessor::kTruePeak,
                                   [&listening] (float share) { listening (share); });
    // The analyser returns normally even when the flag stopped it early, so its result may be used
    // only after this check. Throwing before the advisor runs also keeps the promise in the
    // message that the settings are unchanged.
    if (cancelled.load())
        throw RequestFailure (kCancelledMessage);

    juce::String message = kMeasuredMessage;
    // This must happen before the event is built, because "parameters" is read from
    // context.settings, which the advisor rewrites.
    if (smart)
        message = MasteringAdvisor::explanation (MasteringAdvisor::applyEasyFix (context.settings, result));

    // "channels" counts the buffer's channels, while "sourceChannels" inside the analysis counts
    // the file's: a mono file that was doubled on loading reports 2 and 1.
    emit (object ({{"event", "result"},
                   {"analysis", analysis (result, audio.getSourceChannels())},
                   {"parameters", context.settings.toVar()},
                   {"message", message},
                   {"duration", durationOf (audio)},
                   {"sampleRate", audio.getSampleRate()},
                   {"channels", audio.hasAudio() ? audio.getBuffer().getNumChannels() : 0},
                   {"version", EngineVersion::text()}}));
}
} // namespace lathewise
