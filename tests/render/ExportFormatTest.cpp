#include "render/ExportFormat.h"
#include "render/LossyEncoders.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

using lathewise::ExportFormat;
using lathewise::LossyEncoders;
using Kind = lathewise::ExportFormat::Kind;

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
    };
    for (const auto& c : cases)
        EXPECT_EQ (ExportFormat::describe (c.kind, c.index), juce::String (c.expected)) << c.expected;

    EXPECT_EQ (ExportFormat::quality (Kind::Wav, 1).value, 16);
    EXPECT_EQ (ExportFormat::quality (Kind::Mp3, 1).value, 256);
    EXPECT_EQ (ExportFormat::quality (Kind::M4a, 1).value, 192);
}

TEST (LossyEncoders, NoLossyEncoderInThisBuild)
{
    lathewise::test::TempFolder temp;
    EXPECT_TRUE (LossyEncoders::isSupported (Kind::Wav));
    EXPECT_FALSE (LossyEncoders::isSupported (Kind::Mp3));
    EXPECT_FALSE (LossyEncoders::isSupported (Kind::M4a));

    struct Case
    {
        Kind kind;
        const char* message;
    };
    for (const auto& c : {Case{Kind::Mp3, LossyEncoders::kMp3UnavailableMessage},
                          Case{Kind::M4a, LossyEncoders::kAacUnavailableMessage}})
    {
        const auto target = temp.file ("master.tmp");
        target.replaceWithText ("old");
        juce::String error;
        EXPECT_EQ (LossyEncoders::createWriter (target, c.kind, 0, 44100.0, {}, error), nullptr);
        EXPECT_EQ (error, juce::String (c.message));
        EXPECT_FALSE (target.exists()) << "an existing file at the path is deleted before the message is chosen";
    }
}

TEST (LossyEncoders, UndeletableFileIsReported)
{
    // An immutable file cannot be deleted even by root (ext4 and friends).
    lathewise::test::TempFolder temp;
    const auto target = temp.file ("master.tmp");
    target.replaceWithText ("old");
    const auto path = target.getFullPathName().quoted();
    if (std::system (("chattr +i " + path + " 2>/dev/null").toRawUTF8()) != 0)
        GTEST_SKIP() << "this filesystem cannot mark a file immutable";

    juce::String error;
    EXPECT_EQ (LossyEncoders::createWriter (target, Kind::M4a, 0, 44100.0, {}, error), nullptr);
    EXPECT_EQ (error, juce::String (LossyEncoders::kCannotReplaceMessage));
    std::system (("chattr -i " + path).toRawUTF8());
}
