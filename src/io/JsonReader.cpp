#include "JsonReader.h"

#include <string>

namespace lathewise
{
namespace
{
bool isDigit (char c)
{
    return c >= '0' && c <= '9';
}

bool isSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/** One number literal: integer digits, optional fraction, optional exponent. */
struct NumberToken
{
    size_t begin = 0, integerEnd = 0, fractionBegin = 0, fractionEnd = 0, end = 0;
    size_t exponentDigitsBegin = 0;
    bool hasFraction = false, hasExponent = false, negativeExponent = false;

    static NumberToken read (const char* text, size_t size, size_t at)
    {
        NumberToken t;
        t.begin = at;
        size_t i = at;
        while (i < size && isDigit (text[i]))
            ++i;
        t.integerEnd = i;
        if (i < size && text[i] == '.')
        {
            t.hasFraction = true;
            t.fractionBegin = ++i;
            while (i < size && isDigit (text[i]))
                ++i;
            t.fractionEnd = i;
        }
        if (i < size && (text[i] == 'e' || text[i] == 'E'))
        {
            size_t j = i + 1;
            bool negative = false;
            if (j < size && (text[j] == '+' || text[j] == '-'))
                negative = text[j++] == '-';
            if (j < size && isDigit (text[j]))
            {
                t.hasExponent = true;
                t.negativeExponent = negative;
                t.exponentDigitsBegin = j;
                while (j < size && isDigit (text[j]))
                    ++j;
                i = j;
            }
        }
        t.end = i;
        return t;
    }

    /** Digits without leading zeros, from first to last (exclusive). */
    static size_t significantDigits (const char* text, size_t first, size_t last)
    {
        while (first < last && text[first] == '0')
            ++first;
        return last - first;
    }

    /** The token in a form the library reads without overflow, or empty when
        it can be handed over as it is. */
    std::string safeForm (const char* text) const
    {
        auto integerStart = begin;
        while (integerStart < integerEnd && text[integerStart] == '0')
            ++integerStart;
        const auto integerDigits = integerEnd - integerStart;
        const auto exponentDigits = hasExponent ? significantDigits (text, exponentDigitsBegin, end) : 0;

        const bool longInteger = integerDigits > static_cast<size_t> (JsonReader::kMaxIntegerDigits);
        const bool longExponent = exponentDigits > static_cast<size_t> (JsonReader::kMaxExponentDigits);
        if (! longInteger && ! longExponent)
            return {};

        long long exponent = 0;
        if (longExponent)
            exponent = 99999;
        else if (hasExponent)
            exponent = std::stoll (std::string (text + exponentDigitsBegin, end - exponentDigitsBegin));
        if (negativeExponent)
            exponent = -exponent;

        std::string mantissa;
        if (longInteger)
        {
            // d1 d2 ... dk . f  =  0 . d1 d2 ... dk f  x 10^k
            mantissa = "0." + std::string (text + integerStart, integerDigits);
            if (hasFraction)
                mantissa.append (text + fractionBegin, fractionEnd - fractionBegin);
            exponent += static_cast<long long> (integerDigits);
        }
        else
        {
            mantissa.assign (text + begin, (hasFraction ? fractionEnd : integerEnd) - begin);
        }
        return mantissa + "e" + std::to_string (exponent);
    }
};
} // namespace

juce::Result JsonReader::makeSafe (const juce::String& text, juce::String& safeText)
{
    const char* p = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();

    std::string rewritten;
    size_t copiedUpTo = 0;
    int depth = 0;
    char quote = 0;

    for (size_t i = 0; i < size; ++i)
    {
        const char c = p[i];
        if (quote != 0)
        {
            if (c == '\\')
                ++i; // the escaped character never ends the string
            else if (c == quote)
                quote = 0;
            continue;
        }

        if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '{' || c == '[')
        {
            if (++depth > kMaxNestingDepth)
                return juce::Result::fail (kTooDeepMessage);
        }
        else if (c == '}' || c == ']')
        {
            --depth;
        }
        else if (c == '-')
        {
            auto next = i + 1;
            while (next < size && isSpace (p[next]))
                ++next;
            if (next >= size || ! isDigit (p[next]))
                return juce::Result::fail (kBadNumberMessage);
        }
        else if (isDigit (c))
        {
            const auto token = NumberToken::read (p, size, i);
            const auto safe = token.safeForm (p);
            if (! safe.empty())
            {
                rewritten.append (p + copiedUpTo, token.begin - copiedUpTo);
                rewritten += safe;
                copiedUpTo = token.end;
            }
            i = token.end - 1;
        }
    }

    if (copiedUpTo == 0)
    {
        safeText = text;
    }
    else
    {
        rewritten.append (p + copiedUpTo, size - copiedUpTo);
        safeText = juce::String::fromUTF8 (rewritten.data(), static_cast<int> (rewritten.size()));
    }
    return juce::Result::ok();
}

juce::Result JsonReader::parse (const juce::String& text, juce::var& result)
{
    juce::String safeText;
    if (const auto check = makeSafe (text, safeText); check.failed())
        return check;
    return juce::JSON::parse (safeText, result);
}
} // namespace lathewise
