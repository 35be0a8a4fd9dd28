/*
 * Builds temporary file names that stay within the byte limit by cutting the stem of the target's
 * name, then draws random names until one is free in the target's folder. Nothing is created here;
 * the caller gets only the name. Lengths are counted in UTF-8 bytes, not characters.
 */
#include "HiddenTemporaryFile.h"

namespace lathewise
{
namespace
{
int bytesOf (const juce::String& text)
{
    return static_cast<int> (text.getNumBytesAsUTF8());
}

/** The longest start of text that takes at most maxBytes in UTF-8. */
juce::String startWithin (const juce::String& text, int maxBytes)
{
    auto result = text;
    while (bytesOf (result) > maxBytes)
        result = result.dropLastCharacters (juce::jmax (1, (bytesOf (result) - maxBytes) / 4));
    return result;
}
} // namespace

bool HiddenTemporaryFile::nameFits (const juce::File& file)
{
    return bytesOf (file.getFileName()) <= kMaxNameBytes;
}

juce::File HiddenTemporaryFile::beside (const juce::File& target)
{
    auto stem = target.getFileNameWithoutExtension();
    auto extension = target.getFileExtension();
    const juce::String marker ("_temp");
    constexpr int kRandomHexBytes = 8;
    constexpr int kDotBytes = 1;
    if (bytesOf (extension) + bytesOf (marker) + kRandomHexBytes + kDotBytes > kMaxNameBytes)
        extension = {}; // an absurd extension is not worth keeping
    // With ".wav" this leaves 255 - 1 - 5 - 8 - 4 = 237 bytes for the stem. The check above keeps
    // it from going negative.
    const auto room = kMaxNameBytes - kDotBytes - bytesOf (marker) - kRandomHexBytes - bytesOf (extension);
    stem = startWithin (stem, room);

    auto& random = juce::Random::getSystemRandom();
    const auto folder = target.getParentDirectory();
    for (;;)
    {
        const auto hex = juce::String::toHexString (random.nextInt()).paddedLeft ('0', kRandomHexBytes);
        const auto candidate = folder.getChildFile ("." + stem + marker + hex + extension);
        if (! candidate.exists())
            return candidate;
    }
}
} // namespace lathewise
