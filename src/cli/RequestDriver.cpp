#include "RequestDriver.h"

#include "core/EngineVersion.h"
#include "core/OutOfMemory.h"

#include "AlbumCommand.h"
#include "AlbumRequest.h"
#include "AnalyzeCommand.h"
#include "Cancellation.h"
#include "CatalogCommand.h"
#include "EventLine.h"
#include "Lease.h"
#include "PhaseProgress.h"
#include "PictureRequest.h"
#include "RenderCommand.h"
#include "RequestContext.h"
#include "RequestFile.h"
#include "ReferenceTrack.h"
#include "RequestFailure.h"
#include "SourceLimits.h"
#include "io/FileIdentity.h"
#include "io/JsonWriter.h"
#include "io/Utf8Text.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace lathewise
{
namespace
{
constexpr const char* kNoRequestMessage = "Provide a mastering request JSON file.";
constexpr const char* kInvalidRequestMessage = RequestFailure::kInvalidRequestMessage;
constexpr const char* kBusyMessage =
    "Music generation or another mastering job is still running. Wait for it to finish.";
constexpr const char* kCancelledAfterLoadMessage = "Cancelled. Your source and previous masters are unchanged.";
constexpr const char* kUnknownCommandMessage = "Unknown mastering action.";
constexpr const char* kOutOfMemoryMessage = "The job ran out of memory; nothing was written.";
constexpr const char* kReadingMessage = "Reading audio";
constexpr double kReadingFraction = 0.02;
/** A load's own lines, at most this far apart (s) while it moves; a short
    load (every test song) shows none. */
constexpr double kReadingQuietSec = 0.5;
/** The reference's line stands this far above the song's last. */
constexpr double kReferenceReadingStep = 0.005;

/** Where the lines of a long load stop: below the first line of the command
    that follows, "analyze" and "smart" at 0.15, "render" at 0.04 (its relay's
    fraction for the renderer's 0). A reference track is opened after the
    song, above that stretch's end. */
double readingEndFor (const juce::String& command, bool reference)
{
    if (command == "render")
        return reference ? 0.03 : 0.035;
    return reference ? 0.12 : 0.14;
}

/** The reference the request names, opened while the song was read: its
    failure is told once the song's and the settings' would have been. */
void finishReference (const juce::var& request, ReferenceTrack& reference)
{
    emitProgress (ReferenceTrack::kReadingMessage,
                  readingEndFor (RequestContext::textOf (request, "command"), true) + kReferenceReadingStep);
    reference.finishOpening();
    if (cancelled.load())
        throw RequestFailure (kCancelledAfterLoadMessage);
}

constexpr const char* kUsage = "Usage: lathewise REQUEST.json   run the mastering job the request file describes\n"
                               "       lathewise --catalog      print presets, repairs, defaults and formats\n"
                               "       lathewise --help         print this text\n"
                               "       lathewise --version      print the engine's version\n"
                               "Answers are JSON lines on standard output; exit status 0, 1 (error) or 130 "
                               "(cancelled).\n";

juce::var readRequest (const juce::String& path)
{
    juce::var request;
    juce::String detail;
    if (! RequestFile::read (RequestContext::pathFromText (path), request, detail))
        throw RequestFailure (kInvalidRequestMessage, detail);
    return request;
}

/** The lock named by a non-empty string; another type would name a file after
    its conversion to text (a number's digits, an object's heap address). The
    lock may not be the source under any name (a symlink, a hard link): the job
    would hold its own input. Nor may it be another name for a file the render
    writes, since opening the lock would create that file; the same spelling is
    found with the render's other destination checks. */
juce::File lockPathOf (const juce::var& request, const juce::Array<juce::File>& inputs,
                       const juce::Array<juce::File>& written,
                       const char* writtenMessage = RenderCommand::kDestinationMessage)
{
    const auto& lock = request["lock"];
    if (! lock.isString() || lock.toString().isEmpty())
        throw RequestFailure (kBusyMessage, "the request names no lock file (\"lock\" must be a non-empty string)");
    const auto file = RequestContext::pathFromText (lock.toString());
    for (const auto& input : inputs)
        if (FileIdentity::same (file, input))
            throw RequestFailure (kBusyMessage, "the lock file " + file.getFullPathName() + " is the input file");
    for (const auto& each : written)
        if (each != file && FileIdentity::same (file, each))
            throw RequestFailure (writtenMessage, each.getFullPathName() + " is the job's lock file");
    return file;
}

void acquire (Lease& lease, const juce::File& lockFile)
{
    juce::String detail;
    if (! lease.acquire (lockFile, detail))
        throw RequestFailure (kBusyMessage, detail);
}

/** An album reads its own tracks: one lock for the whole job. */
void runAlbum (const juce::var& request)
{
    const auto album = AlbumRequest::read (request);
    const auto lockFile = lockPathOf (request, AlbumCommand::inputsOf (album), album.filesWritten());
    Lease lease;
    acquire (lease, lockFile);
    // The album's bar starts once its settings and destinations are checked.
    AlbumCommand::run (album, lockFile);
}

void runCommand (RequestContext& context)
{
    const auto command = context.text ("command");
    if (command == "analyze" || command == "smart")
        AnalyzeCommand::run (context, command == "smart");
    else if (command == "render")
        RenderCommand::run (context);
    else
    {
        const auto& given = context.request["command"];
        throw RequestFailure (kUnknownCommandMessage,
                              given.isVoid() ? juce::String ("the request names no command")
                                             : "the command " + JsonWriter::toString (given, true)
                                                   + " is not \"analyze\", \"smart\", \"render\" or \"album\"");
    }
}

void runRequest (const juce::String& requestPath)
{
    const auto request = readRequest (requestPath);
    const auto command = RequestContext::textOf (request, "command");
    if (command == "album")
        return runAlbum (request);
    if (command == "render")
        RenderCommand::checkRequest (request);
    else if (command == "analyze" || command == "smart")
        AnalyzeCommand::checkRequest (request);

    const auto input = RequestContext::pathFromText (RequestContext::textOf (request, "input"));
    const auto lockFile =
        command == "render" ? lockPathOf (request, {input}, RenderCommand::filesWritten (request))
        : command == "analyze" || command == "smart"
            ? lockPathOf (request, {input}, AnalyzeCommand::filesWritten (request), PictureRequest::kPathMessage)
            : lockPathOf (request, {input}, {});
    Lease lease;
    acquire (lease, lockFile);
    juce::String detail;

    emitProgress (kReadingMessage, kReadingFraction);

    // The reference opens beside the song, and is joined before either is released.
    const bool withReference = ReferenceTrack::isNamed (request);
    ReferenceTrack reference;
    if (withReference)
        reference.startOpening (request, kCancelledAfterLoadMessage);

    AudioFileManager audio;
    audio.setCancelFlag (&cancelled);
    PhaseProgress reading (kReadingMessage, kReadingFraction, readingEndFor (command, withReference),
                           PhaseProgress::kByTimeOnly, kReadingQuietSec);
    audio.setProgressFunction ([&reading] (float share) { reading (share); });
    juce::String error;
    const bool render = command == "render";
    const bool loaded =
        audio.load (input, error, detail, SourceLimits::forFile (input, render ? request : juce::var()));
    audio.setProgressFunction ({});
    if (! loaded)
    {
        if (cancelled.load())
            throw RequestFailure (kCancelledAfterLoadMessage);
        throw RequestFailure (error, detail);
    }
    if (cancelled.load())
        throw RequestFailure (kCancelledAfterLoadMessage);

    ParameterState settings;
    ParameterState::ReadResult read;
    settings.fromVar (request["parameters"], read);
    if (! settings.validate (error, detail, read))
        throw RequestFailure (error, detail);

    if (withReference)
        finishReference (request, reference);

    RequestContext context{request, input, lockFile, audio, settings, withReference ? &reference : nullptr};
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

/** The failure line: "detail" only when there is one. */
int reportFailure (const RequestFailure& failure)
{
    const bool wasCancelled = cancelled.load();
    auto line = object ({{"event", wasCancelled ? "cancelled" : "error"}, {"message", failure.message()}});
    if (failure.detail().isNotEmpty())
        line.getDynamicObject()->setProperty ("detail", failure.detail());
    emit (line);
    return wasCancelled ? 130 : 1;
}

/** What could not be had, when the failure says: a library the engine calls
    raises OutOfMemory with it, the standard allocator only std::bad_alloc. */
juce::String shortageOf (const std::bad_alloc& failure)
{
    if (dynamic_cast<const OutOfMemory*> (&failure) != nullptr)
        return juce::String::fromUTF8 (failure.what());
    return {};
}

/** A thread that cannot be started for want of memory or address space (its
    stack is mapped when it starts) fails with EAGAIN or ENOMEM. */
bool isThreadShortage (const std::system_error& failure)
{
    return failure.code() == std::errc::resource_unavailable_try_again
           || failure.code() == std::errc::not_enough_memory;
}

/** --help and --version answer in plain text, the one exception to JSON
    lines on standard output. */
void printPlain (const char* text)
{
    emitPlainText (juce::String::fromUTF8 (text));
}

int runArguments (int argc, const char* const* argv)
{
    try
    {
        if (argc != 2)
        {
            std::fputs (kUsage, stderr);
            throw RequestFailure (kNoRequestMessage, juce::String (juce::jmax (0, argc - 1))
                                                         + " arguments were given; exactly one is expected");
        }

        // A path in other bytes than UTF-8 would name another file once read as text.
        const auto length = std::strlen (argv[1]);
        if (const auto bad = Utf8Text::firstInvalidByte (argv[1], length); bad < length)
            throw RequestFailure (kInvalidRequestMessage,
                                  "the request file's path is not UTF-8 text (byte " + juce::String (bad) + ")");
        const auto argument = Utf8Text::fromCString (argv[1]);
        if (argument == "--catalog")
        {
            emit (CatalogCommand::build());
            return 0;
        }
        if (argument == "--help")
        {
            printPlain (kUsage);
            return 0;
        }
        if (argument == "--version")
        {
            printPlain ((juce::String (EngineVersion::text()) + "\n").toRawUTF8());
            return 0;
        }

        // Everything the run holds (lock, song, settings) lives inside runRequest
        // and is released before a failure line is written.
        runRequest (argument);
        return 0;
    }
    catch (const RequestFailure& failure)
    {
        return reportFailure (failure);
    }
    catch (const std::bad_alloc& failure)
    {
        return reportFailure (RequestFailure (kOutOfMemoryMessage, shortageOf (failure)));
    }
    catch (const std::system_error& failure)
    {
        if (isThreadShortage (failure))
            return reportFailure (RequestFailure (kOutOfMemoryMessage, "a worker thread could not be started: "
                                                                           + juce::String (failure.what())));
        return reportFailure (RequestFailure (kInvalidRequestMessage));
    }
    catch (const std::exception&)
    {
        return reportFailure (RequestFailure (kInvalidRequestMessage));
    }
}
} // namespace

int RequestDriver::run (int argc, const char* const* argv)
{
    occupyClosedStandardDescriptors();
    installCancelHandlers();
    int status = 1;
    try
    {
        status = runArguments (argc, argv);
    }
    catch (const std::bad_alloc&)
    {
        // Not even the failure line could be composed; the status still says
        // the job failed, and the process ends as it should instead of aborting.
        status = cancelled.load() ? 130 : 1;
    }
    // Everything the run held is released by now; only its lines may remain.
    finishOutput();
    return status;
}
} // namespace lathewise
