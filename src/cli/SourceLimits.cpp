#include "SourceLimits.h"

#include "RenderCommand.h"
#include "core/EngineLimits.h"

#include <charconv>

namespace lathewise
{
namespace
{
/** A rate as a person writes it: 44100, 22050.5. */
juce::String hertz (double rate)
{
    char text[32];
    const auto end = std::to_chars (text, text + sizeof (text), rate).ptr;
    return juce::String (text, static_cast<size_t> (end - text)) + " Hz";
}
} // namespace

AudioFileManager::SourceCheck SourceLimits::forFile (const juce::File& file, const juce::var& request)
{
    return [path = file.getFullPathName(), request] (const juce::AudioFormatReader* reader, juce::String& error,
                                                     juce::String& detail)
    {
        if (reader == nullptr)
            detail.clear();
        else if (reader->numChannels < 1 || reader->numChannels > 2)
            detail = path + " has " + juce::String (reader->numChannels) + " channels; 1 or 2 are supported";
        else if (! (reader->sampleRate >= EngineLimits::kMinSampleRateHz
                    && reader->sampleRate <= EngineLimits::kMaxSampleRateHz))
            detail = path + " is at " + hertz (reader->sampleRate) + "; " + hertz (EngineLimits::kMinSampleRateHz)
                     + " to " + hertz (EngineLimits::kMaxSampleRateHz) + " are supported";
        else if (reader->lengthInSamples < 1)
            detail = path + " holds no frames";
        else if (reader->lengthInSamples > EngineLimits::kMaxSourceFrames)
            detail = path + " has " + juce::String (reader->lengthInSamples) + " frames; at most "
                     + juce::String (EngineLimits::kMaxSourceFrames) + " are supported";
        else
            return request.isVoid() || RenderCommand::checkLength (request, *reader, error, detail);
        error = kUnsupportedSourceMessage;
        return false;
    };
}
} // namespace lathewise
