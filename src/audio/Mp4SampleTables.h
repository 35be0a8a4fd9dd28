#pragma once

#include <juce_core/juce_core.h>

namespace lathewise
{
/** The sample tables of an MP4 file's tracks, read from its bytes apart from
    the demuxer: false only when they provably contradict one another. The
    position is relative to origin, where the file starts in the stream; the
    stream's position is left anywhere. */
class Mp4SampleTables
{
public:
    /** Every sound track's sample tables agree with one another and with its
        edit list: the sample sizes (stsz), the time-to-sample runs (stts) and
        the samples the chunk runs (stsc over stco or co64) place count the
        same samples; the chunk runs start at the first chunk, rise and name
        a sample description that exists; and the media's duration (the sum
        of the stts deltas) covers every edit, to within one tick of the
        movie's timescale. Tracks of a fragmented file, whose samples lie in
        its fragments, are not judged by these tables. */
    static bool agree (juce::InputStream& stream, juce::int64 origin);
};
} // namespace lathewise
