#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace lathewise
{
/** Text from bytes that claim to be UTF-8 but come from outside (tags in music
    files, the command line). The library's strings assume valid UTF-8: an
    overlong or truncated sequence makes them count fewer bytes than they then
    copy, and read or write past their buffers. Every byte sequence that is not
    strictly valid UTF-8 (overlong forms, surrogates, beyond U+10FFFF, cut short)
    becomes U+FFFD here, one per byte. */
class Utf8Text
{
public:
    Utf8Text() = delete;

    /** The offset of the first byte that does not start a valid sequence (a
        zero byte counts as valid), or size when all of them are valid UTF-8. */
    static std::size_t firstInvalidByte (const char* bytes, std::size_t size);

    /** The bytes up to size or the first zero byte, whichever comes first. */
    static juce::String fromBytes (const char* bytes, std::size_t size);

    /** A zero-terminated C string. */
    static juce::String fromCString (const char* text);

    /** Text for a field that is one line wherever it is shown (a title in a
        report line, a tag): every control character (C0, DEL, C1) and the
        Unicode line and paragraph separators become a space, so no value can
        start a line of its own. */
    static juce::String oneLine (const juce::String& text);
};
} // namespace lathewise
