#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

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

    /** Has the kernel back the whole pages inside [data, data + bytes) now,
        zeroed and writable: the cost of their first touch, paid up front (on
        another thread, it overlaps the work that fills them). A kernel without
        the request leaves the pages to be touched as usual. */
    static void populate (void* data, size_t bytes) noexcept
    {
        const auto pageBytes = static_cast<uintptr_t> (sysconf (_SC_PAGESIZE));
        const auto begin = reinterpret_cast<uintptr_t> (data);
        const auto first = (begin + pageBytes - 1) & ~(pageBytes - 1);
        const auto end = (begin + bytes) & ~(pageBytes - 1);
        if (end > first)
            madvise (reinterpret_cast<void*> (first), end - first, MADV_POPULATE_WRITE);
    }
};
} // namespace lathewise
