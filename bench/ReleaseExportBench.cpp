// One render delivering four forms of a master (24-bit WAV at the source
// rate, 16-bit WAV at 44.1 kHz, MP3 at its first quality, M4A at its first
// quality) against the four single exports that deliver the same files, on a
// song given as a WAV file. The two ways run in pairs, alternating which goes
// first; prints every pair's wall times, both medians and their ratio (below
// 1: the release is faster). With MODE "release" or "singles" it runs that
// way alone, once (for its peak memory). bench/release-speed.sh runs it on a
// real song.
//
//   ReleaseExportBench SONG.wav [PAIRS] [PRESET] [MODE]
#include "render/ExportPipeline.h"
#include "render/ReleaseExport.h"
#include "settings/PresetManager.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace lathewise;
using Kind = ExportFormat::Kind;

namespace
{
struct Form
{
    const char* file;
    Kind kind;
    int quality;
    double rate;
};
const Form kForms[] = {{"studio.wav", Kind::Wav, 0, 0.0},
                       {"cd.wav", Kind::Wav, 1, 44100.0},
                       {"master.mp3", Kind::Mp3, 0, 0.0},
                       {"master.m4a", Kind::M4a, 0, 0.0}};

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

std::vector<ExportOptions> deliveriesIn (const juce::File& folder)
{
    std::vector<ExportOptions> deliveries;
    for (const auto& form : kForms)
    {
        ExportOptions options;
        options.outputFile = folder.getChildFile (form.file);
        options.format = form.kind;
        options.qualityIndex = form.quality;
        options.targetSampleRate = form.rate;
        deliveries.push_back (options);
    }
    return deliveries;
}

/** The four files as four single exports; the time taken, or -1 on failure. */
double timeSingles (const juce::AudioBuffer<float>& song, double rate, const ParameterState& settings,
                    const juce::File& folder)
{
    const auto start = std::chrono::steady_clock::now();
    for (const auto& options : deliveriesIn (folder))
        if (juce::String error; ! ExportPipeline::run (song, rate, "song.wav", settings, options, error, {}, {}))
        {
            std::fprintf (stderr, "single export failed: %s\n", error.toRawUTF8());
            return -1.0;
        }
    return secondsSince (start);
}

/** When the release's progress passed the end of the matchings and the end of
    the renders, s from its start. */
struct Phases
{
    double matched = 0.0;
    double rendered = 0.0;
};

/** The four files as one release; the time taken, or -1 on failure. */
double timeRelease (const juce::AudioBuffer<float>& song, double rate, const ParameterState& settings,
                    const juce::File& folder, Phases& phases)
{
    const auto start = std::chrono::steady_clock::now();
    const auto renderEnd = ReleaseExport::renderProgressEndFor (static_cast<int> (std::size (kForms)));
    const auto progress = [&] (float x)
    {
        if (x >= ReleaseExport::kMatchingProgressEnd && phases.matched == 0.0)
            phases.matched = secondsSince (start);
        if (x >= renderEnd && phases.rendered == 0.0)
            phases.rendered = secondsSince (start);
    };
    PlacedFiles placement;
    std::vector<ExportOutcome> delivered;
    juce::String error;
    int failed = -1;
    if (! ReleaseExport::run (song, rate, "song.wav", settings, deliveriesIn (folder), placement, delivered, error,
                              failed, progress, {}))
    {
        std::fprintf (stderr, "release failed at delivery %d: %s\n", failed, error.toRawUTF8());
        return -1.0;
    }
    placement.keep();
    return secondsSince (start);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: ReleaseExportBench SONG.wav [PAIRS] [PRESET] [release|singles]\n");
        return 2;
    }
    const int pairs = argc > 2 ? std::max (1, std::atoi (argv[2])) : 3;
    const juce::String preset = argc > 3 ? argv[3] : "Punchy Streaming Master";
    const juce::String mode = argc > 4 ? argv[4] : "";

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (
        juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]).createInputStream().release(), true));
    if (reader == nullptr)
    {
        std::fprintf (stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    juce::AudioBuffer<float> song (2, static_cast<int> (reader->lengthInSamples));
    reader->read (&song, 0, song.getNumSamples(), 0, true, true);
    const double rate = reader->sampleRate;

    const juce::TemporaryFile scratch;
    const auto work = scratch.getFile();
    ParameterState settings;
    if (! PresetManager (work.getChildFile ("presets")).loadPreset (preset, settings))
    {
        std::fprintf (stderr, "no preset %s\n", preset.toRawUTF8());
        return 1;
    }
    settings.normalizeActive = true;

    std::printf ("%.1f s song at %.0f Hz, %s, four deliveries\n", song.getNumSamples() / rate, rate,
                 preset.toRawUTF8());
    if (mode == "release" || mode == "singles")
    {
        const auto folder = work.getChildFile (mode);
        folder.createDirectory();
        Phases phases;
        const double seconds = mode == "release" ? timeRelease (song, rate, settings, folder, phases)
                                                 : timeSingles (song, rate, settings, folder);
        work.deleteRecursively();
        std::printf ("%s alone: %.2f s\n", mode.toRawUTF8(), seconds);
        return seconds < 0.0 ? 1 : 0;
    }
    std::vector<double> singles, releases;
    for (int pair = 0; pair < pairs; ++pair)
    {
        const auto folder = work.getChildFile ("pair" + juce::String (pair));
        folder.getChildFile ("singles").createDirectory();
        folder.getChildFile ("release").createDirectory();
        const bool releaseFirst = pair % 2 == 0;
        Phases phases;
        const double first = releaseFirst ? timeRelease (song, rate, settings, folder.getChildFile ("release"), phases)
                                          : timeSingles (song, rate, settings, folder.getChildFile ("singles"));
        const double second = releaseFirst
                                  ? timeSingles (song, rate, settings, folder.getChildFile ("singles"))
                                  : timeRelease (song, rate, settings, folder.getChildFile ("release"), phases);
        folder.deleteRecursively();
        if (first < 0.0 || second < 0.0)
            return 1;
        releases.push_back (releaseFirst ? first : second);
        singles.push_back (releaseFirst ? second : first);
        std::printf ("pair %d (%s first): release %.2f s (matched at %.2f s, rendered at %.2f s), four singles "
                     "%.2f s\n",
                     pair + 1, releaseFirst ? "release" : "singles", releases.back(), phases.matched, phases.rendered,
                     singles.back());
    }
    work.deleteRecursively();
    const double release = median (releases), single = median (singles);
    std::printf ("median: release %.2f s, four singles %.2f s, ratio %.2f\n", release, single, release / single);
    return 0;
}
