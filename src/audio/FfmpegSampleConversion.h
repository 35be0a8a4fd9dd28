#pragma once

#include <cstdint>

namespace lathewise
{
/** Decoded samples, in any of FFmpeg's sample formats, as 32-bit floats. */
struct FfmpegSampleConversion
{
    /** Whether format (an AVSampleFormat) is one toFloats converts. */
    static bool isSupported (int format);

    /** One channel of a decoded frame as floats: count samples, every
        stride-th from first, of data in format (an AVSampleFormat). A format
        it does not know gives silence. */
    static void toFloats (const uint8_t* data, int first, int stride, int count, int format, float* out);
};
} // namespace lathewise
