#include "AddressSpaceHeadroom.h"

#include "OutOfMemory.h"

#include <string>
#include <sys/mman.h>

namespace lathewise
{
void AddressSpaceHeadroom::require (size_t bytes, const char* forWhat)
{
    // Inaccessible and unreserved: it costs no memory, only address space,
    // which is what the limit counts.
    void* region = ::mmap (nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED)
        throw OutOfMemory (std::to_string (bytes >> 20) + " MiB of address space for " + forWhat);
    ::munmap (region, bytes);
}
} // namespace lathewise
