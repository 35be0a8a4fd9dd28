#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <string_view>

namespace lathewise
{
/** Reads JSON text from anywhere (request files, preset files) into the audio
    library's values, in one pass over the bytes and in time linear in their
    number:

    - the text is exactly one JSON value with only whitespace around it:
      trailing content, a second value, or a trailing comma is refused;
    - "\u" escapes of a surrogate pair give the one character they encode; a
      surrogate escape without its partner is refused (it encodes nothing);
    - bytes inside strings that are not valid UTF-8 become U+FFFD;
    - integers that fit 64 bits stay integers (an int when they fit 32 bits,
      as the library reads them); longer ones, fractions and exponents are
      read as the nearest double (infinity or zero beyond its range);
    - text nested deeper than kMaxNestingDepth is refused instead of running
      out of stack;
    - an optional filter names the object keys worth keeping: the values of
      the others are checked and dropped without ever becoming properties, so
      a text of a million ignored keys costs no more than its length.

    The library's own leniencies that files may rely on are kept: single-quoted
    strings, leading zeros, spaces between a minus sign and its digits, the
    escapes \a and of any other character as itself, and control characters
    inside strings (except NUL). An empty key is refused, as there. */
class JsonReader
{
public:
    JsonReader() = delete;

    /** Far deeper than any settings object (four levels), far shallower than
        what the stack holds. */
    static constexpr int kMaxNestingDepth = 256;

    /** True for an object key whose value is kept. */
    using KeyFilter = std::function<bool (std::string_view key)>;

    /** Parses text; every key is kept. */
    static juce::Result parse (const juce::String& text, juce::var& result);

    /** Parses size bytes (NUL bytes outside strings are an error like any other
        stray byte); keys for which keep returns false are dropped. */
    static juce::Result parse (const char* bytes, std::size_t size, juce::var& result, const KeyFilter& keep = {});
};
} // namespace lathewise
