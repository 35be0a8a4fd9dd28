// One whole-chain pass of a song with a render request's settings, timed on
// its own: the figure a matched render is compared with in
// bench/render-panel.sh (the chain must be the cost, not the passes around
// it). With an output path it instead renders the matched master (the
// loudness matching, then the delivery's settings through the whole chain)
// and writes it as 32-bit float WAV, unquantised, so two builds' masters can
// be compared to the last bit.
//
//   chain-pass REQUEST.json [MASTER.wav]
//
// Prints the pass's wall seconds (or nothing but errors when writing).
#include "audio/AudioFileManager.h"
#include "render/BlockRenderer.h"
#include "render/OfflineRenderer.h"
#include "settings/ParameterState.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cstdio>
#include <memory>

using namespace lathewise;

namespace
{
int fail (const juce::String& message)
{
    std::fprintf (stderr, "chain-pass: %s\n", message.toRawUTF8());
    return 1;
}

bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, static_cast<unsigned> (audio.getNumChannels()), 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2 && argc != 3)
    {
        std::fprintf (stderr, "usage: chain-pass REQUEST.json [MASTER.wav]\n");
        return 2;
    }
    const juce::File requestFile = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const auto request = juce::JSON::parse (requestFile.loadFileAsString());
    const auto input = request["input"].toString();
    if (input.isEmpty())
        return fail ("the request names no input");

    AudioFileManager song;
    juce::String error;
    if (! song.load (juce::File (input), error))
        return fail (error);
    ParameterState settings;
    settings.fromVar (request["parameters"]);

    juce::AudioBuffer<float> output;
    RenderStats stats;
    if (argc == 3)
    {
        if (settings.normalizeActive
            && ! OfflineRenderer::resolveLoudness (song.getBuffer(), song.getSampleRate(), settings, error, {}))
            return fail (error);
        if (! OfflineRenderer::renderToBuffer (song.getBuffer(), song.getSampleRate(), settings, output, stats, {}, {}))
            return fail ("the render failed");
        if (! writeFloatWav (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]), output,
                             song.getSampleRate()))
            return fail ("cannot write the master");
        return 0;
    }

    // The pass loudness matching measures with: no loudness-match gain yet.
    settings.normalizeActive = false;
    settings.normalizeGainDb = 0.0f;
    const auto start = std::chrono::steady_clock::now();
    const bool rendered =
        BlockRenderer::process (song.getBuffer(), song.getSampleRate(), settings, stats, {}, {}, {}, nullptr,
                                StreamingMeterProcessor::kIntegrated | StreamingMeterProcessor::kTruePeak);
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    if (! rendered)
        return fail ("the pass failed");
    std::printf ("%.4f\n", seconds);
    return 0;
}
