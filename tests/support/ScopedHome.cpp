/*
 * Copies HOME into an owned string before overwriting it, because setenv can invalidate the
 * pointer from getenv; scopes must therefore end in reverse order.
 */
#include "ScopedHome.h"

#include <cstdlib>

namespace lathewise::test
{
ScopedHome::ScopedHome (const juce::File& home)
{
    if (const char* value = std::getenv ("HOME"))
        previous = value;
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
}

ScopedHome::~ScopedHome()
{
    if (previous.has_value())
        ::setenv ("HOME", previous->c_str(), 1);
    else
        ::unsetenv ("HOME");
}
} // namespace lathewise::test
