/*
 * Turns the build's LATHEWISE_VERSION macro into text callers can link against.
 */
#include "EngineVersion.h"

namespace lathewise
{
const char* EngineVersion::text() noexcept
{
    return LATHEWISE_VERSION;
}
} // namespace lathewise
