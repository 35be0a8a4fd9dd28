/*
 * Times AudioFileManager::load on WAV, FLAC, M4A and MP3 input. The WAV and FLAC cases synthesise
 * their song through writeSong, while the other two read fixtures from the source tree. All four
 * end in loadFile, where one manager reloads the same file. Encoding happens before the timed loop
 * starts.
 */
#include "audio/AudioFileManager.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double kSampleRate = 44100.0;
constexpr int kSeconds = 30;

/** A 30-second stereo file written once per format into the temp folder. */
juce::File writeSong (juce::AudioFormat& format, const juce::String& name, int bits)
{
    const auto file =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("lathewise-bench-" + name);
    // An existing file is reused whatever it holds, so a changed signal or length needs a new name
    // or a deleted temp file.
    if (file.existsAsFile())
        return file;

    const int frames = static_cast<int> (kSampleRate) * kSeconds;
    juce::AudioBuffer<float> buffer (2, frames);
    // The step is in radians per frame: 0.0627 * 44100 / 2 pi is about 440 Hz on the left, and
    // twice that on the right.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, static_cast<float> (0.5 * std::sin (0.0627 * (ch + 1) * i)));

    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), kSampleRate, 2, bits, {}, 0));
    if (writer != nullptr)
    {
        // A created writer owns the stream and deletes it, so the unique_ptr must let go. Without
        // a writer it keeps ownership.
        stream.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    }
    return file;
}

void loadFile (benchmark::State& state, const juce::File& file)
{
    lathewise::AudioFileManager manager;
    juce::String error;
    juce::int64 frames = 0;

    for (auto _ : state)
    {
        if (! manager.load (file, error))
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }
        frames += manager.getNumFrames();
    }

    state.SetItemsProcessed (frames);
    // Seconds of audio loaded per second of run time: ten 30-second loads in one second give 300.
    state.counters["xRealTime"] =
        benchmark::Counter (static_cast<double> (frames) / manager.getSampleRate(), benchmark::Counter::kIsRate);
}

void LoadWav24 (benchmark::State& state)
{
    juce::WavAudioFormat wav;
    loadFile (state, writeSong (wav, "song.wav", 24));
}

void LoadFlac24 (benchmark::State& state)
{
    juce::FlacAudioFormat flac;
    loadFile (state, writeSong (flac, "song.flac", 24));
}

void LoadM4aFixture (benchmark::State& state)
{
    loadFile (state, juce::File (__FILE__).getParentDirectory().getSiblingFile ("tests/fixtures/stereo-sine.m4a"));
}

void LoadMp3Fixture (benchmark::State& state)
{
    loadFile (state, juce::File (__FILE__).getParentDirectory().getSiblingFile ("tests/fixtures/stereo-sine.mp3"));
}
} // namespace

BENCHMARK (LoadWav24)->Unit (benchmark::kMillisecond);
BENCHMARK (LoadFlac24)->Unit (benchmark::kMillisecond);
BENCHMARK (LoadM4aFixture)->Unit (benchmark::kMillisecond);
BENCHMARK (LoadMp3Fixture)->Unit (benchmark::kMillisecond);
