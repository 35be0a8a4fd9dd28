#pragma once

namespace lathewise
{
/** A song's loudness and peaks as one measurement reads them: what the
    analysis reports and what the advice is decided from. -70 stands for
    silence and for a figure that could not be measured. */
struct LoudnessReading
{
    float lufs = -70.0f;       // integrated loudness, LUFS
    float truePeak = -70.0f;   // larger channel, dBTP
    float samplePeak = -70.0f; // larger channel, dBFS
};
} // namespace lathewise
