#include "ProgrammeLoudness.h"

namespace lathewise
{
ProgrammeLoudness::ProgrammeLoudness() : blocks (StreamingMeterProcessor::kHistogramBins) {}

void ProgrammeLoudness::add (const StreamingMeterProcessor& meter)
{
    add (meter.blocks());
}

void ProgrammeLoudness::add (const StreamingMeterProcessor::Histogram& streamBlocks)
{
    // Blocks of equal loudness fall into the same bin whichever stream they
    // came from, so the programme's histogram is the streams' summed.
    for (size_t i = 0; i < blocks.size() && i < streamBlocks.size(); ++i)
    {
        blocks[i].count += streamBlocks[i].count;
        blocks[i].sumPower += streamBlocks[i].sumPower;
    }
}

float ProgrammeLoudness::integratedLufs() const
{
    return StreamingMeterProcessor::integratedLufsOf (blocks);
}
} // namespace lathewise
