#include "AnalyzeCommand.h"

#include "Cancellation.h"
#include "EventLine.h"
#include "PhaseProgress.h"
#include "PictureRequest.h"
#include "ReferenceTrack.h"
#include "RequestFailure.h"
#include "TimelineMember.h"
#include "chain/ReferenceMatch.h"
#include "core/BlockPipeline.h"
#include "core/EngineVersion.h"
#include "metering/TimelineAnalyzer.h"
#include "render/ExportOutcome.h"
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
    // Written as a negated comparison so that a NaN rate also gives 0. For example, 441000 frames
    // at 44100 Hz last 10 s.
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

/** What the analysis writes beside its answer: the picture at its path,
    when the request asks for one, checked free before anything is measured. */
class Picture
{
public:
    explicit Picture (const RequestContext& context)
    {
        if (! PictureRequest::isAsked (context.request))
            return;
        file = PictureRequest::analysisFile (context.request);
        PictureRequest::checkFree (file, context);
    }

    /** Draws and places it; the result's "picture" member, or void when none was asked for. */
    juce::var place (const RequestContext& context, const Timeline& timeline) const
    {
        if (file == juce::File())
            return {};
        if (cancelled.load())
            throw RequestFailure (kCancelledMessage);
        const auto& metadata = context.audio.getMetadata();
        const auto title = context.text ("title");
        const auto artist = context.text ("artist");
        PictureRequest::place (AnalyzeCommand::pictureOf (context, timeline,
                                                          title.isNotEmpty() ? title : metadata.title,
                                                          artist.isNotEmpty() ? artist : metadata.artist),
                               file);
        return file.getFullPathName();
    }

private:
    juce::File file;
};

/** The result line: the analysis (and the reference's object when there is
    one), the settings and message, the song's shape, then the picture's
    path when one was drawn, the timeline and the version. */
void emitResult (const RequestContext& context, const LoudnessAnalyzer::Result& analysis, const juce::var& reference,
                 const juce::String& message, const Timeline& timeline, const juce::var& picture)
{
    const auto& audio = context.audio;
    auto result =
        object ({{"event", "result"}, {"analysis", AnalyzeCommand::analysis (analysis, audio.getSourceChannels())}});
    auto* members = result.getDynamicObject();
    if (! reference.isVoid())
        members->setProperty ("reference", reference);
    members->setProperty ("parameters", context.settings.toVar());
    members->setProperty ("message", message);
    members->setProperty ("duration", AnalyzeCommand::durationOf (audio));
    members->setProperty ("sampleRate", audio.getSampleRate());
    members->setProperty ("channels", audio.hasAudio() ? audio.getBuffer().getNumChannels() : 0);
    if (! picture.isVoid())
        members->setProperty ("picture", picture);
    members->setProperty ("timeline", TimelineMember::toVar (timeline));
    members->setProperty ("version", EngineVersion::text());
    emit (result);
}

Timeline timelineOf (const AudioFileManager& audio, const Timeline::Stream& source)
{
    Timeline timeline;
    timeline.grid = TimelineGrid::forSong (audio.getNumFrames(), audio.getSampleRate());
    timeline.source = source;
    return timeline;
}

/** "analyze" and "smart" beside a reference track: both measured, the
    differences reported, and for "smart" the settings moved toward it. */
void runWithReference (RequestContext& context, bool smart, const Picture& picture)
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
    const auto timeline = timelineOf (audio, measured.songTimeline);
    emitResult (context, measured.song, reference.toVar (measured), message, timeline,
                picture.place (context, timeline));
}
} // namespace

void AnalyzeCommand::checkRequest (const juce::var& request)
{
    if (PictureRequest::isAsked (request))
        PictureRequest::analysisFile (request);
}

juce::Array<juce::File> AnalyzeCommand::filesWritten (const juce::var& request)
{
    if (! PictureRequest::isAsked (request))
        return {};
    return {PictureRequest::analysisFile (request)};
}

TimelinePicture::Content AnalyzeCommand::pictureOf (const RequestContext& context, const Timeline& timeline,
                                                    const juce::String& title, const juce::String& artist)
{
    TimelinePicture::Content content;
    content.title = title.isNotEmpty() ? title : context.inputFile.getFileNameWithoutExtension();
    content.artist = artist;
    content.version = EngineVersion::text();
    content.timeline = timeline;
    content.targetLufs = context.settings.targetLufs;
    content.ceilingDb = context.settings.useTruePeak ? context.settings.ceilingDb : ExportOutcome::kEmergencyCeilingDb;
    return content;
}

void AnalyzeCommand::run (RequestContext& context, bool smart)
{
    const Picture picture (context);
    if (context.reference != nullptr)
    {
        runWithReference (context, smart, picture);
        return;
    }
    emitProgress (kListeningMessage, kListeningFraction);

    const auto& audio = context.audio;
    PhaseProgress listening (kListeningMessage, kListeningFraction, kListeningEnd, kListeningStep, kListeningQuietSec);
    const auto grid = TimelineGrid::forSong (audio.getNumFrames(), audio.getSampleRate());
    const auto reading =
        TimelineAnalyzer::analyze (audio.getBuffer(), audio.getSampleRate(), grid, &cancelled, true,
                                   BlockPipeline::isThreaded(), [&listening] (float share) { listening (share); });
    if (cancelled.load())
        throw RequestFailure (kCancelledMessage);

    juce::String message = kMeasuredMessage;
    if (smart)
        message = MasteringAdvisor::explanation (MasteringAdvisor::applyEasyFix (context.settings, reading.analysis));

    const auto timeline = timelineOf (audio, reading.stream);
    emitResult (context, reading.analysis, {}, message, timeline, picture.place (context, timeline));
}
} // namespace lathewise
