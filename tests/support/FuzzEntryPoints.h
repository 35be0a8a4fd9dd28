#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace lathewise::test
{
/** The inputs the engine takes from outside, each fed arbitrary bytes. Shared by
    the libFuzzer targets in fuzz/ and by the test that replays their committed
    corpora and regression cases, so both run exactly the same code.

    Each entry returns an empty text when every property it checks held, and
    otherwise a sentence naming the broken one. Crashes, hangs, leaks and
    undefined behaviour are for the sanitizers and the fuzzer to catch. */
class FuzzEntryPoints
{
public:
    using Entry = juce::String (*) (const std::uint8_t* data, std::size_t size);

    /** The bytes as a request file: read as the driver reads it, then the
        settings built from "parameters" and validated. */
    static juce::String requestReader (const std::uint8_t* data, std::size_t size);

    /** The bytes as a user preset file in a scratch presets folder, loaded by name. */
    static juce::String presetFile (const std::uint8_t* data, std::size_t size);

    /** The bytes as text: every line through the metadata cleaning rules, the
        "key=value" lines as a decoder's metadata pairs, and the cleaned record
        written into a small WAV's INFO chunk and read back. */
    static juce::String metadataCleaner (const std::uint8_t* data, std::size_t size);

    /** The first byte picks an extension the loader knows; the rest is written
        to a scratch file of that type, probed as the driver probes, loaded and,
        when the probe accepts it, measured; a WAV also goes through the check
        of delivered WAV files. */
    static juce::String audioLoader (const std::uint8_t* data, std::size_t size);

    /** The extensions audioLoader picks from, in first-byte order (byte modulo count). */
    static const juce::StringArray& loaderExtensions();

    /** The entry for a target name ("RequestReaderFuzzer", ...), or nullptr. */
    static Entry entryFor (const juce::String& targetName);

    /** For the fuzz targets: prints the broken property and aborts, so the
        fuzzer keeps the input as a crash. */
    static void abortIfBroken (const juce::String& violation);
};
} // namespace lathewise::test
