#include "AlbumRequest.h"

#include "RenderCommand.h"
#include "RequestContext.h"
#include "RequestFailure.h"
#include "io/FileIdentity.h"
#include "io/JsonWriter.h"

#include <algorithm>

namespace lathewise
{
namespace
{
constexpr const char* kInvalidRequestMessage = RequestFailure::kInvalidRequestMessage;

juce::String asWritten (const juce::var& value)
{
    return JsonWriter::toString (value, true);
}

juce::String trackName (int index)
{
    return "track " + juce::String (index + 1);
}

/** The tracks' list: 1 to kMaxTracks objects. */
const juce::Array<juce::var>& trackList (const juce::var& request)
{
    const auto* list = request["tracks"].getArray();
    if (list == nullptr || list->isEmpty() || list->size() > AlbumRequest::kMaxTracks)
        throw RequestFailure (kInvalidRequestMessage,
                              "\"tracks\" must be a list of 1 to " + juce::String (AlbumRequest::kMaxTracks)
                                  + " objects; the request's is " + asWritten (request["tracks"]));
    for (int i = 0; i < list->size(); ++i)
        if (! (*list)[i].isObject())
            throw RequestFailure (kInvalidRequestMessage,
                                  trackName (i) + " is " + asWritten ((*list)[i]) + ", not an object");
    return *list;
}

AlbumRequest::Track trackIn (const juce::var& entry, int index)
{
    AlbumRequest::Track track;
    track.entry = entry;
    const auto input = RequestContext::textOf (entry, "input");
    if (input.isEmpty())
        throw RequestFailure (kInvalidRequestMessage, trackName (index) + " names no input");
    track.input = RequestContext::pathFromText (input);
    try
    {
        track.deliveries = DeliveryRequest::read (entry);
        track.files = DeliveryRequest::filesWritten (track.deliveries, DeliveryRequest::isList (entry));
    }
    catch (const RequestFailure& failure)
    {
        throw RequestFailure (failure.message(), trackName (index) + ": " + failure.detail());
    }
    track.resultFile = DeliveryRequest::resultFileFor (track.deliveries);
    track.title = RequestContext::textOf (entry, "title");
    track.artist = RequestContext::textOf (entry, "artist");
    if (const auto& parameters = entry["parameters"]; ! parameters.isVoid())
    {
        if (! parameters.isObject())
            throw RequestFailure (kInvalidRequestMessage, trackName (index) + "'s \"parameters\" is "
                                                              + asWritten (parameters) + ", not an object");
        track.parameters = parameters;
    }
    return track;
}

AlbumRequest::Loudness loudnessIn (const juce::var& request)
{
    const auto& value = request["albumLoudness"];
    if (value.isVoid() || (value.isString() && value.toString() == "album"))
        return AlbumRequest::Loudness::Album;
    if (value.isString() && value.toString() == "track")
        return AlbumRequest::Loudness::Track;
    throw RequestFailure (kInvalidRequestMessage,
                          "\"albumLoudness\" must be \"album\" or \"track\"; the request's is " + asWritten (value));
}

bool gaplessIn (const juce::var& request)
{
    const auto& value = request["gapless"];
    if (value.isVoid())
        return false;
    if (! value.isBool())
        throw RequestFailure (kInvalidRequestMessage,
                              "\"gapless\" must be true or false; the request's is " + asWritten (value));
    return static_cast<bool> (value);
}

/** Whether two deliveries are the same form: kind, quality and rate. */
bool sameForm (const DeliveryRequest::Delivery& a, const DeliveryRequest::Delivery& b)
{
    return a.kind == b.kind && a.qualityIndex == b.qualityIndex && a.sampleRate == b.sampleRate;
}

/** A gapless album plays through one chain as one programme: one loudness
    gain, the album's settings, and every track delivered in the same forms,
    so that each form is one stream cut at the tracks' boundaries. */
void checkGapless (const AlbumRequest& album)
{
    if (album.loudness != AlbumRequest::Loudness::Album)
        throw RequestFailure (kInvalidRequestMessage, "a gapless album is matched as one programme; "
                                                      "\"albumLoudness\" must be \"album\"");
    const auto& first = album.tracks.front().deliveries;
    for (size_t i = 0; i < album.tracks.size(); ++i)
    {
        const auto& track = album.tracks[i];
        if (! track.parameters.isVoid())
            throw RequestFailure (kInvalidRequestMessage,
                                  trackName (static_cast<int> (i))
                                      + " has its own \"parameters\"; a gapless album plays through one chain "
                                        "with the album's");
        const bool same = track.deliveries.size() == first.size()
                          && std::equal (first.begin(), first.end(), track.deliveries.begin(), sameForm);
        if (! same)
            throw RequestFailure (kInvalidRequestMessage,
                                  trackName (static_cast<int> (i))
                                      + "'s deliveries differ from track 1's; a gapless album delivers every track "
                                        "in the same forms");
    }
}

/** No two files of the album are one, under any spelling of its path. */
void checkDistinct (const juce::Array<juce::File>& files)
{
    for (int i = 0; i < files.size(); ++i)
        for (int j = 0; j < i; ++j)
            if (files[i] == files[j] || FileIdentity::same (files[i], files[j]))
                throw RequestFailure (RenderCommand::kDestinationMessage,
                                      "two files of the album would both be " + files[i].getFullPathName());
}
} // namespace

AlbumRequest AlbumRequest::read (const juce::var& request)
{
    AlbumRequest album;
    const auto& list = trackList (request);
    for (int i = 0; i < list.size(); ++i)
        album.tracks.push_back (trackIn (list[i], i));
    album.loudness = loudnessIn (request);
    album.gapless = gaplessIn (request);
    album.albumTitle = RequestContext::textOf (request, "album");
    album.artist = RequestContext::textOf (request, "artist");
    album.presetName = RequestContext::textOf (request, "presetName");
    if (const auto& parameters = request["parameters"]; ! parameters.isVoid() && ! parameters.isObject())
        throw RequestFailure (kInvalidRequestMessage,
                              "the album's \"parameters\" is " + asWritten (parameters) + ", not an object");
    album.parameters = request["parameters"];
    if (album.gapless)
        checkGapless (album);

    const auto& first = album.tracks.front().deliveries.front().output;
    const auto stem = album.albumTitle.isNotEmpty() ? juce::File::createLegalFileName (album.albumTitle)
                                                    : first.getFileNameWithoutExtension();
    album.reportFile = first.getSiblingFile (stem + ".album.txt");
    album.resultFile = first.getSiblingFile (stem + ".album.json");
    checkDistinct (album.filesWritten());
    return album;
}

juce::Array<juce::File> AlbumRequest::filesWritten() const
{
    juce::Array<juce::File> files;
    for (const auto& track : tracks)
        files.addArray (track.files);
    files.add (reportFile);
    files.add (resultFile);
    return files;
}
} // namespace lathewise
