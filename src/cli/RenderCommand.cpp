#include "RenderCommand.h"

#include "AnalyzeCommand.h"
#include "Cancellation.h"
#include "EventLine.h"
#include "RequestFailure.h"
#include "render/OfflineRenderer.h"
#include "settings/TextFileWriter.h"

namespace lathewise
{
namespace
{
constexpr const char* kDestinationMessage = "Use a new WAV destination; existing music is never overwritten.";
constexpr const char* kCancelledAfterRenderMessage =
    "Cancelled. A completed render may be present in the session folder.";
constexpr const char* kResultFileMessage = "Audio is saved, but its session report could not be written.";
constexpr const char* kReadyMessage = "Master ready. Compare Before and After, then export.";

constexpr float kMinProgressStep = 0.005f;
constexpr float kMatchingEnd = 0.55f;
constexpr float kRenderEnd = 0.9f;

juce::File checkedDestination (const RequestContext& context)
{
    const auto output = RequestContext::pathFromText (context.text ("output"));
    const bool usable = output != juce::File() && ! output.exists() && output != context.inputFile
                     && output.getFileExtension().equalsIgnoreCase (".wav");
    if (! usable)
        throw RequestFailure (kDestinationMessage);
    return output;
}

OfflineRenderer::Options optionsFor (const RequestContext& context, const juce::File& output)
{
    OfflineRenderer::Options options;
    options.outputFile = output;
    options.writeReport = true;
    options.presetName = context.text ("presetName");
    options.metadata = context.audio.getMetadata();
    if (const auto title = context.text ("title"); title.isNotEmpty())
        options.metadata.title = TrackMetadata::bounded (title);
    if (const auto artist = context.text ("artist"); artist.isNotEmpty())
        options.metadata.artist = TrackMetadata::bounded (artist);
    options.targetSampleRate = 0.0;
    options.format = ExportFormat::Kind::Wav;
    options.qualityIndex = 0;
    return options;
}

/** The result object as multi-line JSON with CR LF line ends, written to a
    temporary file and moved onto the ".json" path. */
bool writeResultFile (const juce::File& file, const juce::var& result)
{
    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    const auto text = juce::JSON::toString (result, false, 15).replace ("\r\n", "\n").replace ("\n", "\r\n");
    return TextFileWriter::replaceWithText (temp.getFile(), text, nullptr) && temp.overwriteTargetFileWithTemporary();
}
}

void RenderCommand::ProgressRelay::operator() (float x)
{
    if (x < 1.0f && x - last < kMinProgressStep)
        return;
    last = x;
    const char* message = (x < kMatchingEnd && matching) ? "Measuring and matching loudness"
                         : x < kRenderEnd                ? "Rendering full-quality master"
                                                         : "Verifying the delivered audio";
    emitProgress (message, 0.04 + 0.92 * static_cast<double> (x));
}

void RenderCommand::run (RequestContext& context)
{
    const auto output = checkedDestination (context);
    output.getParentDirectory().createDirectory(); // the renderer reports what it cannot write

    juce::String error;
    ProgressRelay relay (context.settings.normalizeActive);
    if (! OfflineRenderer::render (context.audio, context.settings, optionsFor (context, output), error,
                                   [&relay] (float x) { relay (x); }, [] { return cancelled.load(); }))
        throw RequestFailure (error);

    context.audio.clear();
    AudioFileManager delivered;
    if (! delivered.load (output, error))
        throw RequestFailure (error);

    const auto measured = LoudnessAnalyzer::analyze (delivered.getBuffer(), delivered.getSampleRate(), &cancelled);
    if (cancelled.load())
        throw RequestFailure (kCancelledAfterRenderMessage);

    const auto result = object ({ { "event", "result" },
                                  { "output", output.getFullPathName() },
                                  { "analysis", AnalyzeCommand::analysis (measured) },
                                  { "parameters", context.settings.toVar() },
                                  { "duration", AnalyzeCommand::durationOf (delivered) },
                                  { "sampleRate", delivered.getSampleRate() },
                                  { "channels", delivered.hasAudio() ? delivered.getBuffer().getNumChannels() : 0 },
                                  { "message", kReadyMessage } });

    if (! writeResultFile (output.withFileExtension (".json"), result))
        throw RequestFailure (kResultFileMessage);
    emit (result);
}
}
