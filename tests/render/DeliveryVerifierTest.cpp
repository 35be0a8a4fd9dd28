// The verification of a FLAC, MP3 or M4A decoded block by block against the
// same verification decoding the file whole first: the same verdict, the same
// message and bit for bit the same figures, on real music as the independent
// encoders wrote it, intact and damaged.
#include "render/BlockRenderer.h"
#include "render/DeliveryVerifier.h"

#include "AudioFileFixtures.h"
#include "RealMusicExcerpts.h"
#include "ThreadingScope.h"

#include <gtest/gtest.h>

#include <functional>

namespace lathewise
{
namespace
{
/** One verification's outcome. */
struct Verdict
{
    bool verified = false;
    juce::String error;
    LoudnessAnalyzer::Result measured;
    int progressCalls = 0;
    float lastProgress = 0.0f;
};

Verdict verifyOnce (bool sequential, const juce::File& file, double rate, long long expectedFrames,
                    const BlockRenderer::CancelFunction& cancel = {})
{
    Verdict v;
    juce::String error;
    ExportFormat::Kind kind{};
    EXPECT_TRUE (ExportFormat::kindForExtension (file.getFileExtension(), kind)) << file.getFileName();
    v.verified = DeliveryVerifier::verify (
        file, kind, rate, expectedFrames, v.measured, v.error,
        [&v] (float share)
        {
            ++v.progressCalls;
            v.lastProgress = share;
        },
        cancel, sequential ? DeliveryVerifier::Decode::Sequential : DeliveryVerifier::Decode::Whole);
    return v;
}

/** Both ways must agree on everything but the progress reports. */
void expectSameVerdict (const Verdict& sequential, const Verdict& whole, const std::string& label)
{
    EXPECT_EQ (sequential.verified, whole.verified) << label;
    EXPECT_EQ (sequential.error, whole.error) << label;
    EXPECT_EQ (sequential.measured.lufs, whole.measured.lufs) << label;
    EXPECT_EQ (sequential.measured.truePeak, whole.measured.truePeak) << label;
    EXPECT_EQ (sequential.measured.samplePeak, whole.measured.samplePeak) << label;
}

bool isDeliveryKind (const juce::File& file)
{
    ExportFormat::Kind kind{};
    return ExportFormat::kindForExtension (file.getFileExtension(), kind) && kind != ExportFormat::Kind::Wav;
}

// Every FLAC, MP3 and M4A excerpt verifies both ways with bit-identical
// figures, on the threaded pipeline and on one thread.
TEST (DeliveryVerifier, SequentialDecodeMeasuresExactlyAsTheWholeDecode)
{
    ASSERT_TRUE (test::RealMusicExcerpts::available());
    int compared = 0;
    for (const auto& e : test::RealMusicExcerpts::get().encoded)
    {
        if (! isDeliveryKind (e.file))
            continue;
        const auto label = e.name.toStdString();
        const auto whole = verifyOnce (false, e.file, e.sampleRate, e.sourceFrames);
        ASSERT_TRUE (whole.verified) << label << ": " << whole.error;
        EXPECT_GT (whole.measured.lufs, -40.0f) << label;

        const auto sequential = verifyOnce (true, e.file, e.sampleRate, e.sourceFrames);
        expectSameVerdict (sequential, whole, label);
        EXPECT_GT (sequential.progressCalls, 0) << label;
        EXPECT_EQ (sequential.lastProgress, 1.0f) << label;
        {
            test::ThreadingScope oneThread (false);
            expectSameVerdict (verifyOnce (true, e.file, e.sampleRate, e.sourceFrames), whole, label + ", one thread");
        }
        ++compared;
    }
    EXPECT_GE (compared, 15);
}

// A delivery of another length or rate than meant is refused with the same
// message either way, whether it is longer or shorter, by a frame or more.
TEST (DeliveryVerifier, UnexpectedLengthOrRateIsRefusedTheSameWay)
{
    ASSERT_TRUE (test::RealMusicExcerpts::available());
    for (const auto* encoding : {"flac -5, guitars", "lame -V 2 (VBR), synths", "ffmpeg aac, guitars"})
    {
        const auto* e = test::RealMusicExcerpts::get().find (encoding);
        ASSERT_NE (e, nullptr) << encoding;
        struct Case
        {
            const char* name;
            double rate;
            long long frames;
        };
        const Case cases[] = {
            {"one frame more meant", e->sampleRate, e->sourceFrames + 1},
            {"one frame fewer meant", e->sampleRate, e->sourceFrames - 1},
            {"a block fewer meant", e->sampleRate, e->sourceFrames - 2048},
            {"half as many meant", e->sampleRate, e->sourceFrames / 2},
            {"another rate meant", 48000.0, e->sourceFrames},
        };
        for (const auto& c : cases)
        {
            const auto label = std::string (encoding) + ", " + c.name;
            const auto whole = verifyOnce (false, e->file, c.rate, c.frames);
            EXPECT_FALSE (whole.verified) << label;
            expectSameVerdict (verifyOnce (true, e->file, c.rate, c.frames), whole, label);
        }
    }
}

struct Damage
{
    const char* name;
    std::function<bool (const juce::File&)> apply;
};

const Damage kDamages[] = {
    {"cut at 30 %", [] (const juce::File& f) { return test::truncateFile (f, f.getSize() * 3 / 10); }},
    {"cut mid-frame at 70 %", [] (const juce::File& f) { return test::truncateFile (f, f.getSize() * 7 / 10 + 1); }},
    {"cut 1 byte short", [] (const juce::File& f) { return test::truncateFile (f, f.getSize() - 1); }},
    {"byte flipped mid-file", [] (const juce::File& f) { return test::flipBits (f, f.getSize() / 2, 0x5a); }},
    {"junk spliced mid-file", [] (const juce::File& f) { return test::insertJunk (f, f.getSize() / 2, 3000); }},
};

// A damaged delivery fails the sequential verification exactly as it fails
// the whole one; every truncation fails.
TEST (DeliveryVerifier, DamagedDeliveriesFailTheSameWay)
{
    ASSERT_TRUE (test::RealMusicExcerpts::available());
    const auto& excerpts = test::RealMusicExcerpts::get();
    for (const auto* encoding : {"flac -5, guitars", "ffmpeg flac, synths", "lame -b 192 (CBR), guitars",
                                 "ffmpeg libmp3lame VBR, synths", "ffmpeg aac, guitars", "ffmpeg alac, synths"})
    {
        const auto* e = excerpts.find (encoding);
        ASSERT_NE (e, nullptr) << encoding;
        for (size_t d = 0; d < std::size (kDamages); ++d)
        {
            const auto label = std::string (encoding) + ", " + kDamages[d].name;
            const auto file = excerpts.scratch ("verify-damaged" + e->file.getFileExtension());
            ASSERT_TRUE (e->file.copyFileTo (file)) << label;
            ASSERT_TRUE (kDamages[d].apply (file)) << label;
            const auto whole = verifyOnce (false, file, e->sampleRate, e->sourceFrames);
            if (d < 3)
            {
                EXPECT_FALSE (whole.verified) << label;
            }
            expectSameVerdict (verifyOnce (true, file, e->sampleRate, e->sourceFrames), whole, label);
        }
    }
}

// A cancel stops the sequential verification with the cancel message and
// the floors, after a few blocks of the song.
TEST (DeliveryVerifier, CancelStopsTheSequentialVerification)
{
    ASSERT_TRUE (test::RealMusicExcerpts::available());
    for (const auto* encoding : {"flac -5, guitars", "lame -V 2 (VBR), guitars", "ffmpeg aac, guitars"})
    {
        const auto* e = test::RealMusicExcerpts::get().find (encoding);
        ASSERT_NE (e, nullptr) << encoding;
        int asked = 0;
        const auto v = verifyOnce (true, e->file, e->sampleRate, e->sourceFrames, [&asked] { return ++asked > 5; });
        EXPECT_FALSE (v.verified) << encoding;
        EXPECT_EQ (v.error, DeliveryVerifier::kCancelledMessage) << encoding;
        EXPECT_EQ (v.measured.lufs, LoudnessAnalyzer::Result{}.lufs) << encoding;
        EXPECT_LT (v.lastProgress, 0.5f) << encoding;
    }
}
} // namespace
} // namespace lathewise
