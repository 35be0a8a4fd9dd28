#pragma once

#include <new>
#include <string>

namespace lathewise
{
/** The standard allocation failure, saying what could not be had: memory the
    FFmpeg libraries asked for, or the address space to map one of them into.
    Raised where a library reports the shortage as an error code instead of
    throwing, so that every way of running out of memory reaches the caller
    the same way, as std::bad_alloc. */
class OutOfMemory : public std::bad_alloc
{
public:
    explicit OutOfMemory (std::string whatFailed) : text (std::move (whatFailed)) {}

    const char* what() const noexcept override { return text.c_str(); }

private:
    std::string text;
};
} // namespace lathewise
