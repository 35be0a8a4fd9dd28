/*
 * Parses JSON bytes by recursive descent: parse makes a Parser for one run, document reads a
 * single value through any, and any chooses the object, array, string, number or word reader by
 * the first byte. The readers share a cursor, at, that only moves forward, and a buffer, scratch,
 * that each string overwrites. An error leaves the whole descent as an exception, which parse
 * turns into a failed Result.
 */
#include "JsonReader.h"

#include "Utf8Text.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>

namespace lathewise
{
namespace
{
bool isDigit (char c)
{
    return c >= '0' && c <= '9';
}

/** Space, tab, line feed, vertical tab, form feed, carriage return. */
bool isSpace (char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int hexValue (char c)
{
    if (isDigit (c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Appends c as one to four UTF-8 bytes, the lead byte first, then six bits in each following byte.
// U+20AC takes the three-byte path and gives E2 82 AC.
void appendUtf8 (std::string& out, char32_t c)
{
    if (c < 0x80)
    {
        out += static_cast<char> (c);
        return;
    }
    if (c < 0x800)
    {
        out += static_cast<char> (0xC0 | (c >> 6));
    }
    else
    {
        if (c < 0x10000)
        {
            out += static_cast<char> (0xE0 | (c >> 12));
        }
        else
        {
            out += static_cast<char> (0xF0 | (c >> 18));
            out += static_cast<char> (0x80 | ((c >> 12) & 0x3F));
        }
        out += static_cast<char> (0x80 | ((c >> 6) & 0x3F));
    }
    out += static_cast<char> (0x80 | (c & 0x3F));
}

// Carries the reason and the byte offset where reading stopped. The messages are string literals,
// so the pointer stays valid while the exception travels up.
struct SyntaxError
{
    const char* message;
    std::size_t at;
};

/** Recursive descent over the bytes; throws SyntaxError, caught in parse. */
class Parser
{
public:
    Parser (const char* bytes, std::size_t size, const JsonReader::KeyFilter& keep)
        : text (bytes), end (size), keepKey (keep)
    {
    }

    juce::var document()
    {
        // Depth 0 is the outermost value; object and array pass on one more for what they contain.
        auto value = any (0);
        skipSpace();
        if (at != end)
            fail ("Unexpected text after the JSON value");
        return value;
    }

private:
    const char* text;
    std::size_t end;
    std::size_t at = 0;
    // Held by reference, so the filter must outlive the Parser.
    const JsonReader::KeyFilter& keepKey;
    // Reused by every call of string, which saves an allocation for each one; its contents last
    // only until the next call.
    std::string scratch;

    [[noreturn]] void fail (const char* message) const { throw SyntaxError{message, at}; }

    void skipSpace()
    {
        while (at < end && isSpace (text[at]))
            ++at;
    }

    // Gives '\0' at the end of the text, so callers can test the next byte without a bounds check.
    // No caller takes '\0' as a valid byte, and any tells the end from a real NUL by comparing at
    // with end.
    char peek() const { return at < end ? text[at] : '\0'; }

    bool take (char c)
    {
        if (peek() != c)
            return false;
        ++at;
        return true;
    }

    juce::var word()
    {
        // The view is clipped to the bytes left, so a text ending in "tru" is compared without
        // reading past its end. Only the prefix is matched: in "truex" the word is accepted and
        // the caller then refuses the "x".
        for (const auto& [spelling, value] :
             {std::pair<std::string_view, juce::var>{"true", true}, {"false", false}, {"null", juce::var()}})
            if (std::string_view (text + at, std::min (spelling.size(), end - at)) == spelling)
            {
                at += spelling.size();
                return value;
            }
        fail ("Syntax error");
    }

    juce::var any (int depth)
    {
        skipSpace();
        const char c = peek();
        if (c == '{' || c == '[')
        {
            // Checked before the bracket is consumed and before recursing, so 256 nested
            // containers pass and the 257th is refused.
            if (depth >= JsonReader::kMaxNestingDepth)
                fail ("The JSON text is nested too deeply");
            ++at;
            return c == '{' ? object (depth + 1) : array (depth + 1);
        }
        if (c == '"' || c == '\'')
        {
            ++at;
            const auto& bytes = string (c);
            // Converted at once, because the reference returned by string points into scratch.
            return Utf8Text::fromBytes (bytes.data(), bytes.size());
        }
        if (c == '-' || isDigit (c))
            return number();
        if (c == 't' || c == 'f' || c == 'n')
            return word();
        fail (at == end ? "Unexpected end of the JSON text" : "Syntax error");
    }

    juce::var object (int depth)
    {
        auto* result = new juce::DynamicObject();
        // The var owns the object from here on, so an exception thrown further down releases it.
        juce::var holder (result);
        skipSpace();
        if (take ('}'))
            return holder;
        for (;;)
        {
            skipSpace();
            if (! take ('"'))
                fail ("Expected a property name in double quotes");
            // A copy is needed: reading the value below may call string again and overwrite
            // scratch.
            const std::string key = string ('"');
            if (key.empty())
                fail ("Invalid property name");
            skipSpace();
            if (! take (':'))
                fail ("Expected ':'");
            auto value = any (depth);
            // The value has been parsed by now, so a syntax error under an unwanted key still
            // fails the whole text. The filter is asked about keys at every depth, and an empty
            // filter keeps all. When a kept key repeats, the last value wins.
            if (! keepKey || keepKey (key))
                result->setProperty (juce::Identifier (Utf8Text::fromBytes (key.data(), key.size())),
                                     std::move (value));
            skipSpace();
            if (take ('}'))
                return holder;
            // After a comma the loop demands another quoted name, which is how a comma before '}'
            // gets refused.
            if (! take (','))
                fail ("Expected ',' or '}'");
        }
    }

    juce::var array (int depth)
    {
        juce::Array<juce::var> items;
        skipSpace();
        if (take (']'))
            return items;
        for (;;)
        {
            // After a comma any must find a value, so in "[1,]" it meets ']' and fails.
            items.add (any (depth));
            skipSpace();
            if (take (']'))
                return items;
            if (! take (','))
                fail ("Expected ',' or ']'");
        }
    }

    /** The bytes of a string whose opening quote has been read, escapes decoded. */
    const std::string& string (char quote)
    {
        scratch.clear();
        for (;;)
        {
            if (at >= end)
                fail ("Unexpected end of a string");
            const char c = text[at++];
            if (c == quote)
                return scratch;
            // A zero byte is refused here because it would end the text early in code that relies
            // on a terminator; the escaped form is refused in escapedCharacter.
            if (c == '\0')
                fail ("NUL inside a string");
            if (c != '\\')
                scratch += c;
            else
                escape();
        }
    }

    void escape()
    {
        if (at >= end)
            fail ("Unexpected end of a string");
        const char c = text[at++];
        switch (c)
        {
        case 'a':
            scratch += '\a';
            break;
        case 'b':
            scratch += '\b';
            break;
        case 'f':
            scratch += '\f';
            break;
        case 'n':
            scratch += '\n';
            break;
        case 'r':
            scratch += '\r';
            break;
        case 't':
            scratch += '\t';
            break;
        case 'u':
            appendUtf8 (scratch, escapedCharacter());
            break;
        default:
            scratch += c;
            break; // quotes, backslash, slash, and anything else as itself
        }
    }

    char32_t hexQuad()
    {
        // at never passes end, so the unsigned subtraction cannot wrap. With four bytes assured,
        // the loop reads without further checks.
        if (end - at < 4)
            fail ("Syntax error in a unicode escape sequence");
        char32_t value = 0;
        for (int i = 0; i < 4; ++i)
        {
            const int digit = hexValue (text[at++]);
            if (digit < 0)
                fail ("Syntax error in a unicode escape sequence");
            value = (value << 4) | static_cast<char32_t> (digit);
        }
        return value;
    }

    /** The character of a "\u" escape whose 'u' has been read; a high
        surrogate takes the low surrogate escape that must follow it. */
    char32_t escapedCharacter()
    {
        const auto first = hexQuad();
        if (first == 0)
            fail ("NUL inside a string");
        if (first >= 0xDC00 && first <= 0xDFFF)
            fail ("A low surrogate without a high surrogate before it");
        if (first < 0xD800 || first > 0xDBFF)
            return first;
        if (end - at < 2 || text[at] != '\\' || text[at + 1] != 'u')
            fail ("A high surrogate without a low surrogate after it");
        at += 2;
        const auto second = hexQuad();
        if (second < 0xDC00 || second > 0xDFFF)
            fail ("A high surrogate without a low surrogate after it");
        // Each surrogate carries ten bits. For D83D followed by DE00: 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600.
        return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    }

    void digits()
    {
        if (! isDigit (peek()))
            fail ("Syntax error in a number");
        while (isDigit (peek()))
            ++at;
    }

    juce::var number()
    {
        const bool negative = take ('-');
        skipSpace();
        // The digits start after the sign and any spaces, so the conversions below see an unsigned
        // literal and the sign is applied at the end.
        const auto start = at;
        digits();
        const auto integerEnd = at;
        bool integral = true;
        if (take ('.'))
        {
            integral = false;
            digits();
        }
        if (peek() == 'e' || peek() == 'E')
        {
            integral = false;
            ++at;
            if (peek() == '+' || peek() == '-')
                ++at;
            digits();
        }
        if (integral)
        {
            juce::int64 value = 0;
            // from_chars reports a value above the int64 range as an error. Control then falls
            // through to the double conversion instead of wrapping.
            const auto [ptr, ec] = std::from_chars (text + start, text + integerEnd, value);
            if (ec == std::errc() && ptr == text + integerEnd)
            {
                value = negative ? -value : value;
                // The range is tested after the sign is applied: 2147483648 stays a 64-bit
                // integer, while -2147483648 becomes an int.
                if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
                    return static_cast<int> (value);
                return value;
            }
        }
        // strtod reads the whole literal (the buffer may not be terminated
        // right after it), giving infinity or zero beyond the double's range.
        const std::string literal (text + start, at - start);
        const double value = std::strtod (literal.c_str(), nullptr);
        return negative ? -value : value;
    }
};
} // namespace

juce::Result JsonReader::parse (const char* bytes, std::size_t size, juce::var& result, const KeyFilter& keep)
{
    try
    {
        // The assignment happens only after the whole text was accepted, so on failure result
        // keeps its old value.
        result = Parser (bytes, size, keep).document();
        return juce::Result::ok();
    }
    catch (const SyntaxError& error)
    {
        return juce::Result::fail (juce::String (error.message) + " at byte " + juce::String (error.at) + ".");
    }
}

juce::Result JsonReader::parse (const juce::String& text, juce::var& result)
{
    // The size is counted in UTF-8 bytes, not characters, to match the pointer passed with it.
    return parse (text.toRawUTF8(), text.getNumBytesAsUTF8(), result);
}
} // namespace lathewise
