#pragma once

#include "WavFixture.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace lathewise::test
{
/** Short excerpts of real songs from Debian's game-music packages (unpacked
    into .deps by scripts/setup), encoded by several independent encoders into
    every type the loader reads. Made once per test executable, in a temporary
    folder that lives as long as the process. */
class RealMusicExcerpts
{
public:
    /** One excerpt as one encoder wrote it. */
    struct Encoded
    {
        juce::String name; // "<encoder> <settings>, <song>", e.g. "oggenc -q 5, guitars"
        juce::File file;
        juce::File source;        // the PCM WAV the encoder was given
        juce::int64 sourceFrames; // its length, which a gapless decode reproduces exactly
        double sampleRate;
    };

    /** Whether the songs are unpacked (scripts/setup does it). */
    static bool available();

    /** The shared set; built on first use. */
    static const RealMusicExcerpts& get();

    /** Every excerpt in every encoding; empty entries never appear, a failed
        encoder is listed in failures instead. */
    std::vector<Encoded> encoded;
    juce::StringArray failures;

    /** The encoding with this name; nullptr when there is none. */
    const Encoded* find (const juce::String& name) const;

    /** A scratch file name in the shared folder. */
    juce::File scratch (const juce::String& name) const { return folder.file (name); }

private:
    RealMusicExcerpts();
    void makeSources();
    void encodeAll();

    TempFolder folder;
};
} // namespace lathewise::test
