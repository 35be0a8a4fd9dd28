/*
 * Checks how a metadata record becomes the key and value pairs stored in a WAV file. The first
 * test compares the pairs themselves, including their order; the second passes them through JUCE's
 * WAV writer and reader to see that they survive on disk. Both start from toWavMetadata.
 */
#include "audio/TrackMetadata.h"

#include "AudioFileFixtures.h"
#include "WavFixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace lathewise
{
namespace
{
TEST (TrackMetadata, WavPairsInFieldOrderThenSoftware)
{
    struct Case
    {
        const char* name;
        TrackMetadata metadata;
        juce::StringArray keys;
        juce::StringArray values;
    };

    TrackMetadata full;
    full.title = "Harbour Lights";
    full.artist = "Mara Quill";
    full.album = "Low Tide";
    full.genre = "Ambient";
    full.date = "2023";
    full.comment = "Mastered at home";

    TrackMetadata genreOnly;
    genreOnly.genre = "Ambient";

    // Empty fields yield no pair at all, while the software entry ISFT is present even for an
    // empty record and comes last. A record with just a genre thus gives GENR, then ISFT.
    const Case cases[] = {
        {"empty record", TrackMetadata(), {"ISFT"}, {"Lathewise"}},
        {"every field",
         full,
         {"INAM", "IART", "IPRD", "GENR", "ICRD", "ICMT", "ISFT"},
         {"Harbour Lights", "Mara Quill", "Low Tide", "Ambient", "2023", "Mastered at home", "Lathewise"}},
        {"one field", genreOnly, {"GENR", "ISFT"}, {"Ambient", "Lathewise"}},
    };

    for (const auto& c : cases)
    {
        const auto pairs = c.metadata.toWavMetadata();
        // StringArray equality compares position as well as content, so this also fixes the order
        // of the pairs.
        EXPECT_EQ (pairs.getAllKeys(), c.keys) << c.name;
        EXPECT_EQ (pairs.getAllValues(), c.values) << c.name;
        EXPECT_EQ (pairs.getValue ("inam", "absent"), pairs.getValue ("INAM", "absent"))
            << c.name << ": case-blind keys";
    }
}

// The pairs are meant for the audio library's WAV writer: every one must come
// back from the file as written.
TEST (TrackMetadata, WavWriterStoresEveryPair)
{
    const auto m = test::makeFullMetadata();

    test::TempFolder folder;
    const auto file = folder.file ("tagged.wav");
    const auto pairs = m.toWavMetadata();

    {
        // The scope ends the writer's life before the file is read: JUCE's WAV writer completes
        // the header, with its final sizes, when it is destroyed.
        juce::WavAudioFormat wav;
        auto stream = file.createOutputStream();
        ASSERT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 2, 24, pairs, 0));
        ASSERT_NE (writer, nullptr);
        // The writer owns the stream once it has been created. Until the check above has passed,
        // the unique_ptr must keep it, since a failed createWriterFor leaves the stream with the
        // caller.
        stream.release();
        juce::AudioBuffer<float> silence (2, 100);
        silence.clear();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (silence, 0, silence.getNumSamples()));
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);

    // Walks the keys that were written, so extra entries the reader may add do not matter;
    // "missing" tells a lost key from an empty value.
    for (const auto& key : pairs.getAllKeys())
        EXPECT_EQ (reader->metadataValues.getValue (key, "missing"), pairs[key]) << key;
}
} // namespace
} // namespace lathewise
