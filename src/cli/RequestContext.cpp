#include "RequestContext.h"

namespace lathewise
{
juce::File RequestContext::pathFromText (const juce::String& text)
{
    if (text.isEmpty())
        return {};
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}
} // namespace lathewise
