#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>

namespace lathewise
{
/** The one exception of the request driver: its message is the sentence shown
    to the user in the "error" or "cancelled" line. */
class RequestFailure : public std::runtime_error
{
public:
    explicit RequestFailure (const juce::String& message) : std::runtime_error (message.toStdString()) {}

    juce::String message() const { return juce::String::fromUTF8 (what()); }
};
} // namespace lathewise
