#pragma once

#include "DeliveryRequest.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace lathewise
{
/** An "album" request: 1 to kMaxTracks tracks, each with its "input", its
    "output" (or "deliveries"), and optional "title", "artist" and
    "parameters" (a track's own settings; absent means the album's), under the
    album's "parameters", "presetName", "artist" and "album" title, how its
    loudness is matched ("albumLoudness": "album", the default, or "track")
    and whether it plays as one continuous programme ("gapless"). Read and
    checked before any audio is read. */
struct AlbumRequest
{
    static constexpr int kMaxTracks = 99;

    enum class Loudness
    {
        Album, // one gain for every track: the album's loudness meets the target
        Track  // each track matched on its own, as a single render
    };

    struct Track
    {
        juce::File input;
        std::vector<DeliveryRequest::Delivery> deliveries;
        juce::String title;
        juce::String artist;
        /** The track's object as the request has it (its deliveries' members). */
        juce::var entry;
        /** The track's own settings object; void when it takes the album's. */
        juce::var parameters;
        /** The track's result file: beside its first delivery, named after its stem. */
        juce::File resultFile;
        /** Every file the track writes: its deliveries, their reports, its result file. */
        juce::Array<juce::File> files;
    };

    std::vector<Track> tracks;
    Loudness loudness = Loudness::Album;
    bool gapless = false;
    juce::String albumTitle;
    juce::String artist;
    juce::String presetName;
    juce::var parameters;
    /** The album's report and result: ALBUMSTEM.album.txt and .album.json
        beside the first track's first delivery, ALBUMSTEM the album's title
        made a legal file name, or the first delivery's stem without one. */
    juce::File reportFile;
    juce::File resultFile;

    /** Reads and checks the request. Throws RequestFailure: "Invalid mastering
        request." for a malformed list or member, a delivery's own messages
        with a detail naming the track, and the destination message when two
        files of the album would be one. */
    static AlbumRequest read (const juce::var& request);

    /** Every file the album writes: each track's deliveries, reports and
        result file, then the album's report and result. */
    juce::Array<juce::File> filesWritten() const;
};
} // namespace lathewise
