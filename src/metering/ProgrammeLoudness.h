#pragma once

#include "metering/StreamingMeterProcessor.h"

namespace lathewise
{
/** The loudness of a programme of several streams (an album's tracks) taken
    as one, as EBU R 128 defines programme loudness: every stream's 400 ms
    blocks gated together, so a quiet track weighs as its blocks do and the
    relative gate is the programme's, not each track's. Each stream is
    measured by its own meter; its blocks are added here. */
class ProgrammeLoudness
{
public:
    ProgrammeLoudness();

    /** Adds the blocks one stream's meter measured. */
    void add (const StreamingMeterProcessor& meter);
    void add (const StreamingMeterProcessor::Histogram& blocks);

    /** The programme's integrated loudness, LUFS; -100 when no block passes the gates. */
    float integratedLufs() const;

private:
    StreamingMeterProcessor::Histogram blocks;
};
} // namespace lathewise
