#pragma once

namespace lathewise
{
/** A float passed through unchanged but hidden from the optimiser. Filters
    that repeat a library filter's arithmetic step for step, inlined into a
    stage's loop, put it on their input and output: the optimiser could
    otherwise fuse the filter's first product or sum with the caller's into
    one multiply-add, rounding once where the library's filter, a call away,
    rounds twice. */
class FloatBarrier
{
public:
    static float pass (float value) noexcept
    {
#if defined(__x86_64__)
        asm("" : "+x"(value));
        return value;
#else
        volatile float kept = value;
        return kept;
#endif
    }
};
} // namespace lathewise
