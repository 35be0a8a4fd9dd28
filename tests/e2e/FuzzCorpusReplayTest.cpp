// Replays every committed fuzz seed and every regression case (inputs that once
// crashed, hung, leaked or broke a property) through the fuzz targets' own entry
// functions, so the ordinary and the sanitizer test passes both re-check them.
#include "FuzzEntryPoints.h"
#include "io/JsonReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using lathewise::JsonReader;
using lathewise::test::FuzzEntryPoints;

namespace
{
// The folder comes from a path compiled into the test, so the inputs are read from the source tree
// whatever directory the test is started in.
juce::File fuzzFolder()
{
    return juce::File (LATHEWISE_SOURCE_DIR).getChildFile ("fuzz");
}

// Lists the files directly inside fuzz/KIND/TARGET, without descending further. A folder that does
// not exist gives an empty list, so a target with no regression cases needs no folder.
juce::Array<juce::File> inputsOf (const juce::String& kind, const juce::String& target)
{
    auto files = fuzzFolder().getChildFile (kind).getChildFile (target).findChildFiles (juce::File::findFiles, false);
    // Directory order differs between file systems; sorting replays the inputs in the same order
    // everywhere.
    files.sort();
    return files;
}
} // namespace

TEST (FuzzCorpusReplay, EverySeedAndRegressionCaseHoldsItsProperties)
{
    // Each name serves twice: as the key for the entry function and as the folder name below
    // "corpus" and "regressions", so the two must match exactly.
    for (const char* target : {"RequestReaderFuzzer", "PresetFileFuzzer", "MetadataCleanerFuzzer", "AudioLoaderFuzzer"})
    {
        const auto entry = FuzzEntryPoints::entryFor (target);
        // Fatal, because the pointer is called below.
        ASSERT_NE (entry, nullptr) << target;

        const auto seeds = inputsOf ("corpus", target);
        // Without this check a missing folder would leave the loop below nothing to replay, and
        // the test would pass having checked nothing.
        EXPECT_GE (seeds.size(), 3) << target << ": its seed corpus is missing";

        auto all = seeds;
        all.addArray (inputsOf ("regressions", target));
        for (const auto& file : all)
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
            // The entry function returns a description of the property that was broken; an empty
            // text means the input passed.
            const auto violation = entry (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
            EXPECT_TRUE (violation.isEmpty()) << target << " / " << file.getFileName() << ": " << violation;
        }
    }
}

// The reader's safeguards, against values computed independently of the parser.
TEST (FuzzCorpusReplay, JsonReaderReadsLongNumbersAsTheirValuesAndRefusesDeepNesting)
{
    struct Case
    {
        const char* name;
        juce::String text;
        bool parses;
        double first; // value of the first array element when it parses
    };
    // The long numbers are chosen so that a wrong conversion shows. 2^64 is 18446744073709551616,
    // so the value ending in 621 would become 5 if it wrapped in 64 bits.
    const Case cases[] = {
        {"ordinary integer", "[42]", true, 42.0},
        {"18 digits stay an integer", "[123456789012345678]", true, 123456789012345678.0},
        {"2^64 + 5 is not 5", "[18446744073709551621]", true, 18446744073709551621.0},
        {"negative long integer", "[-98765432109876543210]", true, -98765432109876543210.0},
        {"long integer with fraction and exponent", "[12345678901234567890.5e-10]", true, 1234567890.12345678905},
        {"leading zeros are not significant", "[0000000000000000000000007]", true, 7.0},
        {"huge exponent is infinity", "[1e99999999999999999999]", true, std::numeric_limits<double>::infinity()},
        {"huge negative exponent is zero", "[1e-99999999999999999999]", true, 0.0},
        {"digits inside strings are left alone", "[\"123456789012345678901234\"]", true, 0.0},
        {"minus without a digit", "[-x]", false, 0.0},
        {"minus before a fraction point", "[-.99999999999999999999999]", false, 0.0},
        {"nesting at the limit",
         juce::String::repeatedString ("[", JsonReader::kMaxNestingDepth)
             + juce::String::repeatedString ("]", JsonReader::kMaxNestingDepth),
         true, 0.0},
        {"nesting beyond the limit",
         juce::String::repeatedString ("[", JsonReader::kMaxNestingDepth + 1)
             + juce::String::repeatedString ("]", JsonReader::kMaxNestingDepth + 1),
         false, 0.0},
        {"brackets inside strings do not nest", "[\"" + juce::String::repeatedString ("[{", 1000) + "\"]", true, 0.0},
    };
    for (const auto& c : cases)
    {
        juce::var result;
        const auto outcome = JsonReader::parse (c.text, result);
        ASSERT_EQ (outcome.wasOk(), c.parses) << c.name << ": " << outcome.getErrorMessage();
        // A refused text has no value to compare, and a string or a nested array as first element
        // is not a number; for those cases the outcome alone is the check.
        if (! c.parses || result[0].isString() || result[0].isArray())
            continue;
        const auto value = static_cast<double> (result[0]);
        // Infinity minus infinity is not a number, so a distance check could not pass and equality
        // is used. The tolerance for the rest is relative: about 4.2e-14 for 42, and exactly
        // nothing for an expected 0.
        if (std::isinf (c.first))
            EXPECT_EQ (value, c.first) << c.name;
        else
            EXPECT_NEAR (value, c.first, std::abs (c.first) * 1.0e-15) << c.name;
    }
}
