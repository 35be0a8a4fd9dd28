#include "FfmpegSampleConversion.h"

extern "C"
{
#include <libavutil/samplefmt.h>
}

#include <algorithm>

namespace lathewise
{
namespace
{
/** One channel of a decoded frame as floats: every stride-th sample from
    first, converted by convert. */
template <typename Sample, typename Convert>
void convertRun (const uint8_t* data, int first, int stride, int count, float* out, Convert convert)
{
    const auto* in = reinterpret_cast<const Sample*> (data) + first;
    for (int i = 0; i < count; ++i)
        out[i] = convert (in[i * stride]);
}
} // namespace

/** The switch on the sample format runs once per frame and channel, not once
    per sample. */
void FfmpegSampleConversion::toFloats (const uint8_t* data, int first, int stride, int count, int format, float* out)
{
    // The 32- and 64-bit integers are scaled in double precision, so that
    // each conversion rounds once.
    switch (static_cast<AVSampleFormat> (format))
    {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
        return convertRun<uint8_t> (data, first, stride, count, out,
                                    [] (uint8_t x)
                                    { return static_cast<float> (static_cast<int> (x) - 128) / 128.0f; });
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
        return convertRun<int16_t> (data, first, stride, count, out,
                                    [] (int16_t x) { return static_cast<float> (x) / 32768.0f; });
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
        return convertRun<int32_t> (data, first, stride, count, out,
                                    [] (int32_t x)
                                    { return static_cast<float> (static_cast<double> (x) / 2147483648.0); });
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_S64P:
        return convertRun<int64_t> (data, first, stride, count, out,
                                    [] (int64_t x)
                                    { return static_cast<float> (static_cast<double> (x) / 9223372036854775808.0); });
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
        return convertRun<float> (data, first, stride, count, out, [] (float x) { return x; });
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP:
        return convertRun<double> (data, first, stride, count, out, [] (double x) { return static_cast<float> (x); });
    case AV_SAMPLE_FMT_NONE:
    case AV_SAMPLE_FMT_NB:
    default:
        std::fill (out, out + count, 0.0f);
    }
}

bool FfmpegSampleConversion::isSupported (int format)
{
    return format > AV_SAMPLE_FMT_NONE && format < AV_SAMPLE_FMT_NB;
}
} // namespace lathewise
