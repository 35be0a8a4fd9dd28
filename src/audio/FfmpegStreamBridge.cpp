/*
 * Answers libavformat's read and seek requests from a juce::InputStream. Both callbacks go through
 * atOwnPosition, which runs them directly while no lock is set; after share() and join() it first
 * restores the bridge's own position, so two decoders can take turns on one stream. share() must
 * come before join(), which copies its lock.
 */
#include "FfmpegStreamBridge.h"

extern "C"
{
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <cerrno>
#include <cstdio>

namespace lathewise
{
void FfmpegStreamBridge::share (std::mutex& lock)
{
    // Until now only the stream knew the position: with origin 100 and the stream at 612, sharing
    // starts from 512.
    position = stream->getPosition() - origin;
    sharedLock = &lock;
}

void FfmpegStreamBridge::join (const FfmpegStreamBridge& shared)
{
    stream = shared.stream;
    origin = shared.origin;
    sharedLock = shared.sharedLock;
    position = 0;
}

/** operation on the stream; while shared, at this bridge's own position
    under the lock, moved on by advance (operation's result). */
template <typename Operation, typename Advance>
auto FfmpegStreamBridge::atOwnPosition (Operation&& operation, Advance&& advance) -> decltype (operation())
{
    using Result = decltype (operation());
    if (sharedLock == nullptr)
        return operation();

    const std::lock_guard<std::mutex> lock (*sharedLock);
    // The other bridge may have moved the stream since this one's last call. A failed move returns
    // a negative error and leaves position unchanged.
    if (! stream->setPosition (origin + position))
        return static_cast<Result> (AVERROR (EIO));
    const auto result = operation();
    advance (result);
    return result;
}

int FfmpegStreamBridge::readHere (uint8_t* buffer, int size)
{
    const auto got = stream->read (buffer, size);
    // FFmpeg expects AVERROR_EOF rather than 0 at the end; a negative result is reported the same
    // way.
    return got > 0 ? got : AVERROR_EOF;
}

int64_t FfmpegStreamBridge::seekHere (int64_t offset, int whence)
{
    const auto total = stream->getTotalLength();
    const auto length = total >= 0 ? total - origin : juce::int64 (-1);

    whence &= ~AVSEEK_FORCE;
    // A size query moves nothing and counts from origin: 1000 bytes with origin 100 give 900.
    if (whence == AVSEEK_SIZE)
        return length >= 0 ? length : AVERROR (ENOSYS);

    juce::int64 target = 0;
    if (whence == SEEK_SET)
        target = offset;
    else if (whence == SEEK_CUR)
        target = stream->getPosition() - origin + offset;
    else if (whence == SEEK_END && length >= 0)
        target = length + offset;
    else
        return AVERROR (EINVAL);

    if (target < 0 || ! stream->setPosition (origin + target))
        return AVERROR (EIO);

    return stream->getPosition() - origin;
}

int FfmpegStreamBridge::read (void* opaque, uint8_t* buffer, int size)
{
    auto& self = *static_cast<FfmpegStreamBridge*> (opaque);
    return self.atOwnPosition ([&] { return self.readHere (buffer, size); },
                               [&] (int got)
                               {
                                   if (got > 0)
                                       self.position += got;
                               });
}

int64_t FfmpegStreamBridge::seek (void* opaque, int64_t offset, int whence)
{
    auto& self = *static_cast<FfmpegStreamBridge*> (opaque);
    return self.atOwnPosition ([&] { return self.seekHere (offset, whence); },
                               [&] (int64_t result)
                               {
                                   // A size query returns a length, which must not be taken for
                                   // the new position.
                                   if (result >= 0 && (whence & AVSEEK_SIZE) == 0)
                                       self.position = result;
                               });
}
} // namespace lathewise
