#pragma once

#include <cstddef>

namespace lathewise
{
/** Room left under the process's address-space limit. FFTW's planner (behind
    the chain's FFTs and convolutions) ends the process when an allocation of
    its own fails instead of reporting it; work that plans FFTs first makes
    sure it has room, so that a shortage shows as the standard allocation
    failure before the planner can meet it. */
struct AddressSpaceHeadroom
{
    /** Throws OutOfMemory, naming forWhat, unless a region of bytes can be
        mapped now; the region is given back at once. */
    static void require (size_t bytes, const char* forWhat);
};
} // namespace lathewise
