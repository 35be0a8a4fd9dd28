#include "AnalyzeCommand.h"

#include "Cancellation.h"
#include "EventLine.h"
#include "PhaseProgress.h"
#include "ReferenceTrack.h"
#include "RequestFailure.h"
#include "chain/ReferenceMatch.h"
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
constexpr const char* kListeningWithReferenceMessage = ReferenceTrack::kListeningMessage;
constexpr const char* kAfterMatchAdvice = ". Compare Before/After; export uses measured loudness matching.";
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
    if (! audio.hasAudio() || ! (audio.getSampleRate() > 0.0))
        return 0.0;
    return static_cast<double> (audio.getNumFrames()) / audio.getSampleRate();
}

namespace
{
/** What the match did, in the sentence a musician reads: the decision for
    the song, then each setting matched with its figure. */
juce::String matchMessage (const ReferenceMatch::Outcome& outcome, const ParameterState& settings,
                           const ReferenceTrack::Measurement& measured, const juce::String& referenceName)
{
    const auto db = [] (float value) { return juce::String (value, 1); };
    juce::StringArray parts;
    if (outcome.eqBands == 0)
        parts.add ("no EQ change (tonal distance " + db (outcome.tonalDistanceDb) + " dB)");
    else
        parts.add (juce::String (outcome.eqBands) + (outcome.eqBands == 1 ? " EQ band" : " EQ bands")
                   + " toward its tone (tonal distance " + db (outcome.tonalDistanceDb) + " dB, about "
                   + db (outcome.predictedDistanceDb) + " dB expected after)");
    parts.add (! outcome.widthMatched ? juce::String ("width unchanged (the song has no side signal to widen)")
               : outcome.monoFoldsOpened
                   ? "width " + juce::String (settings.width, 2) + " with the low and high mono folds off"
                   : "width " + juce::String (settings.width, 2));
    parts.add ("target " + db (settings.targetLufs) + " LUFS"
               + (outcome.targetClamped ? " (the nearest supported to its " + db (measured.reference.lufs) + " LUFS)"
                                        : juce::String()));
    parts.add ("ceiling " + db (settings.ceilingDb) + " dBTP");
    if (outcome.driveDb > 0.0f)
        parts.add ("drive +" + db (settings.masterVolDb) + " dB into the "
                   + finalCharacterLabel (static_cast<int> (settings.finalCharacter))
                   + " character and the limiter to reach it");
    const auto matched = "matched " + referenceName + ": " + parts.joinIntoString (", ");
    if (outcome.decision == MasteringAdvisor::Decision::AlreadyLoud)
        return "This source is already loud and dense, so Derar Uzaviv added no processing of its own and " + matched
               + kAfterMatchAdvice;
    return "Derar Uzaviv applied a gentle starting point and " + matched + kAfterMatchAdvice;
}

/** "analyze" and "smart" beside a reference track: both measured, the
    differences reported, and for "smart" the settings moved toward it. */
void runWithReference (RequestContext& context, bool smart)
{
    emitProgress (kListeningWithReferenceMessage, kListeningFraction);
    const auto& audio = context.audio;
    PhaseProgress listening (kListeningWithReferenceMessage, kListeningFraction, kListeningEnd, kListeningStep,
                             kListeningQuietSec);
    const auto& reference = *context.reference;
    const auto measured = reference.measure (
        audio, [&listening] (float share) { listening (share); }, kCancelledMessage);

    juce::String message = kMeasuredMessage;
    if (smart)
    {
        const auto outcome = ReferenceMatch::apply (context.settings, ReferenceTrack::readingsFor (measured, audio));
        message = outcome.decision == MasteringAdvisor::Decision::NotEnoughAudio
                      ? MasteringAdvisor::explanation (outcome.decision)
                      : matchMessage (outcome, context.settings, measured, reference.getFile().getFileName());
    }
    emit (object ({{"event", "result"},
                   {"analysis", AnalyzeCommand::analysis (measured.song, audio.getSourceChannels())},
                   {"reference", reference.toVar (measured)},
                   {"parameters", context.settings.toVar()},
                   {"message", message},
                   {"duration", AnalyzeCommand::durationOf (audio)},
                   {"sampleRate", audio.getSampleRate()},
                   {"channels", audio.hasAudio() ? audio.getBuffer().getNumChannels() : 0},
                   {"version", EngineVersion::text()}}));
}
} // namespace

void AnalyzeCommand::run (RequestContext& context, bool smart)
{
    if (context.reference != nullptr)
    {
        runWithReference (context, smart);
        return;
    }
    emitProgress (kListeningMessage, kListeningFraction);

    const auto& audio = context.audio;
    PhaseProgress listening (kListeningMessage, kListeningFraction, kListeningEnd, kListeningStep, kListeningQuietSec);
    const auto result =
        LoudnessAnalyzer::analyze (audio.getBuffer(), audio.getSampleRate(), &cancelled,
                                   StreamingMeterProcessor::kIntegrated | StreamingMeterProcessor::kTruePeak,
                                   [&listening] (float share) { listening (share); });
    if (cancelled.load())
        throw RequestFailure (kCancelledMessage);

    juce::String message = kMeasuredMessage;
    if (smart)
        message = MasteringAdvisor::explanation (MasteringAdvisor::applyEasyFix (context.settings, result));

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
