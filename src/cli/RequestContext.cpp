/*
 * Reads request members as plain text and builds file paths from such text.
 */
#include "RequestContext.h"

namespace lathewise
{
juce::String RequestContext::textOf (const juce::var& request, const char* key)
{
    const auto& value = request[key];
    if (value.isString() || value.isInt() || value.isInt64() || value.isDouble())
        return value.toString();
    return {};
}

juce::File RequestContext::pathFromText (const juce::String& text)
{
    // Resolving "" would give the working folder itself, so an empty File is returned.
    if (text.isEmpty())
        return {};
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}
} // namespace lathewise
