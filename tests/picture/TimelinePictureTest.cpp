// The timeline's picture as a viewer shows it: rendered by librsvg's
// rsvg-convert at its stated size, with the curves where the data puts them,
// and a layout whose texts never overlap or leave the page, whatever the
// title and the song's length.
#include "picture/TimelinePicture.h"

#include "ExternalTool.h"
#include "WavFixture.h"
#include "core/ToneBands.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <functional>
#include <memory>

using lathewise::PictureCanvas;
using lathewise::Timeline;
using lathewise::TimelineGrid;
using lathewise::TimelinePicture;

namespace
{
using Rect = PictureCanvas::Rect;

/** A timeline of seconds seconds whose series follow level (LUFS at a time)
    with true peaks 8 dB above, a master 6 dB louder held at -1 dBTP, and the
    limiter working where limited says. */
Timeline timelineOf (
    double seconds, const std::function<double (double)>& level,
    const std::function<double (double)>& limited = [] (double) { return 0.0; }, bool withMaster = true)
{
    Timeline timeline;
    timeline.grid = TimelineGrid::forSong (static_cast<int64_t> (seconds * 48000.0), 48000.0);
    const auto& grid = timeline.grid;
    for (int i = 0; i < grid.points; ++i)
    {
        const double t = std::min ((i + 1.0) * grid.hopSeconds, grid.songSeconds);
        timeline.source.shortTermLufs.push_back (static_cast<float> (level (t)));
        timeline.source.truePeakDb.push_back (static_cast<float> (level (t) + 8.0));
        timeline.gainReductionDb.push_back (static_cast<float> (limited (t)));
    }
    timeline.source.integratedLufs = static_cast<float> (level (seconds / 2.0));
    timeline.source.tone.measurable = true;
    for (int b = 0; b < lathewise::ToneBands::kCount; ++b)
        timeline.source.tone.bandsDb[static_cast<size_t> (b)] = static_cast<float> (-10.0 - b);
    if (withMaster)
    {
        auto master = timeline.source;
        for (auto& value : master.shortTermLufs)
            value += 6.0f;
        for (auto& value : master.truePeakDb)
            value = std::min (value + 6.0f, -1.0f);
        master.integratedLufs += 6.0f;
        master.tone.bandsDb[20] += 3.0f; // 3.15 kHz lifted
        timeline.master = master;
    }
    return timeline;
}

TimelinePicture::Content contentOf (Timeline timeline, const juce::String& title = "Harbour Lights",
                                    const juce::String& artist = "Mara Quill")
{
    TimelinePicture::Content content;
    content.title = title;
    content.artist = artist;
    content.version = "1.0.0";
    content.timeline = std::move (timeline);
    content.targetLufs = -14.0f;
    content.ceilingDb = -1.0f;
    return content;
}

/** The picture rendered by rsvg-convert into a PNG, read back by Cairo. */
class Rendered
{
public:
    Rendered (const TimelinePicture::Content& content, const lathewise::test::TempFolder& temp, const char* name)
    {
        const auto svg = temp.file (juce::String (name) + ".svg");
        const auto png = temp.file (juce::String (name) + ".png");
        juce::String detail;
        wrote = TimelinePicture::write (content, svg, detail);
        rendered =
            wrote && lathewise::test::runTool ({"rsvg-convert", svg.getFullPathName(), "-o", png.getFullPathName()});
        if (rendered)
            surface.reset (cairo_image_surface_create_from_png (png.getFullPathName().toRawUTF8()));
    }

    bool ok() const
    {
        return wrote && rendered && surface != nullptr && cairo_surface_status (surface.get()) == CAIRO_STATUS_SUCCESS;
    }
    int width() const { return cairo_image_surface_get_width (surface.get()); }
    int height() const { return cairo_image_surface_get_height (surface.get()); }

    /** Red, green and blue of pixel x, y, 0 to 1. */
    std::array<double, 3> at (int x, int y) const
    {
        cairo_surface_flush (surface.get());
        const auto* data = cairo_image_surface_get_data (surface.get());
        const int stride = cairo_image_surface_get_stride (surface.get());
        const auto pixel = *reinterpret_cast<const uint32_t*> (data + y * stride + x * 4);
        return {((pixel >> 16) & 0xff) / 255.0, ((pixel >> 8) & 0xff) / 255.0, (pixel & 0xff) / 255.0};
    }

    bool looksLike (int x, int y, const PictureCanvas::Colour& colour, double tolerance = 0.08) const
    {
        const auto rgb = at (x, y);
        return std::abs (rgb[0] - colour.red) < tolerance && std::abs (rgb[1] - colour.green) < tolerance
               && std::abs (rgb[2] - colour.blue) < tolerance;
    }

    /** The centre of the run of pixels of colour in column x between top and bottom; NaN when none. */
    double findInColumn (int x, double top, double bottom, const PictureCanvas::Colour& colour) const
    {
        double sum = 0.0;
        int count = 0;
        for (int y = static_cast<int> (std::ceil (top)); y < static_cast<int> (bottom); ++y)
            if (looksLike (x, y, colour))
            {
                sum += y;
                ++count;
            }
        return count > 0 ? sum / count : std::nan ("");
    }

private:
    struct Destroy
    {
        void operator() (cairo_surface_t* s) const { cairo_surface_destroy (s); }
    };
    bool wrote = false, rendered = false;
    std::unique_ptr<cairo_surface_t, Destroy> surface;
};

const PictureCanvas::Colour kReduction{0.90, 0.45, 0.05};
} // namespace

TEST (TimelinePicture, RendersAtItsSizeWithTheLoudnessStepInTheRightHalf)
{
    // The second half 6 dB louder: the step is in the right half of the
    // loudness plot, source and master alike, and the limiter's lane holds
    // work only where it was.
    lathewise::test::TempFolder temp;
    const double seconds = 180.0;
    const auto content = contentOf (timelineOf (
        seconds, [=] (double t) { return t <= seconds / 2.0 ? -26.0 : -20.0; },
        [=] (double t) { return t > seconds / 2.0 ? 2.5 : 0.0; }));
    const Rendered picture (content, temp, "step");
    ASSERT_TRUE (picture.ok()) << "rsvg-convert renders the picture";
    EXPECT_EQ (picture.width(), TimelinePicture::kWidth);
    EXPECT_EQ (picture.height(), TimelinePicture::kHeight);

    const auto layout = TimelinePicture::layoutOf (content);
    const auto& plot = layout.loudnessPlot;
    const double perDb = layout.loudness.pixelOf (-20.0) - layout.loudness.pixelOf (-19.0); // > 0
    ASSERT_GT (perDb, 2.0);
    struct Series
    {
        const char* name;
        PictureCanvas::Colour colour;
        double quietLufs;
    };
    for (const auto& s : {Series{"master", TimelinePicture::kMasterColour, -20.0},
                          Series{"source", TimelinePicture::kSourceColour, -26.0}})
    {
        const auto left = static_cast<int> (layout.time.pixelOf (seconds * 0.25));
        const auto right = static_cast<int> (layout.time.pixelOf (seconds * 0.75));
        const double yLeft = picture.findInColumn (left, plot.y, plot.bottom(), s.colour);
        const double yRight = picture.findInColumn (right, plot.y, plot.bottom(), s.colour);
        EXPECT_NEAR (yLeft, layout.loudness.pixelOf (s.quietLufs), 2.0) << s.name;
        EXPECT_NEAR (yRight, layout.loudness.pixelOf (s.quietLufs + 6.0), 2.0) << s.name;
        EXPECT_NEAR (yLeft - yRight, 6.0 * perDb, 3.0) << s.name << ": the step up, in the right half";
    }

    // The limiter's lane: orange under 0 dB in the right half only.
    const auto& lane = layout.gainReductionPlot;
    const int laneY = static_cast<int> (layout.gainReduction.pixelOf (1.0));
    EXPECT_TRUE (picture.looksLike (static_cast<int> (layout.time.pixelOf (seconds * 0.75)), laneY, kReduction));
    EXPECT_FALSE (picture.looksLike (static_cast<int> (layout.time.pixelOf (seconds * 0.25)), laneY, kReduction));
    EXPECT_GT (laneY, lane.y);

    // The difference: the master's 3 dB lift at 3.15 kHz stands above the zero line.
    const auto bandX = static_cast<int> (layout.frequency.pixelOf (lathewise::ToneBands::centreHz (20)));
    EXPECT_TRUE (
        picture.looksLike (bandX, static_cast<int> (layout.difference.pixelOf (2.0)), TimelinePicture::kMasterColour));
    EXPECT_FALSE (
        picture.looksLike (bandX, static_cast<int> (layout.difference.pixelOf (-1.0)), TimelinePicture::kMasterColour));
}

TEST (TimelinePicture, TextsNeverOverlapOrLeaveThePage)
{
    const juce::String longTitle = juce::String::repeatedString ("A very long song title that goes on ", 12) + "and on";
    const juce::String unicode = juce::String::fromUTF8 (
        "\xe6\xb5\xb7\xe6\xb8\xaf\xe3\x81\xae\xe7\x81\xaf \xe2\x80\x94 Caf\xc3\xa9 \xf0\x9f\x8e\xb8 "
        "\xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f");
    const auto quietThenLoud = [] (double t) { return t < 30.0 ? -40.0 : -12.0; };
    struct Case
    {
        const char* name;
        TimelinePicture::Content content;
    };
    const auto silence = [] (double) { return -100.0; };
    auto silent = timelineOf (
        12.0, silence, [] (double) { return 0.0; }, false);
    silent.source.tone.measurable = false;
    const Case cases[] = {
        {"a typical render", contentOf (timelineOf (200.0, quietThenLoud))},
        {"an analysis", contentOf (timelineOf (
                            200.0, quietThenLoud, [] (double) { return 0.0; }, false))},
        {"no title, no artist", contentOf (timelineOf (200.0, quietThenLoud), "", "")},
        {"a title of 440 characters", contentOf (timelineOf (200.0, quietThenLoud), longTitle, longTitle)},
        {"a title in other scripts", contentOf (timelineOf (200.0, quietThenLoud), unicode, unicode)},
        {"a third of a second", contentOf (timelineOf (0.3, quietThenLoud))},
        {"three seconds", contentOf (timelineOf (3.0, quietThenLoud))},
        {"59 seconds", contentOf (timelineOf (59.0, quietThenLoud))},
        {"20 minutes, 1200 points", contentOf (timelineOf (1200.0, quietThenLoud))},
        {"45 minutes, 3 s points", contentOf (timelineOf (2721.0, quietThenLoud))},
        {"over four hours, 13 s points", contentOf (timelineOf (15000.0, quietThenLoud))},
        {"silence", contentOf (silent)},
        {"a limiter working 30 dB deep", contentOf (timelineOf (90.0, quietThenLoud, [] (double) { return 30.0; }))},
        {"peaks 10 dB over full scale", contentOf (timelineOf (90.0, [] (double) { return 2.0; }))},
    };
    for (const auto& c : cases)
    {
        const auto layout = TimelinePicture::layoutOf (c.content);
        const Rect page{0.0, 0.0, TimelinePicture::kWidth, TimelinePicture::kHeight};
        ASSERT_GT (layout.texts.size(), 20u) << c.name;
        for (size_t i = 0; i < layout.texts.size(); ++i)
        {
            const auto& box = layout.texts[i];
            EXPECT_TRUE (page.contains (box)) << c.name << ": text " << i << " leaves the page";
            for (size_t j = 0; j < i; ++j)
                EXPECT_FALSE (box.intersects (layout.texts[j]))
                    << c.name << ": texts " << j << " and " << i << " overlap";
        }
        std::vector<Rect> plots{layout.loudnessPlot, layout.truePeakPlot, layout.spectrumPlot};
        if (c.content.timeline.master.has_value())
        {
            plots.push_back (layout.gainReductionPlot);
            plots.push_back (layout.differencePlot);
        }
        for (size_t i = 0; i < plots.size(); ++i)
        {
            EXPECT_TRUE (page.contains (plots[i])) << c.name << ": plot " << i;
            EXPECT_GT (plots[i].height, 40.0) << c.name << ": plot " << i;
            for (size_t j = 0; j < i; ++j)
                EXPECT_FALSE (plots[i].intersects (plots[j])) << c.name << ": plots " << j << " and " << i;
            for (const auto& box : layout.texts)
            {
                if (! plots[i].contains (box)) // a note inside a plot is its own
                {
                    EXPECT_FALSE (plots[i].intersects (box)) << c.name << ": a label over plot " << i;
                }
            }
        }
    }
}

TEST (TimelinePicture, EveryKindOfSongRendersWithoutAnError)
{
    lathewise::test::TempFolder temp;
    const auto loud = [] (double) { return -9.0; };
    auto silent = timelineOf (
        5.0, [] (double) { return -100.0; }, [] (double) { return 0.0; }, false);
    silent.source.tone.measurable = false;
    int index = 0;
    for (const auto& content : {contentOf (timelineOf (0.2, loud)), contentOf (timelineOf (2721.0, loud)),
                                contentOf (silent), contentOf (timelineOf (60.0, loud), "", "")})
    {
        const Rendered picture (content, temp, juce::String (index++).toRawUTF8());
        ASSERT_TRUE (picture.ok()) << index;
        EXPECT_EQ (picture.width(), TimelinePicture::kWidth) << index;
        EXPECT_EQ (picture.height(), TimelinePicture::kHeight) << index;
        // Dark on light: the page is white where nothing is drawn.
        EXPECT_TRUE (picture.looksLike (TimelinePicture::kWidth - 3, TimelinePicture::kHeight - 3, {1.0, 1.0, 1.0}))
            << index;
    }
}

TEST (TimelinePicture, APictureIsNamedAfterItsMasterAndAFolderThatCannotTakeItSaysWhy)
{
    EXPECT_EQ (TimelinePicture::fileFor (juce::File ("/x/Song (master).wav")).getFullPathName(),
               "/x/Song (master).wav.svg");
    juce::String detail;
    EXPECT_FALSE (TimelinePicture::write (contentOf (timelineOf (10.0, [] (double) { return -14.0; })),
                                          juce::File ("/proc/lathewise-no/picture.svg"), detail));
    EXPECT_TRUE (detail.isNotEmpty());
}

TEST (TimelinePicture, TitlesInEveryCommonScriptHaveTheirGlyphs)
{
    // Musicians name songs in their own scripts: none of these may show as
    // boxes, in either weight the picture sets titles in.
    const char* const titles[] = {
        "\xe6\xb5\xb7\xe6\xb8\xaf\xe3\x81\xae\xe7\x81\xaf",                 // Japanese
        "\xe5\xa4\x9c\xe6\x9b\xb2",                                         // Chinese
        "\xeb\xb0\xa4\xec\x9d\x98 \xeb\x85\xb8\xeb\x9e\x98",                // Korean
        "\xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f",                         // Russian
        "\xce\xa4\xcf\x81\xce\xb1\xce\xb3\xce\xbf\xcf\x8d\xce\xb4\xce\xb9", // Greek
        "\xd8\xa3\xd8\xba\xd9\x86\xd9\x8a\xd8\xa9",                         // Arabic
        "\xd7\xa9\xd7\x99\xd7\xa8",                                         // Hebrew
        "Caf\xc3\xa9 \xc3\x85ngstr\xc3\xb6m \xc5\x81\xc3\xb3d\xc5\xba",     // Latin with accents
    };
    auto* surface = cairo_image_surface_create (CAIRO_FORMAT_ARGB32, 10, 10);
    auto* context = cairo_create (surface);
    {
        const lathewise::PictureCanvas canvas (context);
        for (const auto* title : titles)
            for (const auto weight :
                 {lathewise::PictureCanvas::Weight::Regular, lathewise::PictureCanvas::Weight::Bold})
            {
                const lathewise::PictureCanvas::Font font{22.0, weight};
                const auto text = juce::String::fromUTF8 (title);
                EXPECT_EQ (canvas.missingGlyphs (text, font), 0) << title;
                EXPECT_GT (canvas.textWidth (text, font), 10.0) << title;
            }
    }
    cairo_destroy (context);
    cairo_surface_destroy (surface);
}
