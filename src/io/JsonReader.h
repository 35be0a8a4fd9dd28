#pragma once

#include <juce_core/juce_core.h>

namespace lathewise
{
/** Reads JSON text from anywhere (request files, preset files) with the audio
    library's parser, after making the text safe for it:

    - the parser recurses once per nesting level, so text nested deeper than
      kMaxNestingDepth is refused instead of running out of stack;
    - the parser accumulates a number's integer digits in a 64-bit integer and
      its exponent digits in an int without overflow checks, so an integer part
      of more than kMaxIntegerDigits significant digits, or an exponent of more
      than kMaxExponentDigits, is rewritten as the same value in a form it reads
      exactly ("0.<digits>e<n>", the exponent clamped far beyond double range);
    - a '-' outside a string that is not followed by a digit is refused (the
      parser would take whatever character follows as the first digit).

    Everything else reads exactly as the library's own JSON::parse reads it. */
class JsonReader
{
public:
    JsonReader() = delete;

    /** Far deeper than any settings object (four levels), far shallower than
        what the stack holds. */
    static constexpr int kMaxNestingDepth = 256;
    /** 18 digits stay below 2^63 after one more multiply-add by ten. */
    static constexpr int kMaxIntegerDigits = 18;
    /** Any decimal exponent beyond 99999 is infinity or zero for a double. */
    static constexpr int kMaxExponentDigits = 5;

    static constexpr const char* kTooDeepMessage = "The JSON text is nested too deeply.";
    static constexpr const char* kBadNumberMessage = "The JSON text has a minus sign without a number.";

    /** Like juce::JSON::parse (text, result), with the safeguards above. */
    static juce::Result parse (const juce::String& text, juce::var& result);

    /** The text as it is handed to the library's parser: unchanged, or with its
        over-long number literals rewritten. Fails for the refused texts. */
    static juce::Result makeSafe (const juce::String& text, juce::String& safeText);
};
} // namespace lathewise
