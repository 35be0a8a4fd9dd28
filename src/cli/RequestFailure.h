#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>

namespace lathewise
{
/** The one exception of the request driver: its message is the sentence shown
    to the user in the "error" or "cancelled" line, and its detail, when there
    is one, says what was wrong and where (a setting's key and value, a file
    and the system's reason). The message is the stable part a host may match;
    the detail is for people. */
class RequestFailure : public std::runtime_error
{
public:
    /** A request that cannot be read or whose members do not fit together. */
    static constexpr const char* kInvalidRequestMessage = "Invalid mastering request.";

    explicit RequestFailure (const juce::String& message, const juce::String& detail = {})
        : std::runtime_error (message.toStdString()), detailText (detail)
    {
    }

    juce::String message() const { return juce::String::fromUTF8 (what()); }
    const juce::String& detail() const noexcept { return detailText; }

private:
    juce::String detailText;
};
} // namespace lathewise
