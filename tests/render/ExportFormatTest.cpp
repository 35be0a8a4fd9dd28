/*
 * Checks the lookups around the delivery kinds, then the creation of the compressed-file writers.
 * The ExportFormat tests run tables of cases through the quality list and the extension lookup.
 * The LossyEncoders tests work on real files in a temporary folder: one writer per kind over an
 * existing file, then the refusals, each with a null writer and an exact message.
 */
#include "render/ExportFormat.h"
#include "render/LossyEncoders.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

using lathewise::ExportFormat;
using lathewise::LossyEncoders;
using Kind = lathewise::ExportFormat::Kind;

// An index outside the list falls back to entry 0 and is not clamped to the nearest one: WAV at
// index 2 gives the 24-bit entry 0, where clamping would give the 16-bit entry 1.
TEST (ExportFormat, DescribeSelectsEntryZeroOutsideTheList)
{
    struct Case
    {
        Kind kind;
        int index;
        const char* expected;
    };
    const Case cases[] = {
        {Kind::Wav, 0, "WAV - 24-bit (studio)"},  {Kind::Wav, 1, "WAV - 16-bit (CD)"},
        {Kind::Wav, -1, "WAV - 24-bit (studio)"}, {Kind::Wav, 2, "WAV - 24-bit (studio)"},
        {Kind::Mp3, 5, "MP3 - 320 kbps"},         {Kind::Mp3, 2, "MP3 - 192 kbps"},
        {Kind::M4a, 2, "M4A - 128 kbps"},         {Kind::M4a, 0, "M4A - 256 kbps"},
        {Kind::Flac, 1, "FLAC - 16-bit (CD)"},    {Kind::Flac, 3, "FLAC - 24-bit (studio)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (ExportFormat::describe (c.kind, c.index), juce::String (c.expected)) << c.expected;

    // The unit of value depends on the kind: bits per sample for WAV and FLAC, kbps for MP3 and
    // M4A.
    EXPECT_EQ (ExportFormat::quality (Kind::Wav, 1).value, 16);
    EXPECT_EQ (ExportFormat::quality (Kind::Mp3, 1).value, 256);
    EXPECT_EQ (ExportFormat::quality (Kind::M4a, 1).value, 192);
    EXPECT_EQ (ExportFormat::quality (Kind::Flac, 0).value, 24);
    // Pins the number itself, so reordering the kinds or inserting one before Flac fails here.
    EXPECT_EQ (static_cast<int> (Kind::Flac), 3);
}

// Case is ignored but the leading dot is required, so "wav" is unknown while ".WAV" is not.
TEST (ExportFormat, KindFollowsTheExtension)
{
    struct Case
    {
        const char* extension;
        bool known;
        Kind kind;
    };
    const Case cases[] = {
        {".wav", true, Kind::Wav}, {".WAV", true, Kind::Wav}, {".flac", true, Kind::Flac},
        {".Mp3", true, Kind::Mp3}, {".m4a", true, Kind::M4a}, {".aac", false, {}},
        {".ogg", false, {}},       {"", false, {}},           {"wav", false, {}},
    };
    for (const auto& c : cases)
    {
        Kind kind = Kind::Wav;
        EXPECT_EQ (ExportFormat::kindForExtension (c.extension, kind), c.known) << c.extension;
        if (c.known)
        {
            EXPECT_EQ (kind, c.kind) << c.extension;
        }
    }
    EXPECT_FALSE (ExportFormat::isLossy (Kind::Flac));
    EXPECT_TRUE (ExportFormat::isLossy (Kind::M4a));
}

TEST (LossyEncoders, EveryKindHasAWriterThatReplacesAStaleFile)
{
    lathewise::test::TempFolder temp;
    // FLAC belongs here although isLossy is false for it; of the four kinds, only WAV is refused
    // below.
    for (const auto kind : {Kind::Mp3, Kind::M4a, Kind::Flac})
    {
        const auto name = ExportFormat::label (kind);
        EXPECT_TRUE (LossyEncoders::isSupported (kind)) << name;
        const auto target = temp.file ("master." + name.toLowerCase());
        // Three bytes long, which is what the size check below has to exceed.
        target.replaceWithText ("old");
        juce::String error;
        auto writer = LossyEncoders::createWriter (target, kind, 0, 44100.0, {}, error);
        ASSERT_NE (writer, nullptr) << name << ": " << error;
        EXPECT_TRUE (error.isEmpty()) << name;
        // The size is read while the writer is still open, so its first bytes must reach the disk
        // before that.
        EXPECT_TRUE (writer->flush()) << name;
        EXPECT_GT (target.getSize(), 3) << name << ": the stale text was replaced by the encoder's file";
    }

    juce::String error;
    EXPECT_EQ (LossyEncoders::createWriter (temp.file ("master.wav"), Kind::Wav, 0, 44100.0, {}, error), nullptr);
    EXPECT_EQ (error, juce::String (LossyEncoders::kUnsupportedMessage));
}

TEST (LossyEncoders, RateTheEncoderCannotTakeIsRefusedAndNothingStays)
{
    lathewise::test::TempFolder temp;
    const auto target = temp.file ("master.mp3");
    juce::String error;
    EXPECT_EQ (LossyEncoders::createWriter (target, Kind::Mp3, 0, 96000.0, {}, error), nullptr);
    EXPECT_EQ (error, juce::String ("The MP3 encoder cannot deliver 96000 Hz. Choose another sample rate."));
    EXPECT_FALSE (target.exists());
}

TEST (LossyEncoders, UndeletableFileIsReported)
{
    // An immutable file cannot be deleted even by root (ext4 and friends).
    lathewise::test::TempFolder temp;
    const auto target = temp.file ("master.tmp");
    target.replaceWithText ("old");
    const auto path = target.getFullPathName().quoted();
    // A nonzero exit also covers a missing chattr or too few rights, and the test is then skipped.
    if (std::system (("chattr +i " + path + " 2>/dev/null").toRawUTF8()) != 0)
        GTEST_SKIP() << "this filesystem cannot mark a file immutable";

    juce::String error;
    EXPECT_EQ (LossyEncoders::createWriter (target, Kind::M4a, 0, 44100.0, {}, error), nullptr);
    EXPECT_EQ (error, juce::String (LossyEncoders::kCannotReplaceMessage));
    // The checks above are EXPECTs so that a failure still gets here; the file cannot be deleted
    // until the flag is cleared.
    std::system (("chattr -i " + path).toRawUTF8());
}
