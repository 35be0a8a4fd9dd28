#include "AnalyzeCommand.h"

#include "Cancellation.h"
#include "EventLine.h"
#include "RequestFailure.h"
#include "core/EngineVersion.h"
#include "metering/MasteringAdvisor.h"

namespace lathewise
{
namespace
{
constexpr const char* kCancelledMessage = "Cancelled. Your settings are unchanged.";
constexpr const char* kMeasuredMessage =
    "Source measured. Choose a style, or let Derar Uzaviv suggest a gentle starting point.";
} // namespace

juce::var AnalyzeCommand::analysis (const LoudnessAnalyzer::Result& result)
{
    return object ({{"lufs", static_cast<double> (result.lufs)},
                    {"truePeak", static_cast<double> (result.truePeak)},
                    {"samplePeak", static_cast<double> (result.samplePeak)}});
}

double AnalyzeCommand::durationOf (const AudioFileManager& audio)
{
    if (! audio.hasAudio() || ! (audio.getSampleRate() > 0.0))
        return 0.0;
    return static_cast<double> (audio.getNumFrames()) / audio.getSampleRate();
}

void AnalyzeCommand::run (RequestContext& context, bool smart)
{
    emitProgress ("Listening to the full song", 0.15);

    const auto& audio = context.audio;
    const auto result = LoudnessAnalyzer::analyze (audio.getBuffer(), audio.getSampleRate(), &cancelled);
    if (cancelled.load())
        throw RequestFailure (kCancelledMessage);

    juce::String message = kMeasuredMessage;
    if (smart)
        message = MasteringAdvisor::explanation (MasteringAdvisor::applyEasyFix (context.settings, result));

    emit (object ({{"event", "result"},
                   {"analysis", analysis (result)},
                   {"parameters", context.settings.toVar()},
                   {"message", message},
                   {"duration", durationOf (audio)},
                   {"sampleRate", audio.getSampleRate()},
                   {"channels", audio.hasAudio() ? audio.getBuffer().getNumChannels() : 0},
                   {"version", EngineVersion::text()}}));
}
} // namespace lathewise
