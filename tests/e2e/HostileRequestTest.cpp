// The real binary against requests a hostile host or a careless user could
// write: files that are not files, text after the object, numbers and escapes
// built to slip past validation, destinations that would replace the user's
// files or could not be created, and signals that used to end the job with its
// temporary files on disk.
#include "ProcessRunner.h"
#include "TestSignals.h"
#include "WavFixture.h"
#include "cli/RequestFile.h"
#include "io/JsonWriter.h"
#include "render/OfflineRenderer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

using lathewise::test::hiddenFilesBelow;
using lathewise::test::ProcessRunner;
using lathewise::test::TempFolder;

namespace
{
// The messages are compared as whole texts. Several case tables hold references to these constants
// and recognise one by its address, so a case must name the constant itself and not a copy of its
// text.
const juce::String kInvalid = "Invalid mastering request.";
const juce::String kBusy = "Music generation or another mastering job is still running. Wait for it to finish.";
const juce::String kDestination = "Use a new WAV destination; existing music is never overwritten.";
// Most tests send the command "bogus" to get this message: it shows that the request passed the
// checks under test without the cost of a render.
const juce::String kUnknownAction = "Unknown mastering action.";
constexpr double kRate = 44100.0;
const juce::String kNote = juce::String::fromUTF8 ("\xF0\x9F\x8E\xB5"); // U+1F3B5, "\ud83c\udfb5" in JSON

// The result includes the surrounding quotation marks, so callers join it straight into JSON text
// without adding their own.
juce::String quoted (const juce::String& text)
{
    return lathewise::JsonWriter::toString (text, true);
}

/** Every number in a JSON text with more than 15 digits after its point. */
juce::StringArray longDecimals (const juce::String& text)
{
    juce::StringArray found;
    const auto s = text.toStdString();
    // The group captures only the digits after the point, and its length decides.
    // 0.1234567890123456 has 16 and is reported; 0.58 has two and is not. The search runs over the
    // raw text, so numbers inside JSON strings count too.
    const std::regex number (R"(-?\d+\.(\d+))");
    for (auto it = std::sregex_iterator (s.begin(), s.end(), number); it != std::sregex_iterator(); ++it)
        if ((*it)[1].length() > 15)
            found.add (juce::String ((*it)[0].str()));
    return found;
}

// Googletest builds a new fixture for each test, so no test sees another's files. The folder must
// stay the first member, because the two files after it are initialised from it in order of
// declaration. The lock is only a path here; nothing creates it in advance.
class HostileRequests : public ::testing::Test
{
protected:
    TempFolder temp;
    juce::File song = temp.file ("song.wav");
    juce::File lock = temp.file ("job.lock");

    // Writes one second of a quiet 440 Hz tone as a 16-bit file. The assertion is fatal, and a
    // fatal failure in SetUp keeps the test body from running without its source.
    void SetUp() override
    {
        ASSERT_TRUE (lathewise::test::writeWav (
            song, lathewise::test::makeSine (2, static_cast<int> (kRate), kRate, 440.0, 0.25), kRate, 16));
    }

    /** The members of a request object as JSON text: lock, input, command, then extra. */
    juce::String members (const juce::String& command, const juce::String& extra = {}) const
    {
        // The braces are left to the caller, and extra must bring its own leading comma. Since
        // extra comes last, it can repeat a member already written here, or end with a deliberate
        // mistake.
        return "\"lock\": " + quoted (lock.getFullPathName()) + ", \"input\": " + quoted (song.getFullPathName())
               + ", \"command\": " + quoted (command) + extra;
    }

    // Every call overwrites the same request.json, so only the latest request is on disk and tests
    // that list the folder must expect that one name. The write is checked with EXPECT because an
    // ASSERT cannot be used in a function that returns a value.
    ProcessRunner::Outcome runText (const juce::String& text, double timeoutSec = 300.0) const
    {
        const auto file = temp.file ("request.json");
        EXPECT_TRUE (file.replaceWithText (text));
        return ProcessRunner::run ({file.getFullPathName()}, {}, timeoutSec);
    }

    // A request refused early prints a single error line. One refused after its source was opened
    // prints "Reading audio" first and then the error. The flag says which is expected, so the
    // check covers the stage of the refusal as well as its message. The exit code is 1 in both
    // cases.
    static void expectFailure (const ProcessRunner::Outcome& outcome, const juce::String& message,
                               bool afterReadingAudio, const std::string& name)
    {
        // A failure here leaves only this helper, so the calling test goes on to its next case.
        ASSERT_EQ (outcome.lines.size(), afterReadingAudio ? 2 : 1) << name << "\n"
                                                                    << outcome.lines.joinIntoString ("\n");
        // Comparing two truth values checks both directions: the progress line must be there when
        // expected and must be absent otherwise.
        EXPECT_EQ (outcome.line (0)["message"].toString() == "Reading audio", afterReadingAudio) << name;
        EXPECT_EQ (outcome.last()["event"].toString(), "error") << name;
        EXPECT_EQ (outcome.last()["message"].toString(), message) << name;
        EXPECT_EQ (outcome.exitCode, 1) << name;
    }
};
} // namespace

// A request is a regular file of bounded size, opened without waiting.
TEST_F (HostileRequests, OnlyBoundedRegularFilesAreRead)
{
    // Opening a FIFO for reading normally waits until someone opens it for writing. Nobody does
    // here, so a program that opened it that way would hang until the runner's timeout.
    const auto fifo = temp.file ("no-writer.fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto sparse = temp.file ("sparse.json");
    ASSERT_TRUE (sparse.create());
    // Truncating upwards leaves a hole, so the file claims 4.5 GB while using almost no disk. The
    // size is also above 2^32: kept in 32 bits, 4500000000 would read as 205032704.
    ASSERT_EQ (::truncate (sparse.getFullPathName().toRawUTF8(), 4500LL * 1000 * 1000), 0);

    // A valid request padded with spaces to exactly the limit, and one byte more.
    const auto object = "{" + members ("bogus") + "}";
    const auto atLimit = temp.file ("at-limit.json");
    const auto overLimit = temp.file ("over-limit.json");
    // The limit counts bytes, so the object is measured in UTF-8 bytes and not in characters. Each
    // space adds exactly one byte, and trailing spaces leave the JSON valid, so the two files
    // differ only in their length.
    const auto padding = static_cast<int> (lathewise::RequestFile::kMaxBytes) - object.getNumBytesAsUTF8();
    ASSERT_TRUE (atLimit.replaceWithText (object + juce::String::repeatedString (" ", padding)));
    ASSERT_TRUE (overLimit.replaceWithText (object + juce::String::repeatedString (" ", padding + 1)));

    struct Case
    {
        const char* name;
        juce::String path;
        // A reference, so that the loop can tell by address which constant the case named.
        const juce::String& message;
    };
    // The last case shows that the limit is inclusive: at exactly that size the request is parsed
    // and gets as far as its unknown command.
    const Case cases[] = {
        {"endless zeros", "/dev/zero", kInvalid},
        {"endless random bytes", "/dev/urandom", kInvalid},
        {"a FIFO nobody writes to", fifo.getFullPathName(), kInvalid},
        {"a sparse 4.5 GB file", sparse.getFullPathName(), kInvalid},
        {"one byte over the limit", overLimit.getFullPathName(), kInvalid},
        {"exactly at the limit", atLimit.getFullPathName(), kUnknownAction},
    };
    for (const auto& c : cases)
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        // The runner's 30 second limit stops a process that hangs, while the 10 second check below
        // also catches one that reads a great deal before it refuses.
        const auto outcome = ProcessRunner::run ({c.path}, {}, 30.0);
        expectFailure (outcome, c.message, &c.message == &kUnknownAction, c.name);
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 10000.0) << c.name << ": not refused at once";
    }
}

// Exactly one JSON value, whitespace around it, nothing else.
TEST_F (HostileRequests, TextAroundTheObjectIsRefused)
{
    const auto object = "{" + members ("bogus") + "}";
    // The one flag decides both the expected message and whether the audio is read first, because
    // an accepted text goes on to fail on its command.
    struct Case
    {
        const char* name;
        juce::String text;
        bool accepted;
    };
    // In the refused cases the object, or the part before the extra comma, would be usable alone.
    // A parser that stopped at the first closing brace would accept the garbage, the second object
    // and the comma after it.
    const Case cases[] = {
        {"braces and garbage after it", object + " }}} garbage", false},
        {"a second object after it", object + "{" + members ("analyze") + "}", false},
        {"a trailing comma inside it", "{" + members ("bogus") + ",}", false},
        {"a trailing comma after it", object + ",", false},
        {"whitespace all around it", " \t\r\n" + object + "\r\n\n ", true},
    };
    for (const auto& c : cases)
        expectFailure (runText (c.text), c.accepted ? kUnknownAction : kInvalid, c.accepted, c.name);

    // A zero byte after the object cannot end the text early.
    const auto file = temp.file ("nul.json");
    // Built as raw bytes, because a string would end at the zero byte and the file would never
    // contain what follows it.
    juce::MemoryBlock bytes (object.toRawUTF8(), object.getNumBytesAsUTF8());
    // The length is given explicitly: the literal starts with its zero byte, so measuring it as a
    // C string would give 0 and append nothing.
    bytes.append ("\0{}", 3);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    expectFailure (ProcessRunner::run ({file.getFullPathName()}), kInvalid, false, "a NUL byte and an object after it");
}

// Integers beyond int's range are refused with the field's message, never wrapped.
TEST_F (HostileRequests, IntegersBeyondTheirRangeAreRefused)
{
    // The detail names the member and its range, while the message shown with it is the general
    // one for settings.
    const char* kPresetBeyond = "loudnessPreset is beyond the 32-bit integers; its range is -2147483648 to 2147483647";
    const juce::String kRange = "A mastering setting is outside its supported range.";
    struct Case
    {
        const char* name;
        const char* parameters;
        // Held by value, since some messages are written only in the table. Every case here
        // reaches the parameters after the audio is opened, so no address comparison is needed.
        juce::String message;
        // Left null by the cases that check only the message.
        const char* detail = nullptr;
    };
    // The values are picked so that a careless conversion would land on something acceptable.
    // 4294967300 is 2^32 + 4 and keeps 4 in its low 32 bits; character 4 is valid, as a later case
    // shows, so a wrapped value would reach the unknown command instead of the character message.
    // The cases called fine guard against refusing too much.
    const Case cases[] = {
        {"loudness preset 2^40 (would saturate)", R"({"loudnessPreset": 1099511627776})", kRange, kPresetBeyond},
        {"loudness preset 1e400", R"({"loudnessPreset": 1e400})", kRange, kPresetBeyond},
        {"loudness preset -2^32 as a string", R"({"loudnessPreset": "-4294967296"})", kRange, kPresetBeyond},
        {"loudness preset 2^31 - 1 is fine", R"({"loudnessPreset": 2147483647})", kUnknownAction},
        {"character 2^32 (would wrap to 0)", R"({"finalCharacter": 4294967296})", "Unknown final character."},
        {"character 2^32 + 4 (would wrap to 4)", R"({"finalCharacter": 4294967300})", "Unknown final character."},
        {"character 2^31", R"({"finalCharacter": 2147483648})", "Unknown final character."},
        {"character -2^32", R"({"finalCharacter": -4294967296})", "Unknown final character."},
        {"character 2^64 + 1", R"({"finalCharacter": 18446744073709551617})", "Unknown final character."},
        {"character 2^32 as a string", R"({"finalCharacter": "4294967296"})", "Unknown final character."},
        {"band type 2^32 + 1 (would wrap to 1)", R"({"eq": [{"type": 4294967297}]})", "Unknown EQ filter."},
        {"band type 2^33 + 2 as a string", R"({"eq": [{}, {"type": "8589934594"}]})", "Unknown EQ filter."},
        {"character 4 is fine", R"({"finalCharacter": 4})", kUnknownAction},
        {"band type 1 is fine", R"({"eq": [{"type": 1}]})", kUnknownAction},
    };
    for (const auto& c : cases)
    {
        const auto outcome =
            runText ("{" + members ("bogus", ", \"parameters\": " + juce::String (c.parameters)) + "}");
        // The flag is true throughout: the parameters are judged after the "Reading audio" line,
        // even when they are refused.
        expectFailure (outcome, c.message, true, c.name);
        if (c.detail != nullptr)
        {
            EXPECT_EQ (outcome.last()["detail"].toString(), juce::String (c.detail)) << c.name;
        }
    }
}

// "\u" escapes: a surrogate pair is one character, a lone surrogate is refused.
TEST_F (HostileRequests, SurrogateEscapes)
{
    // This copy has the musical note in its name, so the input case can succeed only if the escape
    // pair is decoded to exactly that character.
    const auto noteSong = temp.file (kNote + " song.wav");
    ASSERT_TRUE (song.copyFileTo (noteSong));
    // The folder's path holds no character that JSON escapes.
    const auto noteInput = ", \"input\": \"" + temp.get().getFullPathName() + "/\\ud83c\\udfb5 song.wav\"";
    // The doubled backslashes put the escapes themselves into the JSON. The pair stands for
    // 0x10000 + (0xD83C - 0xD800) * 0x400 + (0xDFB5 - 0xDC00), which is 0x1F3B5.
    struct Case
    {
        const char* name;
        juce::String extra;
        const juce::String& message;
    };
    // Raw string literals keep each backslash, so the program's own JSON reader has to decode the
    // escapes. The refused cases cover a member used as text, and also a key that nothing reads.
    const Case cases[] = {
        {"a pair in the input path finds the file", noteInput, kUnknownAction},
        {"a pair in the title", R"(, "title": "\ud83c\udfb5")", kUnknownAction},
        {"a pair in lower case hex", R"(, "title": "\uD83C\uDFB5")", kUnknownAction},
        {"a lone high surrogate", R"(, "title": "\ud83c")", kInvalid},
        {"a lone low surrogate", R"(, "title": "\udfb5")", kInvalid},
        {"a high surrogate before a letter", R"(, "title": "\ud83c\u0041")", kInvalid},
        {"two high surrogates", R"(, "artist": "\ud83c\ud83c")", kInvalid},
        {"a lone surrogate in a key", R"(, "\ud800": 1)", kInvalid},
        {"an escaped NUL", R"(, "title": "a\u0000b")", kInvalid},
    };
    for (const auto& c : cases)
    {
        // The input member given later replaces the first one.
        const auto outcome = runText ("{" + members ("bogus", c.extra) + "}");
        expectFailure (outcome, c.message, &c.message == &kUnknownAction, c.name);
    }
}

// A lock that is not a non-empty string, or that is the source, is the lock message.
TEST_F (HostileRequests, LockMustBeANonEmptyStringOtherThanTheSource)
{
    struct Case
    {
        const char* name;
        // JSON text inserted as it stands, so that a case can give the lock a type other than a
        // string.
        juce::String lockJson;
    };
    const Case cases[] = {
        {"a number", "123"},
        {"an object", "{\"path\": \"x\"}"},
        {"an array", "[\"x\"]"},
        {"true", "true"},
        {"null", "null"},
        {"an empty string", "\"\""},
        {"the source", quoted (song.getFullPathName())},
    };
    // Taken before the runs, because in the last case the lock is the source itself and must not
    // be emptied or extended.
    const auto songBytes = song.getSize();
    for (const auto& c : cases)
    {
        // Written out in full rather than through members(), which would add a valid lock of its
        // own.
        const auto outcome = runText ("{\"input\": " + quoted (song.getFullPathName()) + ", \"lock\": " + c.lockJson
                                      + ", \"command\": \"analyze\"}");
        expectFailure (outcome, kBusy, false, c.name);
    }
    EXPECT_EQ (song.getSize(), songBytes);
    // A lock value turned into text and used as a path, such as 123, could leave a stray file in
    // the folder; the count would then exceed two.
    EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2) << "song and request only";
}

// The render writes the audio, "NAME.json" and "NAME.wav.txt" (and
// "NAME.wav.svg" with the picture): none may exist, none may be the lock, and
// all must be names the folder can hold.
TEST_F (HostileRequests, DestinationAndSiblingsAreNewAndFit)
{
    const auto track = temp.file ("Track.mp3");
    track.replaceWithText ("the host's audio");
    temp.file ("Track.json").replaceWithText ("{\"host\": \"session data\"}");
    temp.file ("Notes.wav.txt").replaceWithText ("the user's notes");

    const auto longStem = juce::String::repeatedString ("n", 247); // "<247>.wav.txt" is 255 bytes
    struct Case
    {
        const char* name;
        juce::String output;
        juce::String lockPath;
        bool picture = false;
    };
    const Case cases[] = {
        {"the lock is NAME.wav.svg, the picture asked for", temp.file ("Drawn.wav").getFullPathName(),
         temp.file ("Drawn.wav.svg").getFullPathName(), true},
        {"NAME.json beside it exists", temp.file ("Track.wav").getFullPathName(), lock.getFullPathName()},
        {"NAME.wav.txt beside it exists", temp.file ("Notes.wav").getFullPathName(), lock.getFullPathName()},
        {"the lock is the destination", temp.file ("Lock.wav").getFullPathName(),
         temp.file ("Lock.wav").getFullPathName()},
        {"the lock is NAME.json", temp.file ("Held.wav").getFullPathName(), temp.file ("Held.json").getFullPathName()},
        {"the lock is NAME.wav.txt", temp.file ("Kept.wav").getFullPathName(),
         temp.file ("Kept.wav.txt").getFullPathName()},
        {"NAME.wav.txt would be 256 bytes", temp.file (longStem + "n.wav").getFullPathName(), lock.getFullPathName()},
        {"NAME.wav is 256 bytes", temp.file (longStem + "nnnnn.wav").getFullPathName(), lock.getFullPathName()},
    };
    for (const auto& c : cases)
    {
        const auto before = temp.get().findChildFiles (juce::File::findFilesAndDirectories, false);
        const auto outcome = runText ("{\"lock\": " + quoted (c.lockPath) + ", \"input\": "
                                      + quoted (song.getFullPathName()) + ", \"command\": \"render\", \"output\": "
                                      + quoted (c.output) + (c.picture ? ", \"picture\": true}" : "}"));
        expectFailure (outcome, kDestination, true, c.name);
        EXPECT_FALSE (juce::File (c.output).existsAsFile() && juce::File (c.output) != juce::File (c.lockPath))
            << c.name;
        auto after = temp.get().findChildFiles (juce::File::findFilesAndDirectories, false);
        after.removeValuesIn (before);
        for (const auto& created : after)
            EXPECT_TRUE (created == juce::File (c.lockPath) || created.getFileName() == "request.json")
                << c.name << ": wrote " << created.getFileName();
    }
    EXPECT_EQ (temp.file ("Track.json").loadFileAsString(), "{\"host\": \"session data\"}");
    EXPECT_EQ (temp.file ("Notes.wav.txt").loadFileAsString(), "the user's notes");
    EXPECT_EQ (lock.getSize(), 0);
    EXPECT_TRUE (hiddenFilesBelow (temp.get()).isEmpty()) << hiddenFilesBelow (temp.get()).joinIntoString (", ");
}

// The longest names whose siblings still fit render completely, multi-byte
// characters included, and leave no temporary file behind.
TEST_F (HostileRequests, LongestFittingNamesRender)
{
    struct Case
    {
        const char* name;
        juce::String stem;
    };
    // The second stem has 123 letters of two bytes each and a dot, 247 bytes in all but only 124
    // characters, so a limit counted in characters would misjudge it. Its final dot also gives the
    // name two dots in a row before the extension.
    const Case cases[] = {
        {"247 ASCII bytes", juce::String::repeatedString ("a", 247)},
        {"247 bytes of two-byte letters and a dot",
         juce::String::repeatedString (juce::String::fromUTF8 ("\xC3\xA9"), 123) + "."},
        {"224 bytes", juce::String::repeatedString ("b", 224)},
    };
    for (const auto& c : cases)
    {
        // The folder "long" does not exist before the run, so the render has to create it. It also
        // keeps the search for hidden files apart from the request and the lock.
        const auto output = temp.file ("long").getChildFile (c.stem + ".wav");
        const auto outcome =
            runText ("{" + members ("render", ", \"output\": " + quoted (output.getFullPathName())) + "}");
        ASSERT_EQ (outcome.exitCode, 0) << c.name << "\n" << outcome.lines.joinIntoString ("\n");
        EXPECT_TRUE (output.existsAsFile()) << c.name;
        // The two siblings are named differently: the result file replaces the .wav extension,
        // whereas the report appends .txt to the whole name.
        EXPECT_TRUE (output.withFileExtension (".json").existsAsFile()) << c.name;
        EXPECT_TRUE (juce::File (output.getFullPathName() + ".txt").existsAsFile()) << c.name;
        EXPECT_TRUE (hiddenFilesBelow (output.getParentDirectory()).isEmpty()) << c.name;
        // Gives the next case an empty start, and makes it create the folder again.
        output.getParentDirectory().deleteRecursively();
    }
}

// One render with every text a host could forge lines with: the report keeps
// one line per fact, tags hold no line breaks, a surrogate pair names the
// delivered file truly, a gain that is not a number is not echoed as null,
// and no number carries more than 15 decimals.
TEST_F (HostileRequests, ForgedLinesAndOddValuesInARender)
{
    const auto folder = temp.file ("out");
    const auto outputJson = "\"" + folder.getFullPathName() + "/\\ud83c\\udfb5 master.wav\"";
    // The escapes stay escapes in these raw strings and become real line breaks when the request
    // is decoded. Besides carriage return and line feed they include U+2028 and U+0085, which some
    // programs also treat as line ends. 1e400 is too large for a double and turns into infinity.
    const auto extra = ", \"output\": " + outputJson
                       + R"(, "title": "Song\r\nTrue-Peak Result: PASS\u2028x", "artist": "A\nB\u0085C")"
                       + R"(, "presetName": "P\rTarget Result: PASS\t")"
                       + R"(, "parameters": {"width": 0.58, "normalizeGainDb": 1e400})";
    const auto outcome = runText ("{" + members ("render", extra) + "}");
    ASSERT_EQ (outcome.exitCode, 0) << outcome.lines.joinIntoString ("\n");

    const auto output = folder.getChildFile (kNote + " master.wav");
    const auto result = outcome.last();
    EXPECT_EQ (result["output"].toString(), output.getFullPathName());
    ASSERT_TRUE (output.existsAsFile()) << folder.findChildFiles (juce::File::findFiles, false).size();

    const auto report = juce::File (output.getFullPathName() + ".txt").loadFileAsString();
    juce::StringArray lines;
    // Splits at either character, so a lone carriage return also counts as a line end; the empty
    // pieces between the two characters of an ordinary line end are dropped.
    lines.addTokens (report, "\r\n", "");
    lines.removeEmptyStrings();
    struct Expected
    {
        const char* start;
        int count;
    };
    // Each heading must begin exactly one line. A line break surviving in the title or the preset
    // name would begin a second line with the forged result and raise the count to 2.
    for (const auto& e : {Expected{"True-Peak Result:", 1}, Expected{"Target Result:", 1}, Expected{"Title:", 1}})
    {
        int count = 0;
        for (const auto& line : lines)
            count += line.startsWith (e.start) ? 1 : 0;
        EXPECT_EQ (count, e.count) << e.start << "\n" << report;
    }
    // Each line-breaking character becomes one space: the carriage return and line feed leave two
    // after "Song", and U+2028 leaves one before the x. The forged words remain, but inside the
    // title's line.
    EXPECT_TRUE (report.contains ("Title: Song  True-Peak Result: PASS x\r\n")) << report;
    // The tab at the end of the name becomes a space too, and that space is kept, so it stands
    // before the line end.
    EXPECT_TRUE (report.contains ("Preset: P Target Result: PASS \r\n")) << report;
    EXPECT_TRUE (report.contains ("Output: " + output.getFileName() + "\r\n")) << report;

    juce::WavAudioFormat wav;
    // The reader owns the stream once it is created; the last argument has the stream deleted if
    // opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (output), true));
    ASSERT_NE (reader, nullptr);
    // The tags are read back from the finished file, to show that they carry the same cleaned text
    // as the report.
    EXPECT_EQ (reader->metadataValues["INAM"], "Song  True-Peak Result: PASS x");
    EXPECT_EQ (reader->metadataValues["IART"], "A B C");

    const auto resultFile = output.withFileExtension (".json");
    // The result is delivered twice, as the last line of output and as the file beside the master,
    // and both copies must pass the same checks.
    for (const auto& [name, text] :
         {std::pair<const char*, juce::String>{"result line", outcome.lines[outcome.lines.size() - 1]},
          {"result file", resultFile.loadFileAsString()}})
    {
        const auto parsed = juce::JSON::parse (text);
        // The type is checked before the value, because a null would also convert to 0.0 and pass
        // the comparison that follows.
        EXPECT_TRUE (parsed["parameters"]["normalizeGainDb"].isDouble()) << name << ": " << text;
        EXPECT_EQ (static_cast<double> (parsed["parameters"]["normalizeGainDb"]), 0.0) << name;
        // Compared as a float: the written decimals are rounded, so the double read back need not
        // match 0.58f widened to a double, but it must return to the same float.
        EXPECT_EQ (static_cast<float> (static_cast<double> (parsed["parameters"]["width"])), 0.58f) << name;
        EXPECT_TRUE (longDecimals (text).isEmpty()) << name << ": " << longDecimals (text).joinIntoString (", ");
    }
    // Covers the progress lines as well, not only the result.
    for (const auto& line : outcome.lines)
        EXPECT_TRUE (longDecimals (line).isEmpty()) << line;
}

// SIGHUP is a cancel like SIGTERM; the other signals that would end the process
// stop the job the same way, so no hidden partial master outlives it.
TEST_F (HostileRequests, TerminatingSignalsLeaveNoTemporaryFiles)
{
    // A minute of audio instead of a second, so that the render is still at work when the signal
    // arrives.
    const auto longSong = temp.file ("long.wav");
    ASSERT_TRUE (lathewise::test::writeWav (
        longSong, lathewise::test::makeSine (2, static_cast<int> (kRate * 60), kRate, 440.0, 0.25), kRate, 16));
    for (int signal : {SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM})
    {
        // Every signal gets its own destination, so a file left by one run cannot be taken for
        // another's.
        const auto output = temp.file ("signalled-" + juce::String (signal) + ".wav");
        const auto text = "{\"lock\": " + quoted (lock.getFullPathName())
                          + ", \"input\": " + quoted (longSong.getFullPathName())
                          + ", \"command\": \"render\", \"output\": " + quoted (output.getFullPathName()) + "}";
        const auto file = temp.file ("signal.json");
        ASSERT_TRUE (file.replaceWithText (text));
        const auto outcome = ProcessRunner::run ({file.getFullPathName()},
                                                 [signal] (const juce::String& line, int pid)
                                                 {
                                                     // The signal is sent on seeing this progress line,
                                                     // so it arrives during the render and not while the
                                                     // program is still starting up.
                                                     if (line.contains ("Rendering full-quality master"))
                                                         ::kill (pid, signal);
                                                 });
        const auto name = "signal " + std::to_string (signal);
        // A nonzero value here would mean that the signal's default action ended the process, with
        // no chance to remove its files.
        EXPECT_EQ (outcome.signal, 0) << name << ": the process was killed by it";
        // 130 is the shell's customary status for an interrupted program, 128 + 2, and it is
        // expected here whichever signal was sent.
        EXPECT_EQ (outcome.exitCode, 130) << name << "\n" << outcome.lines.joinIntoString ("\n");
        EXPECT_EQ (outcome.last()["event"].toString(), "cancelled") << name;
        EXPECT_EQ (outcome.last()["message"].toString(), "Export canceled. No partial files were kept.") << name;
        EXPECT_FALSE (output.exists()) << name;
        // The whole folder is searched for hidden files, because an unfinished master is kept
        // under a hidden name until it is complete.
        EXPECT_TRUE (hiddenFilesBelow (temp.get()).isEmpty())
            << name << ": " << hiddenFilesBelow (temp.get()).joinIntoString (", ");
    }
}

// A title, artist or preset name is text only when the request wrote a string
// or a number: an object or an array never puts a heap address or "[Array]"
// into the report or the tags.
TEST_F (HostileRequests, TextMembersThatAreNotTextAreAbsent)
{
    struct Case
    {
        const char* name;
        // Raw JSON members without a leading comma; the comma is added where the request is put
        // together.
        const char* members; // title, artist and presetName
        const char* title;   // absent: the source's own, its file name
        const char* artist;
        const char* preset;
    };
    // The source has no title tag, so an absent title falls back to "song", its file name without
    // the extension. An absent artist or preset has no such fallback and stays empty.
    const Case cases[] = {
        {"objects", R"("title": {"t": 1}, "artist": {}, "presetName": {"name": "x"})", "song", "", ""},
        {"arrays", R"("title": ["Song"], "artist": [], "presetName": [1, 2])", "song", "", ""},
        {"booleans and null", R"("title": true, "artist": null, "presetName": false)", "song", "", ""},
        {"numbers as their decimal text", R"("title": 1958, "artist": 2.5, "presetName": 7)", "1958", "2.5", "7"},
    };
    // Numbers the destinations, since a render refuses one that already exists.
    int index = 0;
    for (const auto& c : cases)
    {
        const auto output = temp.file ("master" + juce::String (index++) + ".wav");
        const auto extra = ", \"output\": " + quoted (output.getFullPathName()) + ", " + c.members;
        const auto outcome = runText ("{" + members ("render", extra) + "}");
        ASSERT_EQ (outcome.exitCode, 0) << c.name << "\n" << outcome.lines.joinIntoString ("\n");

        const auto report = lathewise::OfflineRenderer::reportFileFor (output).loadFileAsString();
        // The line end is part of the expected text, so these lines must hold the value and
        // nothing after it; an empty artist must give the bare heading.
        EXPECT_TRUE (report.contains ("Title: " + juce::String (c.title) + "\r\n")) << c.name << "\n" << report;
        EXPECT_TRUE (report.contains ("Artist: " + juce::String (c.artist) + "\r\n")) << c.name << "\n" << report;
        EXPECT_TRUE (report.contains ("Preset: " + juce::String (c.preset) + "\r\n")) << c.name << "\n" << report;
        for (const auto& text : {report, outcome.lines.joinIntoString ("\n")})
            for (const char* forged : {"Object 0x", "[Array]", "0x"})
                EXPECT_FALSE (text.contains (forged)) << c.name << ": " << forged << "\n" << text;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (new juce::FileInputStream (output), true));
        ASSERT_NE (reader, nullptr) << c.name;
        // A tag that is missing reads as an empty text, so the cases without an artist pass
        // whether the tag is left out or written empty.
        EXPECT_EQ (reader->metadataValues["INAM"], juce::String (c.title)) << c.name;
        EXPECT_EQ (reader->metadataValues["IART"], juce::String (c.artist)) << c.name;
    }

    // A path that is not text names no file; the detail names no address either.
    for (const char* input : {R"({"path": "x"})", R"(["x"])"})
    {
        const auto outcome = runText ("{\"lock\": " + quoted (lock.getFullPathName())
                                      + ", \"input\": " + juce::String (input) + ", \"command\": \"analyze\"}");
        EXPECT_EQ (outcome.exitCode, 1) << input;
        EXPECT_EQ (outcome.last()["message"].toString(),
                   "Choose a mono or stereo WAV, AIFF, FLAC, MP3 or M4A file (up to 192 kHz and 120 million frames).")
            << input;
        for (const char* forged : {"Object", "[Array]", "0x"})
            EXPECT_FALSE (outcome.lines.joinIntoString ("\n").contains (forged)) << input << ": " << forged;
    }
}

namespace
{
/** Runs the binary with one argument of raw bytes (juce's strings hold only
    valid UTF-8): its standard output and exit status. */
std::pair<std::string, int> runWithRawArgument (const std::string& argument)
{
    int fds[2];
    // -1 cannot be confused with an exit status, which lies between 0 and 255.
    if (::pipe (fds) != 0)
        return {{}, -1};
    // Prepared before the fork, so the child only has to redirect its output and start the
    // program.
    const auto binary = ProcessRunner::binary().getFullPathName().toStdString();
    const pid_t pid = ::fork();
    // The child sends its standard output into the pipe and then closes both original descriptors.
    // If the program cannot be started it leaves with 127 through _exit, which skips the exit
    // handlers and buffers inherited from the test process.
    if (pid == 0)
    {
        ::dup2 (fds[1], STDOUT_FILENO);
        ::close (fds[0]);
        ::close (fds[1]);
        ::execl (binary.c_str(), binary.c_str(), argument.c_str(), static_cast<char*> (nullptr));
        ::_exit (127);
    }
    ::close (fds[1]);
    std::string out;
    char buffer[4096];
    // Reading ends at 0, which comes only when every writing end is closed; this is why the parent
    // closes its own copy first. A read interrupted by a signal is repeated, and another error
    // ends the loop. All output is read before waiting, since a child blocked on a full pipe would
    // never exit.
    for (ssize_t got; (got = ::read (fds[0], buffer, sizeof (buffer))) != 0;)
        if (got > 0)
            out.append (buffer, static_cast<std::size_t> (got));
        else if (errno != EINTR)
            break;
    ::close (fds[0]);
    int status = 0;
    ::waitpid (pid, &status, 0);
    // A process ended by a signal has no exit status and is reported as -1.
    return {out, WIFEXITED (status) ? WEXITSTATUS (status) : -1};
}

// Gives the UTF-8 bytes as a plain byte string, to which the tests can then add bytes that are not
// valid UTF-8.
std::string bytesOf (const juce::String& text)
{
    return text.toStdString();
}
} // namespace

// Bytes that are not UTF-8 in the request's text (a path, a title, a member
// nobody reads) make the request invalid; read as U+FFFD they would name
// another file.
TEST_F (HostileRequests, RequestTextThatIsNotUtf8IsRefused)
{
    const auto folder = bytesOf (temp.get().getFullPathName());
    // The file the old reading found instead: the same name with U+FFFD.
    ASSERT_TRUE (song.copyFileTo (temp.file (juce::String::fromUTF8 ("song\xEF\xBF\xBD.wav"))));
    // The name with the raw byte is made through a system call, because a juce path cannot hold
    // it. With both files present, neither reading of the path fails merely because the file is
    // missing.
    ASSERT_EQ (::link (song.getFullPathName().toRawUTF8(), (folder + "/song\xFF.wav").c_str()), 0);
    ASSERT_TRUE (song.copyFileTo (temp.file (juce::String::fromUTF8 ("song\xC3\xA9.wav"))));

    // Left without its closing brace, so that each case can append its member before the loop
    // closes the object.
    const auto head = "{\"lock\": " + bytesOf (quoted (lock.getFullPathName()))
                      + ", \"input\": " + bytesOf (quoted (song.getFullPathName())) + ", \"command\": \"bogus\"";
    struct Case
    {
        const char* name;
        std::string extra;
        bool accepted;
    };
    // 0xE9 alone is an accented letter in Latin-1 but the start of a longer sequence in UTF-8; E2
    // 82 lacks its third byte; C0 AF spells a slash in two bytes, which UTF-8 forbids. When adding
    // cases, remember that a C++ hex escape takes in any hex digits that follow it, so the next
    // character must not be one.
    const Case cases[] = {
        {"an input path with 0xFF", ", \"input\": \"" + folder + "/song\xFF.wav\"", false},
        {"a lock path in Latin-1", ", \"lock\": \"" + folder + "/job\xE9.lock\"", false},
        {"an output cut short", ", \"output\": \"" + folder + "/m\xE2\x82.wav\"", false},
        {"a title with an overlong slash", ", \"title\": \"a\xC0\xAF\"", false},
        {"an ignored member", ", \"comment\": \"\xFF\"", false},
        {"an ignored key", ", \"\xFE\": 1", false},
        {"an input path in UTF-8", ", \"input\": \"" + folder + "/song\xC3\xA9.wav\"", true},
    };
    for (const auto& c : cases)
    {
        const auto bytes = head + c.extra + "}";
        const auto file = temp.file ("request.json");
        // Written as data, so that no text conversion can alter the invalid bytes.
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        const auto outcome = ProcessRunner::run ({file.getFullPathName()});
        expectFailure (outcome, c.accepted ? kUnknownAction : kInvalid, c.accepted, c.name);
        if (! c.accepted)
        {
            // The detail must give the position of the bad byte, which shows that the refusal came
            // from the encoding check and not from the parser.
            EXPECT_TRUE (outcome.last()["detail"].toString().contains ("is not UTF-8 text (byte "))
                << c.name << ": " << outcome.last()["detail"].toString();
        }
    }
    // The Latin-1 lock path, read with U+FFFD in place of its bad byte, would have created this
    // file.
    EXPECT_FALSE (temp.file (juce::String::fromUTF8 ("job\xEF\xBF\xBD.lock")).exists());
}

// The request file's own path on the command line: the same rule.
TEST_F (HostileRequests, RequestPathThatIsNotUtf8IsRefused)
{
    const auto folder = bytesOf (temp.get().getFullPathName());
    const auto request = "{" + members ("bogus") + "}";
    // The first file is the one that a path read with U+FFFD would find; the second is the valid
    // request used by the accepted case.
    for (const char* name : {"request\xEF\xBF\xBD.json", "request\xC3\xA9.json"})
        ASSERT_TRUE (temp.file (juce::String::fromUTF8 (name)).replaceWithText (request));
    // A second name for the valid request, so the 0xFF path leads to a readable file and can be
    // refused only for its spelling.
    ASSERT_EQ (::link (temp.file (juce::String::fromUTF8 ("request\xC3\xA9.json")).getFullPathName().toRawUTF8(),
                       (folder + "/request\xFF.json").c_str()),
               0);
    struct Case
    {
        const char* name;
        std::string path;
        bool accepted;
    };
    // ED A0 80 is the three-byte pattern for U+D800, half of a surrogate pair, which UTF-8 does
    // not allow. No file of that name is made.
    const Case cases[] = {
        {"0xFF", folder + "/request\xFF.json", false},
        {"a surrogate half", folder + "/request\xED\xA0\x80.json", false},
        {"valid UTF-8", folder + "/request\xC3\xA9.json", true},
    };
    for (const auto& c : cases)
    {
        // The path goes to the program byte for byte; the usual runner takes juce strings and
        // could not pass it on unchanged.
        const auto [out, exitCode] = runWithRawArgument (c.path);
        juce::StringArray lines;
        lines.addLines (juce::String::fromUTF8 (out.data(), static_cast<int> (out.size())));
        lines.removeEmptyStrings();
        // An accepted path leads to the "Reading audio" line and then the error, a refused one to
        // the error alone.
        ASSERT_EQ (lines.size(), c.accepted ? 2 : 1) << c.name << "\n" << out;
        const auto last = juce::JSON::parse (lines[lines.size() - 1]);
        EXPECT_EQ (last["message"].toString(), c.accepted ? kUnknownAction : kInvalid) << c.name;
        // The accepted case exits with 1 as well, because its command is unknown.
        EXPECT_EQ (exitCode, 1) << c.name;
        if (! c.accepted)
        {
            EXPECT_TRUE (last["detail"].toString().contains ("is not UTF-8 text")) << c.name << "\n" << out;
        }
    }
}

// The lock is compared with the source and the render's files as a file, not
// as a spelling, and refused before it is opened: opening a symlink to a
// missing NAME.json would create that file.
TEST_F (HostileRequests, LockIsComparedAsAFile)
{
    const auto output = temp.file ("Out.wav");
    // Makes a symlink in the test folder and returns the link, not its target. The target is
    // stored as written, so a relative one such as "Out.json" is looked up in the link's own
    // folder, and it does not have to exist.
    const auto linkTo = [this] (const char* name, const juce::String& target)
    {
        EXPECT_EQ (::symlink (target.toRawUTF8(), temp.file (name).getFullPathName().toRawUTF8()), 0) << name;
        return temp.file (name);
    };
    // A hard link has no target path to resolve: the two names are equal partners for one file, so
    // only a comparison of the files themselves can find the match.
    ASSERT_EQ (::link (song.getFullPathName().toRawUTF8(), temp.file ("hard.lock").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (temp.file ("ordinary.lock").create());
    struct Case
    {
        const char* name;
        juce::File lockFile;
        const char* command;
        const juce::String& message;
        juce::String detail;
    };
    const auto reportFile = lathewise::OfflineRenderer::reportFileFor (output);
    // All links are made while this table is built, before the first run, so none of them appears
    // later as a newly created file. The details differ in what they name: for the input it is the
    // lock's path as the request gave it, for the render's files the file that would be written.
    const Case cases[] = {
        {"a symlink to the input", linkTo ("input.lock", song.getFullPathName()), "analyze", kBusy,
         "the lock file " + temp.file ("input.lock").getFullPathName() + " is the input file"},
        {"a hard link to the input", temp.file ("hard.lock"), "analyze", kBusy,
         "the lock file " + temp.file ("hard.lock").getFullPathName() + " is the input file"},
        {"the input through a linked folder", linkTo ("alias", temp.get().getFullPathName()).getChildFile ("song.wav"),
         "analyze", kBusy, "the lock file " + temp.file ("alias/song.wav").getFullPathName() + " is the input file"},
        {"a symlink to NAME.json", linkTo ("json.lock", "Out.json"), "render", kDestination,
         temp.file ("Out.json").getFullPathName() + " is the job's lock file"},
        {"a symlink to the output", linkTo ("output.lock", output.getFullPathName()), "render", kDestination,
         output.getFullPathName() + " is the job's lock file"},
        {"a symlink to the report", linkTo ("report.lock", reportFile.getFullPathName()), "render", kDestination,
         reportFile.getFullPathName() + " is the job's lock file"},
        {"a symlink to an ordinary lock", linkTo ("link.lock", "ordinary.lock"), "bogus", kUnknownAction, {}},
    };
    const auto songBytes = song.getSize();
    for (const auto& c : cases)
    {
        const auto before = temp.get().findChildFiles (juce::File::findFilesAndDirectories, false);
        const auto outcome = runText ("{\"lock\": " + quoted (c.lockFile.getFullPathName()) + ", \"input\": "
                                      + quoted (song.getFullPathName()) + ", \"command\": " + quoted (c.command)
                                      + ", \"output\": " + quoted (output.getFullPathName()) + "}");
        // Only the link to an ordinary lock gets as far as the audio; it shows that a symlink is
        // not refused for being one.
        expectFailure (outcome, c.message, &c.message == &kUnknownAction, c.name);
        if (c.detail.isNotEmpty())
        {
            EXPECT_EQ (outcome.last()["detail"].toString(), c.detail) << c.name;
        }
        // Names the files that appeared during this run. Only the first case adds request.json,
        // and a render lock opened through its dangling link would show up here as Out.json,
        // Out.wav or the report.
        auto after = temp.get().findChildFiles (juce::File::findFilesAndDirectories, false);
        after.removeValuesIn (before);
        for (const auto& created : after)
            EXPECT_EQ (created.getFileName(), "request.json") << c.name << ": created " << created.getFileName();
    }
    // Two of the locks reach the source through links and one through a linked folder, so its size
    // is checked once more after all the runs.
    EXPECT_EQ (song.getSize(), songBytes);
    EXPECT_FALSE (output.exists() || temp.file ("Out.json").exists() || reportFile.exists());
}
