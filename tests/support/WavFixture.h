#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace lathewise::test
{
/** Writes buffer as a PCM WAV file (the tests' own fixtures). */
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
               int bitsPerSample = 24);

/** The names of the hidden files and folders anywhere below folder: temporary
    files a run left behind. */
juce::StringArray hiddenFilesBelow (const juce::File& folder);

/** A folder under the system temp folder, deleted with everything in it when the object ends. */
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    const juce::File& get() const { return folder; }
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

private:
    juce::File folder;
};
} // namespace lathewise::test
