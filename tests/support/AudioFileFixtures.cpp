/*
 * Builds known audio and tags, writes them through a JUCE format, and damages files in controlled
 * ways for tests. The damaging functions share one pattern: load the whole file, check the range,
 * edit the bytes in memory and write everything back, so a rejected request leaves the file as it
 * was. normalisedCorrelation then scores how closely two signals match in shape.
 */
#include "AudioFileFixtures.h"

#include <cmath>
#include <cstring>

namespace lathewise::test
{
juce::File fixtureFile (const juce::String& name)
{
    return juce::File (LATHEWISE_SOURCE_DIR).getChildFile ("tests/fixtures").getChildFile (name);
}

juce::AudioBuffer<float> makeFixtureSource (double sampleRate)
{
    constexpr double kSeconds = 2.0;
    constexpr double kPeak = 0.125;
    constexpr double kFrequenciesHz[] = {440.0, 660.0};

    const auto frames = static_cast<int> (std::lround (kSeconds * sampleRate));
    juce::AudioBuffer<float> buffer (2, frames);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (
                ch, i,
                static_cast<float> (
                    kPeak * std::sin (2.0 * juce::MathConstants<double>::pi * kFrequenciesHz[ch] * i / sampleRate)));
    return buffer;
}

bool writeWithFormat (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& buffer,
                      double sampleRate, int bitsPerSample, const juce::StringPairArray& metadata,
                      int qualityOptionIndex)
{
    // A JUCE output stream opens an existing file at its end, so old content would otherwise stay
    // in front of the new.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (buffer.getNumChannels()),
                                bitsPerSample, metadata, qualityOptionIndex));
    if (writer == nullptr)
        return false;

    // The writer owns the stream once it has been created, so the unique_ptr must let go or the
    // stream would be deleted twice. When creation fails, the unique_ptr still owns it and frees
    // it.
    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

TrackMetadata makeFullMetadata()
{
    TrackMetadata m;
    m.title = "Harbour Lights";
    m.artist = "Mara Quill";
    m.album = "Low Tide";
    m.genre = "Ambient";
    m.date = "2023";
    m.comment = "Mastered at home";
    return m;
}

bool truncateFile (const juce::File& file, juce::int64 bytesToKeep)
{
    juce::MemoryBlock content;
    if (! file.loadFileAsData (content))
        return false;

    // The clamp means a negative count empties the file and one beyond its size leaves it
    // unchanged, never padded.
    content.setSize (static_cast<size_t> (juce::jlimit<juce::int64> (0, (juce::int64)content.getSize(), bytesToKeep)));
    return file.replaceWithData (content.getData(), content.getSize());
}

bool overwriteWithJunk (const juce::File& file, juce::int64 offset, int count, int seed)
{
    juce::MemoryBlock content;
    if (! file.loadFileAsData (content) || offset < 0 || offset + count > (juce::int64)content.getSize())
        return false;

    // A fixed seed gives the same junk on each run, so a failing case can be repeated.
    juce::Random random (seed);
    auto* bytes = static_cast<juce::uint8*> (content.getData()) + offset;
    for (int i = 0; i < count; ++i)
        bytes[i] = static_cast<juce::uint8> (random.nextInt (256));

    return file.replaceWithData (content.getData(), content.getSize());
}

bool insertJunk (const juce::File& file, juce::int64 offset, int count, int seed)
{
    juce::MemoryBlock content;
    // An offset equal to the size is accepted and appends the junk, whereas flipBits refuses it
    // because no byte exists there.
    if (! file.loadFileAsData (content) || offset < 0 || offset > (juce::int64)content.getSize())
        return false;

    juce::MemoryBlock junk (static_cast<size_t> (count));
    juce::Random random (seed);
    for (int i = 0; i < count; ++i)
        junk[i] = static_cast<char> (random.nextInt (256));

    content.insert (junk.getData(), junk.getSize(), static_cast<size_t> (offset));
    return file.replaceWithData (content.getData(), content.getSize());
}

bool flipBits (const juce::File& file, juce::int64 offset, juce::uint8 mask)
{
    juce::MemoryBlock content;
    if (! file.loadFileAsData (content) || offset < 0 || offset >= (juce::int64)content.getSize())
        return false;

    static_cast<juce::uint8*> (content.getData())[offset] ^= mask;
    return file.replaceWithData (content.getData(), content.getSize());
}

bool dropOggPage (const juce::File& file, juce::int64 offset)
{
    juce::MemoryBlock content;
    if (! file.loadFileAsData (content))
        return false;

    const auto* bytes = static_cast<const juce::uint8*> (content.getData());
    const auto size = static_cast<juce::int64> (content.getSize());
    constexpr int kHeaderBytes = 27;

    for (auto at = juce::jmax<juce::int64> (0, offset); at + kHeaderBytes <= size; ++at)
    {
        // The version byte must be zero as well, which makes a chance "OggS" inside packet data
        // less likely to pass as a page.
        if (std::memcmp (bytes + at, "OggS", 4) != 0 || bytes[at + 4] != 0)
            continue;

        const int segments = bytes[at + 26];
        juce::int64 pageBytes = kHeaderBytes + segments;
        // The page length is the header, the segment table and the sum of the table's entries. Two
        // segments of 255 and 10 bytes give 27 + 2 + 265 = 294.
        for (int i = 0; i < segments && at + kHeaderBytes + i < size; ++i)
            pageBytes += bytes[at + kHeaderBytes + i];
        // A page cut off by the end of the file can't be removed whole, so nothing is written.
        if (at + pageBytes > size)
            return false;

        content.removeSection (static_cast<size_t> (at), static_cast<size_t> (pageBytes));
        return file.replaceWithData (content.getData(), content.getSize());
    }
    return false;
}

double normalisedCorrelation (const float* a, const float* b, int n)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (int i = 0; i < n; ++i)
    {
        ab += static_cast<double> (a[i]) * b[i];
        aa += static_cast<double> (a[i]) * a[i];
        bb += static_cast<double> (b[i]) * b[i];
    }
    // Silence or n = 0 would divide by zero, so it scores 0. Scaling one signal by a positive
    // factor doesn't change the score, and inverting it flips the sign.
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt (aa * bb) : 0.0;
}
} // namespace lathewise::test
