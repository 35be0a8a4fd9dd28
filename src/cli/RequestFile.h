#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace lathewise
{
/** The request file as the driver reads it: a regular file of at most
    kMaxBytes, opened without blocking (a FIFO without a writer, a device or a
    folder is refused at once, never read), holding exactly one JSON object.
    Only the keys a request or its settings read are kept, so the time taken
    grows with the file's length alone, however many other keys it holds. */
class RequestFile
{
public:
    RequestFile() = delete;

    /** A request is a few kilobytes; this leaves room for any host's extras
        while a runaway or hostile file cannot fill the memory. */
    static constexpr std::size_t kMaxBytes = 8 * 1024 * 1024;

    /** False for anything that is not a readable regular file of at most
        kMaxBytes holding one JSON object. */
    static bool read (const juce::File& file, juce::var& request);

    /** The same; on false, detail says what is wrong with the file (the
        system's reason it cannot be read, its size, where its JSON fails). */
    static bool read (const juce::File& file, juce::var& request, juce::String& detail);

    /** The same for bytes already read. */
    static bool parse (const char* bytes, std::size_t size, juce::var& request);
    static bool parse (const char* bytes, std::size_t size, juce::var& request, juce::String& detail);
};
} // namespace lathewise
