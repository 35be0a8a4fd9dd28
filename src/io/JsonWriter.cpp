/*
 * Serialises a juce value by recursion into one memory stream: toString starts write at indent 0,
 * write picks the form by the value's type, and writeObject and writeArray call it again for their
 * members through writeItems. The indent passed down is that of the line holding the opening
 * bracket, so members sit one step further in and the closing bracket returns to it. Doubles go
 * through JsonWriter::number, which can also be called alone.
 */
#include "JsonWriter.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace lathewise
{
namespace
{
constexpr int kIndentSpaces = 2;
constexpr const char* kNewLine = "\r\n";

/** Fixed notation of a double needs at most 309 integer digits and 1074
    decimals (the smallest subnormal). */
constexpr std::size_t kFixedTextBytes = 1500;

// Counts the characters after the point: "12.50" gives 2, and "12" gives 0.
std::size_t decimalPlaces (std::string_view fixed)
{
    const auto point = fixed.find ('.');
    return point == std::string_view::npos ? 0 : fixed.size() - point - 1;
}

std::string fixedText (double value, int decimals)
{
    char buffer[kFixedTextBytes];
    // A negative decimals asks for the shortest exact text, otherwise for that many places. The
    // result's error code needs no check: a sign, 309 digits, a point and 1074 decimals make 1385
    // characters, which fit the buffer.
    const auto result =
        decimals < 0 ? std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed)
                     : std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, decimals);
    // to_chars writes no terminating zero; result.ptr marks the end.
    return std::string (buffer, result.ptr);
}

void writeString (juce::MemoryOutputStream& out, const juce::String& text)
{
    out << '"';
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        switch (c)
        {
        case '"':
            out << "\\\"";
            break;
        case '\\':
            out << "\\\\";
            break;
        case '\b':
            out << "\\b";
            break;
        case '\f':
            out << "\\f";
            break;
        case '\t':
            out << "\\t";
            break;
        case '\r':
            out << "\\r";
            break;
        case '\n':
            out << "\\n";
            break;
        default:
            // Code 127 is a control character, so it is escaped along with everything above it.
            if (c >= 32 && c < 127)
            {
                out << static_cast<char> (c);
            }
            else if (c >= 0x10000)
            {
                const auto v = static_cast<int> (c - 0x10000);
                out << "\\u" << juce::String::toHexString (0xD800 + (v >> 10)).paddedLeft ('0', 4);
                out << "\\u" << juce::String::toHexString (0xDC00 + (v & 0x3FF)).paddedLeft ('0', 4);
            }
            else
            {
                out << "\\u" << juce::String::toHexString (static_cast<int> (c)).paddedLeft ('0', 4);
            }
            break;
        }
    }
    out << '"';
}

// Declared early because writeObject and writeArray call it and it calls them.
void write (juce::MemoryOutputStream& out, const juce::var& value, int indent, bool oneLine);

void writeSpaces (juce::MemoryOutputStream& out, int count)
{
    out.writeRepeatedByte (' ', static_cast<size_t> (count));
}

/** The members of an object or an array between its brackets. */
template <typename WriteItem>
void writeItems (juce::MemoryOutputStream& out, int count, int indent, bool oneLine, WriteItem&& writeItem)
{
    // With no items nothing at all is written, so an empty array is "[]" in both layouts.
    if (! oneLine && count > 0)
        out << kNewLine;
    for (int i = 0; i < count; ++i)
    {
        if (! oneLine)
            writeSpaces (out, indent + kIndentSpaces);
        writeItem (i);
        // The comma goes between items only; the last one gets just the line end, since a trailing
        // comma is not valid JSON.
        if (i < count - 1)
            out << (oneLine ? ", " : ",\r\n");
        else if (! oneLine)
            out << kNewLine;
    }
    if (! oneLine && count > 0)
        writeSpaces (out, indent);
}

void writeObject (juce::MemoryOutputStream& out, const juce::NamedValueSet& properties, int indent, bool oneLine)
{
    out << '{';
    if (! oneLine && properties.isEmpty())
    {
        out << kNewLine; // as the library writes an empty object over several lines
        writeSpaces (out, indent);
    }
    writeItems (out, properties.size(), indent, oneLine,
                [&] (int i)
                {
                    writeString (out, properties.getName (i).toString());
                    out << ": ";
                    write (out, properties.getValueAt (i), indent + kIndentSpaces, oneLine);
                });
    out << '}';
}

void writeArray (juce::MemoryOutputStream& out, const juce::Array<juce::var>& items, int indent, bool oneLine)
{
    out << '[';
    writeItems (out, items.size(), indent, oneLine,
                [&] (int i) { write (out, items.getReference (i), indent + kIndentSpaces, oneLine); });
    out << ']';
}

void write (juce::MemoryOutputStream& out, const juce::var& value, int indent, bool oneLine)
{
    if (value.isString())
        writeString (out, value.toString());
    else if (value.isBool())
        out << (static_cast<bool> (value) ? "true" : "false");
    else if (value.isInt() || value.isInt64())
        out << juce::String (static_cast<juce::int64> (value));
    else if (value.isDouble())
        out << JsonWriter::number (static_cast<double> (value));
    else if (const auto* items = value.getArray())
        writeArray (out, *items, indent, oneLine);
    else if (auto* object = value.getDynamicObject())
        writeObject (out, object->getProperties(), indent, oneLine);
    else
        out << "null";
}
} // namespace

juce::String JsonWriter::number (double value)
{
    // JSON has no notation for infinity or NaN.
    if (! std::isfinite (value))
        return "null";
    auto text = fixedText (value, -1); // the shortest that reads back exactly
    if (decimalPlaces (text) > static_cast<std::size_t> (kMaxDecimalPlaces))
    {
        text = fixedText (value, kMaxDecimalPlaces);
        // The text has 15 decimals here, so the point stops this loop before it can eat zeros of
        // the integer part. For 1e-20 the rounded text is all zeros, shrinks to "0." and then "0",
        // and ends as "0.0".
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    if (text.find ('.') == std::string::npos)
        text += ".0";
    return juce::String (text);
}

juce::String JsonWriter::toString (const juce::var& value, bool allOnOneLine)
{
    juce::MemoryOutputStream out (1024);
    write (out, value, 0, allOnOneLine);
    return out.toString();
}
} // namespace lathewise
