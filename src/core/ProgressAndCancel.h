#pragma once

#include <functional>

namespace lathewise
{
/** Takes the fraction of a long job done, from 0 to 1; may be empty. */
using ProgressFunction = std::function<void (float)>;
/** Returns true once the job should stop; may be empty. Long jobs poll it
    between blocks. */
using CancelFunction = std::function<bool()>;
} // namespace lathewise
