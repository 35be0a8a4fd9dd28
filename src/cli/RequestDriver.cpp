#include "RequestDriver.h"

#include "core/EngineLimits.h"

#include "AnalyzeCommand.h"
#include "Cancellation.h"
#include "CatalogCommand.h"
#include "EventLine.h"
#include "Lease.h"
#include "PhaseProgress.h"
#include "RenderCommand.h"
#include "RequestContext.h"
#include "RequestFile.h"
#include "RequestFailure.h"
#include "io/Utf8Text.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace lathewise
{
namespace
{
constexpr const char* kNoRequestMessage = "Provide a mastering request JSON file.";
constexpr const char* kInvalidRequestMessage = "Invalid mastering request.";
constexpr const char* kBusyMessage =
    "Music generation or another mastering job is still running. Wait for it to finish.";
constexpr const char* kUnsupportedSourceMessage =
    "Choose a mono or stereo WAV, AIFF, FLAC, MP3 or M4A file (up to 192 kHz and 120 million frames).";
constexpr const char* kCancelledAfterLoadMessage = "Cancelled. Your source and previous masters are unchanged.";
constexpr const char* kUnknownCommandMessage = "Unknown mastering action.";
constexpr const char* kReadingMessage = "Reading audio";
constexpr double kReadingFraction = 0.02;
/** A load's own lines, at most this far apart (s) while it moves; a short
    load (every test song) shows none. */
constexpr double kReadingQuietSec = 0.5;

/** Where the lines of a long load stop: below the first line of the command
    that follows, "analyze" and "smart" at 0.15, "render" at 0.04 (its relay's
    fraction for the renderer's 0). */
double readingEndFor (const juce::String& command)
{
    return command == "render" ? 0.035 : 0.14;
}

juce::var readRequest (const juce::String& path)
{
    juce::var request;
    if (! RequestFile::read (RequestContext::pathFromText (path), request))
        throw RequestFailure (kInvalidRequestMessage);
    return request;
}

/** The lock named by a non-empty string; another type would name a file after
    its conversion to text (a number's digits, an object's heap address). The
    lock may not be the source either: the job would hold its own input. */
juce::File lockPathOf (const juce::var& request, const juce::File& input)
{
    const auto& lock = request["lock"];
    if (! lock.isString() || lock.toString().isEmpty())
        throw RequestFailure (kBusyMessage);
    const auto file = RequestContext::pathFromText (lock.toString());
    if (file == input)
        throw RequestFailure (kBusyMessage);
    return file;
}

/** The limits of a source, applied to the reader of its one decode before
    its audio is read. */
bool withinSourceLimits (const juce::AudioFormatReader* reader, juce::String& error)
{
    const bool ok = reader != nullptr && reader->numChannels >= 1 && reader->numChannels <= 2
                    && reader->sampleRate >= EngineLimits::kMinSampleRateHz
                    && reader->sampleRate <= EngineLimits::kMaxSampleRateHz && reader->lengthInSamples >= 1
                    && reader->lengthInSamples <= EngineLimits::kMaxSourceFrames;
    if (! ok)
        error = kUnsupportedSourceMessage;
    return ok;
}

void runCommand (RequestContext& context)
{
    const auto command = context.text ("command");
    if (command == "analyze" || command == "smart")
        AnalyzeCommand::run (context, command == "smart");
    else if (command == "render")
        RenderCommand::run (context);
    else
        throw RequestFailure (kUnknownCommandMessage);
}

void runRequest (const juce::String& requestPath)
{
    const auto request = readRequest (requestPath);

    const auto input = RequestContext::pathFromText (request["input"].toString());
    const auto lockFile = lockPathOf (request, input);
    Lease lease;
    if (! lease.acquire (lockFile))
        throw RequestFailure (kBusyMessage);

    emitProgress (kReadingMessage, kReadingFraction);

    AudioFileManager audio;
    audio.setCancelFlag (&cancelled);
    PhaseProgress reading (kReadingMessage, kReadingFraction, readingEndFor (request["command"].toString()),
                           PhaseProgress::kByTimeOnly, kReadingQuietSec);
    audio.setProgressFunction ([&reading] (float share) { reading (share); });
    juce::String error;
    const bool loaded = audio.load (input, error, withinSourceLimits);
    audio.setProgressFunction ({});
    if (! loaded)
        throw RequestFailure (cancelled.load() ? juce::String (kCancelledAfterLoadMessage) : error);
    if (cancelled.load())
        throw RequestFailure (kCancelledAfterLoadMessage);

    ParameterState settings;
    settings.fromVar (request["parameters"]);
    if (! settings.validate (error))
        throw RequestFailure (error);

    RequestContext context{request, input, lockFile, audio, settings};
    runCommand (context);
}

/** A host may start the program with standard input, output or error closed.
    The next file opened would then take that descriptor: the audio library
    takes descriptor 0 for a failed open (so the request could not be read), and
    event lines meant for descriptor 1 would land in the lock file or in a
    master being written. Each closed one is pointed at /dev/null instead. */
void occupyClosedStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    {
        if (::fcntl (fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = ::open ("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd)
            ::close (opened); // another descriptor was free below fd: nothing to fill
    }
}

int reportFailure (const juce::String& message)
{
    const bool wasCancelled = cancelled.load();
    emit (object ({{"event", wasCancelled ? "cancelled" : "error"}, {"message", message}}));
    return wasCancelled ? 130 : 1;
}
} // namespace

int RequestDriver::run (int argc, const char* const* argv)
{
    occupyClosedStandardDescriptors();
    installCancelHandlers();
    try
    {
        if (argc != 2)
            throw RequestFailure (kNoRequestMessage);

        const auto argument = Utf8Text::fromCString (argv[1]); // any bytes the host passes
        if (argument == "--catalog")
        {
            emit (CatalogCommand::build());
            return 0;
        }

        // Everything the run holds (lock, song, settings) lives inside runRequest
        // and is released before a failure line is written.
        runRequest (argument);
        return 0;
    }
    catch (const RequestFailure& failure)
    {
        return reportFailure (failure.message());
    }
    catch (const std::exception&)
    {
        return reportFailure (kInvalidRequestMessage);
    }
}
} // namespace lathewise
