/*
 * Screens outside bytes for strict UTF-8 before they reach a juce::String, and flattens text to a
 * single line. One helper judges each multi-byte sequence; the scan that reports the first bad
 * offset and the conversion that substitutes replacement characters both step by the length it
 * returns, so they agree on what is valid. They differ at a zero byte, which the scan passes over
 * and the conversion stops at.
 */
#include "Utf8Text.h"

#include <cstring>
#include <string>

namespace lathewise
{
namespace
{
constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

/** The length of the valid sequence starting at p, or 0 when it is not one. */
std::size_t validSequenceLength (const unsigned char* p, std::size_t available)
{
    const unsigned char lead = p[0];
    std::size_t extra = 0;
    char32_t codePoint = 0, smallest = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        extra = 1;
        codePoint = lead & 0x1Fu;
        smallest = 0x80;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        extra = 2;
        codePoint = lead & 0x0Fu;
        smallest = 0x800;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        extra = 3;
        codePoint = lead & 0x07u;
        smallest = 0x10000;
    }
    else
    {
        return 0;
    }

    // Checked before the loop reads p[1] onwards: E2 82 at the end of the buffer has extra 2 and
    // available 2, so it is refused without touching p[2].
    if (extra >= available)
        return 0;
    for (std::size_t k = 1; k <= extra; ++k)
    {
        if ((p[k] & 0xC0u) != 0x80u)
            return 0;
        codePoint = (codePoint << 6) | (p[k] & 0x3Fu);
    }
    // The byte patterns alone let bad values through: E0 80 AF decodes to 0x2F, below its smallest
    // of 0x800; ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    return codePoint < smallest || codePoint > 0x10FFFF || surrogate ? 0 : extra + 1;
}
} // namespace

std::size_t Utf8Text::firstInvalidByte (const char* bytes, std::size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    for (std::size_t i = 0; i < size;)
    {
        const auto length = p[i] < 0x80 ? std::size_t{1} : validSequenceLength (p + i, size - i);
        if (length == 0)
            return i;
        i += length;
    }
    return size;
}

juce::String Utf8Text::fromBytes (const char* bytes, std::size_t size)
{
    if (bytes == nullptr)
        return {};

    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    std::string valid;
    valid.reserve (size);
    for (std::size_t i = 0; i < size && p[i] != 0;)
    {
        if (p[i] < 0x80)
        {
            valid += static_cast<char> (p[i++]);
            continue;
        }
        if (const auto length = validSequenceLength (p + i, size - i); length > 0)
        {
            valid.append (bytes + i, length);
            i += length;
            continue;
        }
        // Stepping one byte at a time keeps a valid character that follows a broken sequence: E2
        // 82 41 becomes two replacement characters and then A.
        valid += kReplacementCharacter;
        ++i;
    }
    return juce::String::fromUTF8 (valid.data(), static_cast<int> (valid.size()));
}

juce::String Utf8Text::oneLine (const juce::String& text)
{
    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // Replacement is one for one, so CR LF becomes two spaces.
        const bool breaks = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
        result += breaks ? static_cast<juce::juce_wchar> (' ') : c;
    }
    return result;
}

juce::String Utf8Text::fromCString (const char* text)
{
    return text == nullptr ? juce::String() : fromBytes (text, std::strlen (text));
}
} // namespace lathewise
