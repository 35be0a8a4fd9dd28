#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace lathewise::test
{
/** Points HOME at the given folder while alive, so code that resolves per-user folders (the
    user application-data folder on Linux is ~/.config) stays inside a test's own folder.
    The previous value, or its absence, is restored on destruction. */
class ScopedHome
{
public:
    explicit ScopedHome (const juce::File& home);
    ~ScopedHome();
    ScopedHome (const ScopedHome&) = delete;
    ScopedHome& operator= (const ScopedHome&) = delete;

private:
    std::optional<std::string> previous;
};
} // namespace lathewise::test
