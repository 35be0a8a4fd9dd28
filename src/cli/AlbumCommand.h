#pragma once

#include "AlbumRequest.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace lathewise
{
/** "album": masters every track of an album in one job, two tracks at a
    time, with one loudness gain for the whole album (its programme loudness
    meets the target and the tracks keep their loudness relative to each
    other) or each track matched on its own. Every track is delivered,
    decoded again and verified as a render's master is, and nothing is moved
    into place until all are: the tracks' masters, reports and result files,
    then the album's report and result file beside the first track. */
class AlbumCommand
{
public:
    static constexpr const char* kMeasuringMessage = "Measuring the album's loudness";
    static constexpr const char* kMasteringMessage = "Mastering and verifying the album's tracks";
    static constexpr const char* kReadyMessage = "Album ready. Every track was delivered, decoded again and verified.";
    static constexpr const char* kReadingMessage = "Reading the album's tracks";
    static constexpr const char* kGaplessShapeMessage =
        "The tracks of a gapless album must share one sample rate and channel count, and be delivered at it.";
    static constexpr const char* kAlbumFilesMessage =
        "The album's masters and reports could not be saved completely. No partial files were kept.";

    /** The host's bar: the album's measuring pass up to kMeasuredAt (album
        loudness only), the tracks' masters up to kMasteredAt. */
    static constexpr double kMasteringFrom = 0.04;
    static constexpr double kMeasuredAt = 0.30;
    /** A gapless album's tracks are read up to here. */
    static constexpr double kGaplessReadAt = 0.15;
    static constexpr double kMasteredAt = 0.96;

    /** Tracks kept in memory between the measuring pass and their masters
        (each source with the chain's recording of it), at most this much in
        all; a track beyond it is read and its chain run again. */
    static constexpr int64_t kKeptBytes = int64_t{2} << 30;

    /** Runs the album, whose lock the driver holds. Throws RequestFailure. */
    static void run (const AlbumRequest& album, const juce::File& lockFile);

    /** Every track's input. */
    static juce::Array<juce::File> inputsOf (const AlbumRequest& album);
};
} // namespace lathewise
