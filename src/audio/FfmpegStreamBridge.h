#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <mutex>

namespace lathewise
{
/** FFmpeg's byte I/O on a juce::InputStream, with positions relative to where
    the stream stood when the reader was created. While two decoders read the
    one stream (the two halves of a FLAC file), each bridge keeps its own
    position and moves the stream to it under the shared lock. */
struct FfmpegStreamBridge
{
    juce::InputStream* stream = nullptr;
    juce::int64 origin = 0;
    std::mutex* sharedLock = nullptr;
    juce::int64 position = 0; // kept while shared

    void share (std::mutex& lock);

    /** A second bridge on a shared one's stream, at its start. */
    void join (const FfmpegStreamBridge& shared);

    /** The callbacks of FFmpeg's custom I/O; opaque is the bridge. */
    static int read (void* opaque, uint8_t* buffer, int size);
    static int64_t seek (void* opaque, int64_t offset, int whence);

private:
    template <typename Operation, typename Advance>
    auto atOwnPosition (Operation&& operation, Advance&& advance) -> decltype (operation());

    int readHere (uint8_t* buffer, int size);
    int64_t seekHere (int64_t offset, int whence);
};
} // namespace lathewise
