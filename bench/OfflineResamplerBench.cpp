// The offline resampler side by side with SoX's very-high-quality rate effect
// (`sox in.wav -r RATE out.wav rate -v`) on the same signals, files in 32-bit
// float so neither side is measured through a quantiser:
//   - error against the ideal sine, 20 Hz .. 20 kHz, at 44.1 -> 48, 48 -> 44.1
//     and 96 -> 44.1 kHz (dB re the tone; the ideal sine is evaluated at the
//     output's own times, so a delay or a lost frame shows as error);
//   - alias rejection: tones above the new Nyquist frequency, what is left of
//     them anywhere in the output (dB re the tone);
//   - the output length against the nearest frame to N x target / source;
//   - speed on three minutes of stereo programme, file to file: ours reads the
//     WAV, converts and writes the result; SoX's time is its whole process.
// Prints tables; not a test (it asserts nothing and is never run by ctest).
//
//   build/bench/OfflineResamplerBench [--speed]     --speed: only the speed table
#include "render/OfflineResampler.h"

#include "ExternalTool.h"
#include "ProgrammeSignals.h"
#include "TestSignals.h"
#include "ToneMeasures.h"
#include "WavFixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace lathewise;

namespace
{
constexpr double kToneAmplitude = 0.5;
constexpr double kToneSec = 2.0;
/** Output frames left out at each end: longer than either filter's reach. */
constexpr int kMarginFrames = 4096;
constexpr double kProgrammeSec = 180.0;
constexpr int kFloatBits = 32;

struct Ratio
{
    double from, to;
};

juce::AudioBuffer<float> readWav (const juce::File& file, double& rate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    juce::AudioBuffer<float> buffer;
    if (reader == nullptr)
        return buffer;
    rate = reader->sampleRate;
    buffer.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

bool soxConvert (const juce::File& in, const juce::File& out, double rate)
{
    return test::runTool ({"sox", "-D", in.getFullPathName(), "-e", "floating-point", "-b", "32", "-r",
                           juce::String (static_cast<int> (rate)), out.getFullPathName(), "rate", "-v"},
                          600.0);
}

template <typename Work> double secondsOf (Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

/** Both conversions of one signal: ours in process, SoX's through files. */
struct Pair
{
    juce::AudioBuffer<float> ours, sox;
    bool ok = false;
};

Pair convertBoth (const juce::File& folder, const juce::AudioBuffer<float>& signal, const Ratio& r)
{
    Pair pair;
    const auto in = folder.getChildFile ("in.wav");
    const auto out = folder.getChildFile ("out.wav");
    double rate = 0.0;
    if (! test::writeWav (in, signal, r.from, kFloatBits) || ! soxConvert (in, out, r.to))
        return pair;
    pair.sox = readWav (out, rate);
    pair.ok = OfflineResampler::convert (signal, r.from, r.to, pair.ours) && rate == r.to;
    return pair;
}

double reTone (double levelDb)
{
    return levelDb - 20.0 * std::log10 (kToneAmplitude);
}

double measured (const juce::AudioBuffer<float>& y, double rate, double toneHz, double amplitude)
{
    return reTone (test::sineErrorDb (y.getReadPointer (0), kMarginFrames, y.getNumSamples() - kMarginFrames, rate,
                                      toneHz, amplitude));
}

void errorTable (const juce::File& folder)
{
    const Ratio ratios[] = {{44100.0, 48000.0}, {48000.0, 44100.0}, {96000.0, 44100.0}};
    const double tones[] = {20.0, 100.0, 1000.0, 5000.0, 10000.0, 15000.0, 19000.0, 20000.0};
    std::printf ("Error against the ideal sine (dB re the tone; lower is better)\n");
    std::printf ("%-16s %8s %10s %10s\n", "ratio", "tone Hz", "ours", "sox -v");
    for (const auto& r : ratios)
        for (const double hz : tones)
        {
            const auto signal = test::makeSine (1, static_cast<int> (kToneSec * r.from), r.from, hz, kToneAmplitude);
            const auto pair = convertBoth (folder, signal, r);
            if (! pair.ok)
            {
                std::printf ("%.1f -> %.1f kHz at %.0f Hz: conversion failed\n", r.from / 1000, r.to / 1000, hz);
                continue;
            }
            std::printf ("%5.1f -> %5.1f kHz %8.0f %10.1f %10.1f\n", r.from / 1000, r.to / 1000, hz,
                         measured (pair.ours, r.to, hz, kToneAmplitude), measured (pair.sox, r.to, hz, kToneAmplitude));
        }
}

void aliasTable (const juce::File& folder)
{
    struct Case
    {
        Ratio ratio;
        double toneHz;
    };
    const Case cases[] = {{{48000.0, 44100.0}, 22500.0}, {{48000.0, 44100.0}, 23500.0}, {{96000.0, 44100.0}, 23000.0},
                          {{96000.0, 44100.0}, 30000.0}, {{96000.0, 44100.0}, 45000.0}, {{192000.0, 48000.0}, 60000.0}};
    std::printf ("\nWhat is left of a tone above the new Nyquist frequency (dB re the tone; lower is better)\n");
    std::printf ("%-16s %8s %10s %10s\n", "ratio", "tone Hz", "ours", "sox -v");
    for (const auto& c : cases)
    {
        const auto signal =
            test::makeSine (1, static_cast<int> (kToneSec * c.ratio.from), c.ratio.from, c.toneHz, kToneAmplitude);
        const auto pair = convertBoth (folder, signal, c.ratio);
        if (! pair.ok)
            continue;
        std::printf ("%5.1f -> %5.1f kHz %8.0f %10.1f %10.1f\n", c.ratio.from / 1000, c.ratio.to / 1000, c.toneHz,
                     measured (pair.ours, c.ratio.to, 0.0, 0.0), measured (pair.sox, c.ratio.to, 0.0, 0.0));
    }
}

void lengthTable (const juce::File& folder)
{
    const int lengths[] = {1001, 44100, 44123, 96007};
    const Ratio ratios[] = {{44100.0, 48000.0}, {48000.0, 44100.0}, {96000.0, 44100.0}};
    std::printf ("\nOutput length in frames (nearest = N x target / source rounded)\n");
    std::printf ("%-16s %8s %10s %10s %10s\n", "ratio", "N", "nearest", "ours", "sox -v");
    for (const auto& r : ratios)
        for (const int n : lengths)
        {
            const auto signal = test::makeSine (1, n, r.from, 1000.0, kToneAmplitude);
            const auto pair = convertBoth (folder, signal, r);
            std::printf ("%5.1f -> %5.1f kHz %8d %10.2f %10d %10d\n", r.from / 1000, r.to / 1000, n, n * r.to / r.from,
                         pair.ours.getNumSamples(), pair.sox.getNumSamples());
        }
}

void speedTable (const juce::File& folder)
{
    const Ratio ratios[] = {{44100.0, 48000.0}, {48000.0, 44100.0}, {96000.0, 44100.0}};
    std::printf ("\nThree minutes of stereo programme, file to file (seconds; best of 3; 'convert' is our\n"
                 "conversion alone, without reading and writing the files)\n");
    std::printf ("%-16s %10s %10s %10s %12s\n", "ratio", "convert", "ours", "sox -v", "ours / sox");
    for (const auto& r : ratios)
    {
        const auto in = folder.getChildFile ("programme.wav");
        const auto soxOut = folder.getChildFile ("sox.wav");
        const auto ourOut = folder.getChildFile ("ours.wav");
        if (! test::writeWav (in, test::makeBeatProgramme (r.from, kProgrammeSec, -1.0, 5), r.from, kFloatBits))
            return;
        double convert = 1e30, ours = 1e30, sox = 1e30;
        for (int round = 0; round < 3; ++round)
        {
            sox = std::min (sox, secondsOf ([&] { soxConvert (in, soxOut, r.to); }));
            const auto start = std::chrono::steady_clock::now();
            double rate = 0.0;
            const auto source = readWav (in, rate);
            juce::AudioBuffer<float> converted;
            convert =
                std::min (convert, secondsOf ([&] { OfflineResampler::convert (source, rate, r.to, converted); }));
            test::writeWav (ourOut, converted, r.to, kFloatBits);
            ours = std::min (ours, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        }
        std::printf ("%5.1f -> %5.1f kHz %10.2f %10.2f %10.2f %12.2f\n", r.from / 1000, r.to / 1000, convert, ours, sox,
                     ours / sox);
    }
}
} // namespace

int main (int argc, char** argv)
{
    const bool speedOnly = argc > 1 && juce::String (argv[1]) == "--speed";
    if (! test::runTool ({"sox", "--version"}))
    {
        std::printf ("sox is not installed (scripts/setup installs it)\n");
        return 1;
    }
    test::TempFolder folder;
    if (! speedOnly)
    {
        errorTable (folder.get());
        aliasTable (folder.get());
        lengthTable (folder.get());
    }
    speedTable (folder.get());
    return 0;
}
