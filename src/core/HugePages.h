#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

namespace lathewise
{
/** Asks the kernel to back a large buffer with huge pages where it can: a
    whole song touched for the first time otherwise costs one page fault per
    4 KiB (about 21,000 for three minutes of stereo float), a large part of
    reading it. Only a hint; nothing changes when the kernel declines. */
class HugePages
{
public:
    static constexpr size_t kHugePageBytes = size_t{2} << 20;

    /** Advises the huge pages wholly inside [data, data + bytes); smaller
        buffers are left alone. */
    static void advise (void* data, size_t bytes) noexcept
    {
        const auto begin = reinterpret_cast<uintptr_t> (data);
        const auto first = (begin + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
        const auto end = (begin + bytes) & ~(kHugePageBytes - 1);
        if (end > first)
            madvise (reinterpret_cast<void*> (first), end - first, MADV_HUGEPAGE);
    }
};
} // namespace lathewise
