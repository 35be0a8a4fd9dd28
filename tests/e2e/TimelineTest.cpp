// The song over time in the real binary's answers: the "timeline" of
// "analyze", "smart" and "render" (and of each delivery), and the picture
// drawn from it, rendered by rsvg-convert and read back from its pixels.
#include "ExternalTool.h"
#include "NoiseSignals.h"
#include "ProcessRunner.h"
#include "WavFixture.h"
#include "core/ToneBands.h"
#include "io/JsonWriter.h"
#include "picture/TimelinePicture.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <memory>

using lathewise::TimelinePicture;
using lathewise::test::ProcessRunner;
using lathewise::test::TempFolder;

namespace
{
constexpr double kRate = 44100.0;
constexpr int kSeconds = 24;

juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& property : o->getProperties())
            keys.add (property.name.toString());
    return keys;
}

std::vector<double> numbers (const juce::var& list)
{
    std::vector<double> values;
    if (const auto* array = list.getArray())
        for (const auto& value : *array)
            values.push_back (static_cast<double> (value));
    return values;
}

double largest (const std::vector<double>& values)
{
    return *std::max_element (values.begin(), values.end());
}

double meanOf (const std::vector<double>& values, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += values[i];
    return sum / static_cast<double> (to - from);
}

double hundredths (double value)
{
    return std::round (value * 100.0) / 100.0;
}

/** A timeline as the picture was drawn from it, read back from its JSON. */
lathewise::Timeline::Stream streamOf (const juce::var& json)
{
    lathewise::Timeline::Stream stream;
    for (const auto v : numbers (json["shortTermLufs"]))
        stream.shortTermLufs.push_back (static_cast<float> (v));
    for (const auto v : numbers (json["truePeakDb"]))
        stream.truePeakDb.push_back (static_cast<float> (v));
    const auto spectrum = numbers (json["spectrumDb"]);
    stream.tone.measurable = spectrum.front() > -70.0;
    for (size_t b = 0; b < spectrum.size(); ++b)
        stream.tone.bandsDb[b] = static_cast<float> (spectrum[b]);
    stream.integratedLufs = static_cast<float> (static_cast<double> (json["integratedLufs"]));
    return stream;
}

TimelinePicture::Content contentOf (const juce::var& result, const juce::String& title)
{
    const auto& json = result["timeline"];
    TimelinePicture::Content content;
    content.title = title;
    content.version = result["version"].toString();
    content.targetLufs = static_cast<float> (static_cast<double> (result["parameters"]["targetLufs"]));
    content.ceilingDb = static_cast<float> (static_cast<double> (result["parameters"]["ceilingDb"]));
    auto& timeline = content.timeline;
    timeline.grid = lathewise::TimelineGrid::forSong (static_cast<int64_t> (kSeconds * kRate), kRate);
    timeline.source = streamOf (json["source"]);
    if (! json["master"].isVoid())
    {
        timeline.master = streamOf (json["master"]);
        for (const auto v : numbers (json["master"]["gainReductionDb"]))
            timeline.gainReductionDb.push_back (static_cast<float> (v));
    }
    return content;
}

/** Where a curve of colour crosses column x between top and bottom of a PNG; NaN when it does not. */
class Png
{
public:
    explicit Png (const juce::File& file)
        : surface (cairo_image_surface_create_from_png (file.getFullPathName().toRawUTF8()))
    {
    }
    ~Png() { cairo_surface_destroy (surface); }
    bool ok() const { return cairo_surface_status (surface) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width (surface); }
    int height() const { return cairo_image_surface_get_height (surface); }

    /** The mean row of the pixels of colour in column x between top and
        bottom, leaving out the rows within 3 pixels of skip (a line drawn
        across the column in the same colour). */
    double find (int x, double top, double bottom, const lathewise::PictureCanvas::Colour& colour,
                 double skip = std::nan ("")) const
    {
        cairo_surface_flush (surface);
        const auto* data = cairo_image_surface_get_data (surface);
        const int stride = cairo_image_surface_get_stride (surface);
        double sum = 0.0;
        int count = 0;
        for (int y = static_cast<int> (top); y < static_cast<int> (bottom); ++y)
        {
            if (std::abs (y - skip) < 3.0)
                continue;
            const auto pixel = *reinterpret_cast<const uint32_t*> (data + y * stride + x * 4);
            const double rgb[] = {((pixel >> 16) & 0xff) / 255.0, ((pixel >> 8) & 0xff) / 255.0,
                                  (pixel & 0xff) / 255.0};
            if (std::abs (rgb[0] - colour.red) < 0.08 && std::abs (rgb[1] - colour.green) < 0.08
                && std::abs (rgb[2] - colour.blue) < 0.08)
            {
                sum += y;
                ++count;
            }
        }
        return count > 0 ? sum / count : std::nan ("");
    }

private:
    cairo_surface_t* surface;
};

class Timeline : public ::testing::Test
{
protected:
    TempFolder temp;
    juce::File song = temp.file ("Step Song.wav");

    void SetUp() override
    {
        // Noise whose second half is 6 dB louder.
        auto audio = lathewise::test::makeWhiteNoise (2, static_cast<int> (kSeconds * kRate), 0.1, 21);
        audio.applyGain (audio.getNumSamples() / 2, audio.getNumSamples() / 2, 2.0f);
        ASSERT_TRUE (lathewise::test::writeWav (song, audio, kRate, 24));
    }

    juce::var request (const char* command) const
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("lock", temp.file ("job.lock").getFullPathName());
        o->setProperty ("input", song.getFullPathName());
        o->setProperty ("command", command);
        auto* parameters = new juce::DynamicObject();
        parameters->setProperty ("normalizeActive", true);
        parameters->setProperty ("targetLufs", -16.0);
        o->setProperty ("parameters", juce::var (parameters));
        return juce::var (o);
    }

    juce::var render (const juce::File& output, bool picture = false) const
    {
        auto r = request ("render");
        r.getDynamicObject()->setProperty ("output", output.getFullPathName());
        if (picture)
            r.getDynamicObject()->setProperty ("picture", true);
        return r;
    }

    juce::var resultOf (const juce::var& r) const
    {
        const auto outcome = ProcessRunner::runRequest (temp.get(), r);
        EXPECT_EQ (outcome.exitCode, 0) << outcome.lines.joinIntoString ("\n");
        return outcome.last();
    }

    /** The stream's members, each series one value per point, two decimals at most, never below -70. */
    static void expectStream (const juce::var& stream, bool master, const std::string& name)
    {
        juce::StringArray expected{"integratedLufs", "shortTermLufs", "truePeakDb", "spectrumDb"};
        if (master)
            expected.add ("gainReductionDb");
        EXPECT_EQ (keysOf (stream), expected) << name;
        for (const char* series : {"shortTermLufs", "truePeakDb", "gainReductionDb"})
            if (! stream[series].isVoid())
            {
                const auto values = numbers (stream[series]);
                EXPECT_EQ (values.size(), static_cast<size_t> (kSeconds)) << name << " " << series;
                for (const double v : values)
                {
                    EXPECT_EQ (v, hundredths (v)) << name << " " << series << ": more than two decimals";
                    EXPECT_GE (v, series == juce::String ("gainReductionDb") ? 0.0 : -70.0) << name << " " << series;
                }
            }
        EXPECT_EQ (numbers (stream["spectrumDb"]).size(), static_cast<size_t> (lathewise::ToneBands::kCount)) << name;
    }
};
} // namespace

TEST_F (Timeline, AnalysisSmartAndRenderAnswerWithTheSongOverTime)
{
    const auto analysis = resultOf (request ("analyze"));
    const auto& timeline = analysis["timeline"];
    EXPECT_EQ (keysOf (timeline), juce::StringArray ({"hopSec", "points", "bandsHz", "source"}));
    EXPECT_EQ (static_cast<double> (timeline["hopSec"]), 1.0);
    EXPECT_EQ (static_cast<int> (timeline["points"]), kSeconds);
    const auto bands = numbers (timeline["bandsHz"]);
    ASSERT_EQ (bands.size(), static_cast<size_t> (lathewise::ToneBands::kCount));
    EXPECT_EQ (bands.front(), 31.5);
    EXPECT_EQ (bands.back(), 16000.0);
    expectStream (timeline["source"], false, "analysis");
    EXPECT_EQ (static_cast<double> (timeline["source"]["integratedLufs"]),
               hundredths (static_cast<double> (analysis["analysis"]["lufs"])));
    // The second half 6 dB louder, point by point.
    const auto loudness = numbers (timeline["source"]["shortTermLufs"]);
    EXPECT_NEAR (meanOf (loudness, 16, 23) - meanOf (loudness, 4, 11), 6.0, 0.2);

    const auto smart = resultOf (request ("smart"));
    EXPECT_EQ (lathewise::JsonWriter::toString (smart["timeline"], true),
               lathewise::JsonWriter::toString (timeline, true));

    const auto output = temp.file ("master.wav");
    const auto rendered = resultOf (render (output));
    const auto& renderTimeline = rendered["timeline"];
    EXPECT_EQ (keysOf (renderTimeline), juce::StringArray ({"hopSec", "points", "bandsHz", "source", "master"}));
    // The source the render read is the one the analysis read, to the hundredth.
    EXPECT_EQ (lathewise::JsonWriter::toString (renderTimeline["source"], true),
               lathewise::JsonWriter::toString (timeline["source"], true));
    const auto& master = renderTimeline["master"];
    expectStream (master, true, "render");
    const auto& outcome = rendered["outcome"];
    EXPECT_EQ (static_cast<double> (master["integratedLufs"]), hundredths (outcome["measuredLufs"]));
    EXPECT_EQ (largest (numbers (master["truePeakDb"])), hundredths (outcome["truePeakDb"]));
    EXPECT_EQ (largest (numbers (master["gainReductionDb"])), hundredths (outcome["maxGainReductionDb"]));
    const auto masterLoudness = numbers (master["shortTermLufs"]);
    EXPECT_NEAR (meanOf (masterLoudness, 16, 23) - meanOf (masterLoudness, 4, 11), 6.0, 0.5);
    EXPECT_FALSE (TimelinePicture::fileFor (output).exists()) << "no picture asked for";
    EXPECT_TRUE (rendered["picture"].isVoid());

    // Several deliveries: each entry its own master, the source at the top.
    auto list = request ("render");
    juce::Array<juce::var> deliveries;
    for (const char* name : {"list.wav", "list.mp3"})
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("output", temp.file (name).getFullPathName());
        deliveries.add (juce::var (entry));
    }
    list.getDynamicObject()->setProperty ("deliveries", deliveries);
    const auto listed = resultOf (list);
    const auto* entries = listed["deliveries"].getArray();
    ASSERT_NE (entries, nullptr);
    for (const auto& entry : *entries)
    {
        EXPECT_EQ (keysOf (entry["timeline"]), juce::StringArray ({"hopSec", "points", "bandsHz", "master"}));
        expectStream (entry["timeline"]["master"], true, entry["output"].toString().toStdString());
        EXPECT_EQ (largest (numbers (entry["timeline"]["master"]["truePeakDb"])),
                   hundredths (entry["outcome"]["truePeakDb"]));
    }
    EXPECT_EQ (lathewise::JsonWriter::toString (listed["timeline"]["master"], true),
               lathewise::JsonWriter::toString ((*entries)[0]["timeline"]["master"], true));
}

TEST_F (Timeline, PicturesAreDrawnWhereAskedAndShowTheStepInTheRightHalf)
{
    struct Case
    {
        const char* name;
        juce::var request;
        juce::File picture;
        lathewise::PictureCanvas::Colour curve;
    };
    auto analysis = request ("analyze");
    const auto analysisPicture = temp.file ("pictures/new folder/analysis.svg");
    analysis.getDynamicObject()->setProperty ("picture", true);
    analysis.getDynamicObject()->setProperty ("picturePath", analysisPicture.getFullPathName());
    const auto output = temp.file ("pictured.wav");
    const Case cases[] = {
        {"analysis", analysis, analysisPicture, TimelinePicture::kSourceColour},
        {"render", render (output, true), TimelinePicture::fileFor (output), TimelinePicture::kMasterColour},
    };
    for (const auto& c : cases)
    {
        const auto result = resultOf (c.request);
        EXPECT_EQ (result["picture"].toString(), c.picture.getFullPathName()) << c.name;
        ASSERT_TRUE (c.picture.existsAsFile()) << c.name;
        EXPECT_TRUE (lathewise::test::hiddenFilesBelow (c.picture.getParentDirectory()).isEmpty()) << c.name;
        const auto png = c.picture.withFileExtension (".png");
        ASSERT_TRUE (
            lathewise::test::runTool ({"rsvg-convert", c.picture.getFullPathName(), "-o", png.getFullPathName()}))
            << c.name << ": rsvg-convert renders it";
        const Png pixels (png);
        ASSERT_TRUE (pixels.ok()) << c.name;
        EXPECT_EQ (pixels.width(), TimelinePicture::kWidth) << c.name;
        EXPECT_EQ (pixels.height(), TimelinePicture::kHeight) << c.name;

        // Where the data puts the curve: the layout of the picture drawn
        // from the answer's own timeline; the stream's dotted integrated
        // line, in the curve's colour, left out.
        const auto layout = TimelinePicture::layoutOf (contentOf (result, "Step Song"));
        const auto& plot = layout.loudnessPlot;
        const auto stream =
            c.name == juce::String ("analysis") ? result["timeline"]["source"] : result["timeline"]["master"];
        const double integrated = layout.loudness.pixelOf (static_cast<double> (stream["integratedLufs"]));
        const auto curveAt = [&] (double seconds) {
            return pixels.find (static_cast<int> (layout.time.pixelOf (seconds)), plot.y, plot.bottom(), c.curve,
                                integrated);
        };
        const auto left = curveAt (kSeconds * 0.3);
        const auto right = curveAt (kSeconds * 0.8);
        const double perLu = layout.loudness.pixelOf (0.0) - layout.loudness.pixelOf (1.0);
        EXPECT_NEAR (left - right, 6.0 * perLu, 0.6 * perLu) << c.name << ": the step up, in the right half";
        const auto loudness = numbers (stream["shortTermLufs"]);
        EXPECT_NEAR (right, layout.loudness.pixelOf (loudness[static_cast<size_t> (kSeconds * 0.8)]), 3.0) << c.name;
    }

    // A path without "picture": true draws nothing.
    auto unasked = request ("analyze");
    unasked.getDynamicObject()->setProperty ("picturePath", temp.file ("unasked.svg").getFullPathName());
    const auto result = resultOf (unasked);
    EXPECT_TRUE (result["picture"].isVoid());
    EXPECT_FALSE (temp.file ("unasked.svg").exists());
}

TEST_F (Timeline, ASongOverTwentyMinutesIsReadInLongerHops)
{
    // 21 minutes of quiet mono noise at 8 kHz: two-second points, 630 of them.
    const auto longSong = temp.file ("long.wav");
    ASSERT_TRUE (
        lathewise::test::writeWav (longSong, lathewise::test::makeWhiteNoise (1, 8000 * 1260, 0.05, 3), 8000.0, 16));
    auto r = request ("analyze");
    r.getDynamicObject()->setProperty ("input", longSong.getFullPathName());
    const auto result = resultOf (r);
    EXPECT_EQ (static_cast<double> (result["timeline"]["hopSec"]), 2.0);
    EXPECT_EQ (static_cast<int> (result["timeline"]["points"]), 630);
    EXPECT_EQ (numbers (result["timeline"]["source"]["truePeakDb"]).size(), 630u);
}
