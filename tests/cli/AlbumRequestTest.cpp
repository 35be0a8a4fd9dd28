// An album request read and checked before any audio is read: its tracks,
// their deliveries and settings, the album's members and the files it writes.

#include "cli/AlbumRequest.h"
#include "cli/RequestFailure.h"
#include "io/JsonReader.h"

#include "WavFixture.h"

#include <gtest/gtest.h>

using lathewise::AlbumRequest;
using lathewise::RequestFailure;

namespace
{
juce::var parsed (const juce::String& json)
{
    juce::var value;
    EXPECT_TRUE (lathewise::JsonReader::parse (json, value)) << json;
    return value;
}

/** The failure reading json throws, or none. */
std::optional<RequestFailure> failureOf (const juce::String& json)
{
    try
    {
        AlbumRequest::read (parsed (json));
    }
    catch (const RequestFailure& failure)
    {
        return failure;
    }
    return std::nullopt;
}
} // namespace

TEST (AlbumRequest, ReadsTracksTheirDeliveriesAndTheAlbumsMembers)
{
    const auto album = AlbumRequest::read (parsed (R"({
        "command": "album", "album": "Harbour Lights / Live", "artist": "The Tides", "presetName": "Warm",
        "parameters": {"targetLufs": -16},
        "tracks": [
            {"input": "/m/one.wav", "output": "/out/01 One.wav", "title": "One"},
            {"input": "/m/two.flac", "deliveries": [{"output": "/out/02 Two.wav"}, {"output": "/out/02 Two.mp3", "quality": 1}],
             "artist": "The Tides & Co", "parameters": {"width": 0.7}}
        ]})"));
    ASSERT_EQ (album.tracks.size(), 2u);
    EXPECT_EQ (album.tracks[0].input.getFullPathName(), "/m/one.wav");
    EXPECT_EQ (album.tracks[0].title, "One");
    EXPECT_TRUE (album.tracks[0].parameters.isVoid()) << "the album's settings";
    EXPECT_EQ (album.tracks[0].resultFile.getFullPathName(), "/out/01 One.json");
    ASSERT_EQ (album.tracks[1].deliveries.size(), 2u);
    EXPECT_EQ (album.tracks[1].deliveries[1].qualityIndex, 1);
    EXPECT_EQ (album.tracks[1].artist, "The Tides & Co");
    EXPECT_TRUE (album.tracks[1].parameters.isObject());
    EXPECT_EQ (album.loudness, AlbumRequest::Loudness::Album) << "the default";
    EXPECT_FALSE (album.gapless);
    EXPECT_EQ (album.albumTitle, "Harbour Lights / Live");
    EXPECT_EQ (album.artist, "The Tides");
    EXPECT_EQ (album.presetName, "Warm");
    // The album's own files stand beside the first track, named after the
    // title made a legal file name.
    EXPECT_EQ (album.reportFile.getParentDirectory().getFullPathName(), "/out");
    EXPECT_TRUE (album.reportFile.getFileName().endsWith (".album.txt"));
    EXPECT_FALSE (album.reportFile.getFileName().containsChar ('/'));
    EXPECT_EQ (album.resultFile.getFileNameWithoutExtension(), album.reportFile.getFileNameWithoutExtension());
    EXPECT_EQ (album.filesWritten().size(), 3 + 5 + 2);

    const auto untitled = AlbumRequest::read (parsed (R"({"albumLoudness": "track",
        "tracks": [{"input": "/m/one.wav", "output": "/out/one.wav"}]})"));
    EXPECT_EQ (untitled.loudness, AlbumRequest::Loudness::Track);
    EXPECT_FALSE (untitled.gapless);
    EXPECT_TRUE (AlbumRequest::read (parsed (R"({"gapless": true,
        "tracks": [{"input": "/m/one.wav", "output": "/out/one.wav"}]})"))
                     .gapless);
    EXPECT_EQ (untitled.reportFile.getFullPathName(), "/out/one.album.txt");
}

TEST (AlbumRequest, MalformedRequestsAreRefusedWithTheirDetail)
{
    juce::String ninetyNine = R"({"tracks": [)";
    for (int i = 0; i < 100; ++i)
        ninetyNine += juce::String (i == 0 ? "" : ", ") + R"({"input": "/m/a.wav", "output": "/out/)" + juce::String (i)
                      + R"(.wav"})";
    ninetyNine += "]}";
    const struct
    {
        const char* name;
        juce::String json;
        juce::String message;
        juce::String detail; // how it begins
    } cases[] = {
        {"no tracks", R"({"command": "album"})", RequestFailure::kInvalidRequestMessage, "\"tracks\" must be a list"},
        {"an empty list", R"({"tracks": []})", RequestFailure::kInvalidRequestMessage, "\"tracks\" must be a list"},
        {"a hundred tracks", ninetyNine, RequestFailure::kInvalidRequestMessage,
         "\"tracks\" must be a list of 1 to 99"},
        {"a track that is no object", R"({"tracks": [{"input": "/a.wav", "output": "/b.wav"}, 7]})",
         RequestFailure::kInvalidRequestMessage, "track 2 is 7, not an object"},
        {"a track without input", R"({"tracks": [{"output": "/b.wav"}]})", RequestFailure::kInvalidRequestMessage,
         "track 1 names no input"},
        {"a track without output", R"({"tracks": [{"input": "/a.wav"}]})",
         "Use a new WAV destination; existing music is never overwritten.", "track 1: the request names no output"},
        {"an output of another kind", R"({"tracks": [{"input": "/a.wav", "output": "/b.ogg"}]})",
         "Use a new WAV destination; existing music is never overwritten.", "track 1: /b.ogg does not end in"},
        {"a quality beyond the list", R"({"tracks": [{"input": "/a.wav", "output": "/b.wav", "quality": 5}]})",
         "The quality must be 0 (24-bit (studio)) or 1 (16-bit (CD)) when delivering WAV.",
         "track 1: the request's quality is 5"},
        {"settings that are no object", R"({"tracks": [{"input": "/a.wav", "output": "/b.wav", "parameters": 3}]})",
         RequestFailure::kInvalidRequestMessage, "track 1's \"parameters\" is 3"},
        {"album settings that are no object",
         R"({"parameters": "warm", "tracks": [{"input": "/a.wav", "output": "/b.wav"}]})",
         RequestFailure::kInvalidRequestMessage, "the album's \"parameters\" is \"warm\""},
        {"an unknown loudness mode",
         R"({"albumLoudness": "loud", "tracks": [{"input": "/a.wav", "output": "/b.wav"}]})",
         RequestFailure::kInvalidRequestMessage, "\"albumLoudness\" must be \"album\" or \"track\""},
        {"gapless as text", R"({"gapless": "yes", "tracks": [{"input": "/a.wav", "output": "/b.wav"}]})",
         RequestFailure::kInvalidRequestMessage, "\"gapless\" must be true or false"},
        {"two tracks on one file",
         R"({"tracks": [{"input": "/a.wav", "output": "/out/x.wav"}, {"input": "/b.wav", "output": "/out/x.wav"}]})",
         "Use a new WAV destination; existing music is never overwritten.", "two files of the album would both be"},
        {"a track's result file on another's",
         R"({"tracks": [{"input": "/a.wav", "output": "/out/x.wav"}, {"input": "/b.wav", "output": "/out/x.flac"}]})",
         "Use a new WAV destination; existing music is never overwritten.",
         "two files of the album would both be /out/x.json"},
        {"the album's report on a track's",
         R"({"album": "x", "tracks": [{"input": "/a.wav", "output": "/out/x.album.wav"}, {"input": "/b.wav", "output": "/out/y.wav"}]})",
         "Use a new WAV destination; existing music is never overwritten.",
         "two files of the album would both be /out/x.album.json"},
    };
    for (const auto& c : cases)
    {
        const auto failure = failureOf (c.json);
        ASSERT_TRUE (failure.has_value()) << c.name;
        EXPECT_EQ (failure->message(), c.message) << c.name;
        EXPECT_TRUE (failure->detail().startsWith (c.detail)) << c.name << ": " << failure->detail();
    }
}
