#include "TimelineDrawing.h"

#include "core/ToneBands.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace lathewise
{
namespace
{
using Rect = PictureCanvas::Rect;
using Colour = PictureCanvas::Colour;
using Font = PictureCanvas::Font;
using Stroke = PictureCanvas::Stroke;
using Point = PictureCanvas::Point;
using Weight = PictureCanvas::Weight;
using Align = PictureCanvas::Align;

constexpr double kWidth = TimelinePicture::kWidth;
constexpr double kHeight = TimelinePicture::kHeight;
constexpr double kMargin = 24.0;
constexpr double kRightColumnWidth = 350.0;
constexpr double kColumnGap = 44.0;
constexpr double kPanelGap = 16.0;
constexpr double kCaptionGap = 5.0;    // caption to its plot
constexpr double kTickGap = 6.0;       // tick label to its plot's edge
constexpr double kLabelSpacing = 10.0; // least room between two tick labels
constexpr double kLegendSwatch = 26.0;
constexpr double kLegendItemGap = 22.0;

const Colour kPaper{1.0, 1.0, 1.0};
const Colour kInk{0.12, 0.12, 0.13};
const Colour kMuted{0.36, 0.38, 0.40};
const Colour kGrid{0.87, 0.88, 0.89};
const Colour kFrame{0.62, 0.64, 0.66};
const Colour kTarget{0.15, 0.50, 0.20};
const Colour kCeiling{0.80, 0.14, 0.14};
const Colour kReduction{0.90, 0.45, 0.05};
constexpr Colour kSource = TimelinePicture::kSourceColour;
constexpr Colour kMaster = TimelinePicture::kMasterColour;

const Font kTitleFont{24.0, Weight::Bold};
const Font kSubtitleFont{14.0, Weight::Regular};
const Font kVersionFont{13.0, Weight::Regular};
const Font kLegendFont{13.0, Weight::Regular};
const Font kCaptionFont{14.0, Weight::Bold};
const Font kTickFont{12.0, Weight::Regular};
const Font kNoteFont{13.0, Weight::Regular};

const Stroke kSourceLine{1.8, kSource, {}};
const Stroke kMasterLine{2.4, kMaster, {}};

/** A stream's integrated loudness across the loudness plot, dotted in its colour. */
Stroke integratedLine (const Colour& colour)
{
    return {1.6, colour, {1.5, 3.5}};
}
const Stroke kTargetLine{1.6, kTarget, {9.0, 5.0}};
const Stroke kCeilingLine{1.6, kCeiling, {4.0, 3.0}};
const Stroke kGridLine{1.0, kGrid, {}};
const Stroke kFrameLine{1.0, kFrame, {}};
const Stroke kZeroLine{1.2, kMuted, {}};

/** Below this a level reads as silence, as everywhere in the engine's answers. */
constexpr double kSilenceDb = -70.0;

/** A number as a musician reads it in print: a true minus sign, no "-0". */
juce::String number (double value, int decimals)
{
    const auto rounded = std::round (value * std::pow (10.0, decimals)) / std::pow (10.0, decimals);
    const auto text = juce::String (std::abs (rounded), decimals);
    return rounded < 0.0 ? juce::String::fromUTF8 ("\xe2\x88\x92") + text : text;
}

/** A time as m:ss, or h:mm:ss from an hour on. */
juce::String clock (double seconds)
{
    if (seconds < 0.0)
        seconds = 0.0;
    const auto whole = static_cast<int> (std::llround (seconds));
    const int hours = whole / 3600, minutes = (whole / 60) % 60, rest = whole % 60;
    const auto two = [] (int v) { return juce::String (v).paddedLeft ('0', 2); };
    return hours > 0 ? juce::String (hours) + ":" + two (minutes) + ":" + two (rest)
                     : juce::String (whole / 60) + ":" + two (rest);
}

juce::String frequencyLabel (double hz)
{
    return hz >= 1000.0                          ? number (hz / 1000.0, 0) + "k"
           : hz < 100.0 && hz != std::floor (hz) ? number (hz, 1)
                                                 : number (hz, 0);
}

/** Whether no value of series is above silence. */
bool silent (const std::vector<float>& series)
{
    return std::none_of (series.begin(), series.end(), [] (float value) { return value > kSilenceDb; });
}

/** The values of series above silence. */
void collect (const std::vector<float>& series, std::vector<double>& into)
{
    for (const float value : series)
        if (value > kSilenceDb)
            into.push_back (value);
}

class Drawing
{
public:
    Drawing (PictureCanvas& canvasToUse, const TimelinePicture::Content& contentToUse)
        : canvas (canvasToUse), content (contentToUse), timeline (contentToUse.timeline),
          master (timeline.master.has_value() ? &*timeline.master : nullptr)
    {
    }

    TimelinePicture::Layout draw()
    {
        canvas.fill ({0.0, 0.0, kWidth, kHeight}, kPaper);
        const double top = legend (header());
        const Rect left{kMargin, top, kWidth - 2.0 * kMargin - kRightColumnWidth - kColumnGap, kHeight - kMargin - top};
        const Rect right{left.right() + kColumnGap, top, kRightColumnWidth, left.height};
        timePlots (left);
        spectrumPlots (right);
        layout.texts = canvas.textBoxes();
        return layout;
    }

private:
    //==========================================================================
    // Header and legend

    /** Title and version on the first line, artist and the song's length on
        the second; returns where the legend starts. */
    double header()
    {
        const double top = 18.0;
        const auto version =
            (master != nullptr ? "Mastered with Lathewise " : "Analysed with Lathewise ") + content.version;
        const auto versionBox = canvas.text (version, kWidth - kMargin, top + 6.0, kVersionFont, kMuted, Align::Right);
        const auto title = content.title.isNotEmpty() ? content.title : juce::String ("Untitled");
        const double titleRoom = versionBox.x - 24.0 - kMargin;
        const auto titleBox =
            canvas.text (canvas.fitted (title, kTitleFont, titleRoom), kMargin, top, kTitleFont, kInk);

        juce::StringArray facts;
        // An artist in a right-to-left script keeps to its own place in the
        // line: isolated, the figures beside it are not drawn into its run.
        if (content.artist.isNotEmpty())
            facts.add (juce::String::fromUTF8 ("\xe2\x81\xa8") + content.artist
                       + juce::String::fromUTF8 ("\xe2\x81\xa9"));
        facts.add (timeline.grid.songSeconds < 60.0 ? number (timeline.grid.songSeconds, 1) + " s"
                                                    : clock (timeline.grid.songSeconds));
        facts.add (timeline.grid.hopSeconds == 1 ? juce::String ("one point per second")
                                                 : "one point per " + juce::String (timeline.grid.hopSeconds) + " s");
        facts.add (master != nullptr ? "the master as delivered, decoded and measured" : "the source as read");
        const auto line = facts.joinIntoString (juce::String::fromUTF8 ("  \xc2\xb7  "));
        const auto lineBox = canvas.text (canvas.fitted (line, kSubtitleFont, kWidth - 2.0 * kMargin), kMargin,
                                          titleBox.bottom() + 6.0, kSubtitleFont, kMuted);
        return lineBox.bottom() + 14.0;
    }

    struct LegendItem
    {
        juce::String text;
        std::optional<Stroke> stroke; // a line swatch, or a filled block
        Colour block;
    };

    std::vector<LegendItem> legendItems() const
    {
        // Each stream's curves, then its integrated loudness, dotted in its
        // colour: the two dotted lines are told apart as the curves are.
        const auto loudness = [] (float lufs)
        { return lufs > kSilenceDb ? number (lufs, 1) + " LUFS" : juce::String ("not measurable"); };
        std::vector<LegendItem> items;
        items.push_back ({"Source", kSourceLine, {}});
        items.push_back (
            {"Source integrated: " + loudness (timeline.source.integratedLufs), integratedLine (kSource), {}});
        if (master != nullptr)
        {
            items.push_back ({"Master", kMasterLine, {}});
            items.push_back ({"Master integrated: " + loudness (master->integratedLufs), integratedLine (kMaster), {}});
        }
        items.push_back (
            {"Target: " + number (content.targetLufs, 1) + " LUFS" + (content.matchedToTarget ? "" : ", not matched"),
             kTargetLine,
             {}});
        items.push_back ({"Ceiling: " + number (content.ceilingDb, 1) + " dBTP", kCeilingLine, {}});
        if (master != nullptr)
            items.push_back ({"Limiter gain reduction", std::nullopt, kReduction});
        return items;
    }

    /** The legend in rows across the page; returns where the plots start. */
    double legend (double top)
    {
        const double rowHeight = canvas.lineHeight (kLegendFont) + 6.0;
        const double room = kWidth - 2.0 * kMargin;
        double x = kMargin, y = top;
        for (const auto& item : legendItems())
        {
            const double textRoom = room - kLegendSwatch - 6.0;
            const auto text = canvas.fitted (item.text, kLegendFont, textRoom);
            const double width = kLegendSwatch + 6.0 + canvas.textWidth (text, kLegendFont);
            if (x > kMargin && x + width > kWidth - kMargin)
            {
                x = kMargin;
                y += rowHeight;
            }
            const double middle = y + canvas.lineHeight (kLegendFont) / 2.0;
            if (item.stroke.has_value())
                canvas.line ({x, middle}, {x + kLegendSwatch, middle}, *item.stroke);
            else
                canvas.fill ({x, middle - 5.0, kLegendSwatch, 10.0}, item.block);
            canvas.text (text, x + kLegendSwatch + 6.0, y, kLegendFont, kInk);
            x += width + kLegendItemGap;
        }
        return y + rowHeight + 12.0;
    }

    //==========================================================================
    // Axes

    struct Ticks
    {
        std::vector<double> values;
        int decimals = 0;
    };

    /** The ticks of a placed scale: the first of steps whose labels keep
        their distance. */
    Ticks ticksOf (const AxisScale& scale, const std::vector<double>& steps) const
    {
        // Three label heights apart: a grid a reader counts at a glance.
        const double step = scale.stepFor (steps, 3.0 * canvas.lineHeight (kTickFont));
        return {scale.ticks (step), step < 1.0 ? 1 : 0};
    }

    double labelsWidth (const Ticks& ticks) const
    {
        double widest = 0.0;
        for (const double value : ticks.values)
            widest = std::max (widest, canvas.textWidth (number (value, ticks.decimals), kTickFont));
        return widest;
    }

    /** Draws the labels whose boxes (already kept within their plot's
        extent) keep clear of those drawn before, first to last; where two
        would touch, the later gives way. */
    void drawLabels (const std::vector<std::pair<juce::String, Rect>>& labels)
    {
        std::vector<Rect> drawn;
        for (const auto& [text, box] : labels)
        {
            const Rect padded{box.x - kLabelSpacing / 2.0, box.y - 1.0, box.width + kLabelSpacing, box.height + 2.0};
            if (std::any_of (drawn.begin(), drawn.end(), [&] (const Rect& other) { return other.intersects (padded); }))
                continue;
            canvas.text (text, box.x, box.y, kTickFont, kMuted);
            drawn.push_back (padded);
        }
    }

    /** The value labels left of plot, each centred on its tick where the
        plot's height allows; and the grid lines across it. */
    void valueAxis (const Rect& plot, const AxisScale& scale, const Ticks& ticks)
    {
        const double height = canvas.lineHeight (kTickFont);
        std::vector<std::pair<juce::String, Rect>> labels;
        for (const double value : ticks.values)
        {
            const double y = scale.pixelOf (value);
            canvas.line ({plot.x, y}, {plot.right(), y}, kGridLine);
            const auto text = number (value, ticks.decimals);
            const double width = canvas.textWidth (text, kTickFont);
            const double top = std::clamp (y - height / 2.0, plot.y, plot.bottom() - height);
            labels.push_back ({text, {plot.x - kTickGap - width, top, width, height}});
        }
        drawLabels (labels);
    }

    /** The time grid lines across plot. */
    void timeGrid (const Rect& plot, const std::vector<double>& times)
    {
        for (const double seconds : times)
        {
            const double x = layout.time.pixelOf (seconds);
            canvas.line ({x, plot.y}, {x, plot.bottom()}, kGridLine);
        }
    }

    void caption (const Rect& plot, const juce::String& text)
    {
        const double height = canvas.lineHeight (kCaptionFont);
        canvas.text (canvas.fitted (text, kCaptionFont, plot.width), plot.x, plot.y - kCaptionGap - height,
                     kCaptionFont, kInk);
    }

    /** A caption of several lines above plot, each already fitted. */
    void captionLines (const Rect& plot, const juce::StringArray& lines)
    {
        const double line = canvas.lineHeight (kCaptionFont);
        const double top = plot.y - kCaptionGap - lines.size() * line;
        for (int i = 0; i < lines.size(); ++i)
            canvas.text (canvas.fitted (lines[i], kCaptionFont, plot.width), plot.x, top + i * line, kCaptionFont,
                         kInk);
    }

    /** A note in place of a plot's curves. */
    void note (const Rect& plot, const juce::String& text)
    {
        const double height = canvas.lineHeight (kNoteFont);
        canvas.text (canvas.fitted (text, kNoteFont, plot.width - 16.0), plot.x + plot.width / 2.0,
                     plot.y + (plot.height - height) / 2.0, kNoteFont, kMuted, Align::Centre);
    }

    void horizontal (const Rect& plot, double y, const Stroke& stroke)
    {
        canvas.line ({plot.x, y}, {plot.right(), y}, stroke);
    }

    //==========================================================================
    // Time plots

    /** The time plots stacked in column: loudness, true peak and (for a
        master) the limiter's lane, over one time axis at the bottom. The
        heights come first, then the scales' steps, the labels' widths, and
        from them the plots' left edge. */
    void timePlots (const Rect& column)
    {
        const double captionHeight = canvas.lineHeight (kCaptionFont) + kCaptionGap;
        const int panels = master != nullptr ? 3 : 2;
        const double room = column.height - axisHeight() - panels * captionHeight - (panels - 1) * kPanelGap;
        const double shares[] = {master != nullptr ? 0.50 : 0.62, master != nullptr ? 0.28 : 0.38, 0.22};
        std::vector<Rect> plots;
        double y = column.y;
        for (int i = 0; i < panels; ++i)
        {
            const double height = std::floor (room * shares[i]);
            plots.push_back ({0.0, y + captionHeight, 0.0, height});
            y += captionHeight + height + kPanelGap;
        }

        layout.loudness = loudnessScale();
        layout.truePeak = truePeakScale();
        placeVertically (layout.loudness, plots[0]);
        placeVertically (layout.truePeak, plots[1]);
        const auto loudnessTicks = ticksOf (layout.loudness, {1, 2, 3, 6, 10, 12, 20, 30});
        const auto peakTicks = ticksOf (layout.truePeak, {0.5, 1, 2, 3, 6, 10, 12, 20});
        double gutter = std::max (labelsWidth (loudnessTicks), labelsWidth (peakTicks));
        Ticks reductionTicks;
        if (master != nullptr)
        {
            layout.gainReduction = reductionScale();
            // Reduction grows downward from 0 at the lane's top.
            layout.gainReduction.pixelLow = plots[2].y;
            layout.gainReduction.pixelHigh = plots[2].bottom();
            reductionTicks = ticksOf (layout.gainReduction, {0.5, 1, 2, 3, 6, 10, 12, 20});
            gutter = std::max (gutter, labelsWidth (reductionTicks));
        }
        for (auto& plot : plots)
        {
            plot.x = column.x + gutter + kTickGap;
            plot.width = column.right() - plot.x;
        }
        layout.time = {0.0, std::max (timeline.grid.songSeconds, 1.0e-3), plots[0].x, plots[0].right(), false};
        const auto times = timeTicks (plots[0].width);

        layout.loudnessPlot = plots[0];
        layout.truePeakPlot = plots[1];
        loudnessPlot (loudnessTicks, times);
        truePeakPlot (peakTicks, times);
        if (master != nullptr)
        {
            layout.gainReductionPlot = plots[2];
            reductionPlot (reductionTicks, times);
        }
        timeAxis (plots.back(), times);
    }

    /** Below the lowest plot of a column: the tick labels and the axis' title. */
    double axisHeight() const { return kTickGap + 2.0 * canvas.lineHeight (kTickFont) + 4.0; }

    static void placeVertically (AxisScale& scale, const Rect& plot)
    {
        scale.pixelLow = plot.bottom();
        scale.pixelHigh = plot.y;
    }

    /** LUFS: every reading above silence, the target and the integrated
        figures, down to 48 LU below the loudest. */
    AxisScale loudnessScale() const
    {
        std::vector<double> values{content.targetLufs};
        collect (timeline.source.shortTermLufs, values);
        collect ({timeline.source.integratedLufs}, values);
        if (master != nullptr)
        {
            collect (master->shortTermLufs, values);
            collect ({master->integratedLufs}, values);
        }
        const double high = *std::max_element (values.begin(), values.end());
        double low = std::max (*std::min_element (values.begin(), values.end()), high - 48.0);
        double top = high + 1.0;
        low -= 1.0;
        AxisScale::roundOut (low, top, 6.0, 18.0, kSilenceDb, 12.0);
        return {low, top};
    }

    /** dBTP: the peaks of source and master and the ceiling, down to 24 dB below the highest. */
    AxisScale truePeakScale() const
    {
        std::vector<double> values{content.ceilingDb};
        collect (timeline.source.truePeakDb, values);
        if (master != nullptr)
            collect (master->truePeakDb, values);
        const double high = *std::max_element (values.begin(), values.end());
        double low = std::max (*std::min_element (values.begin(), values.end()), high - 24.0) - 0.5;
        double top = high + 0.5;
        AxisScale::roundOut (low, top, 1.0, 6.0, kSilenceDb, 24.0);
        return {low, top};
    }

    /** dB of reduction, from none to the most (at least 1 dB). */
    AxisScale reductionScale() const
    {
        double most = 1.0;
        for (const float reduction : timeline.gainReductionDb)
            most = std::max (most, static_cast<double> (reduction));
        double low = 0.0, high = most;
        AxisScale::roundOut (low, high, 1.0, 1.0, 0.0, 96.0);
        return {low, high};
    }

    /** Songs under a minute are read in seconds, longer ones on a clock. */
    bool inSeconds() const { return layout.time.high < 60.0; }

    juce::String timeLabel (double seconds) const
    {
        if (! inSeconds())
            return clock (seconds);
        return number (seconds, layout.time.high < 2.0 ? 1 : 0);
    }

    juce::String timeAxisTitle() const
    {
        return inSeconds() ? "Time (s)" : layout.time.high >= 3600.0 ? "Time (h:mm:ss)" : "Time (min:s)";
    }

    /** Round times whose labels keep their distance over width pixels. */
    std::vector<double> timeTicks (double width) const
    {
        const double seconds = layout.time.high;
        const double widest = canvas.textWidth (timeLabel (seconds), kTickFont) + 3.0 * kLabelSpacing;
        const double steps[] = {0.1,  0.2,   0.5,   1.0,   2.0,   5.0,    10.0,   15.0,   20.0,  30.0,
                                60.0, 120.0, 300.0, 600.0, 900.0, 1200.0, 1800.0, 3600.0, 7200.0};
        for (const double step : steps)
            // Whole seconds from a minute on, so that the clock shows what a tick means.
            if ((step >= 1.0 || inSeconds()) && (step / seconds * width >= widest || step == 7200.0))
                return layout.time.ticks (step);
        return {};
    }

    /** One hop in words: "second", or "2 s". */
    juce::String hopName() const
    {
        return timeline.grid.hopSeconds == 1 ? juce::String ("second") : juce::String (timeline.grid.hopSeconds) + " s";
    }

    /** Where point i of a series is read: the end of its hop (the song's end for the last). */
    double pointSeconds (size_t i) const
    {
        return std::min (static_cast<double> ((i + 1) * static_cast<size_t> (timeline.grid.hopSeconds)),
                         timeline.grid.songSeconds);
    }

    double hopStartSeconds (size_t i) const
    {
        return std::min (static_cast<double> (i * static_cast<size_t> (timeline.grid.hopSeconds)),
                         timeline.grid.songSeconds);
    }

    /** A series read at the ends of the hops, as a line (a song of one point: across the plot). */
    std::vector<Point> readings (const std::vector<float>& series, const AxisScale& scale) const
    {
        std::vector<Point> points;
        for (size_t i = 0; i < series.size(); ++i)
            points.push_back ({layout.time.pixelOf (pointSeconds (i)), scale.pixelOf (series[i])});
        if (points.size() == 1)
            points.insert (points.begin(), {layout.time.pixelOf (0.0), points.front().y});
        return points;
    }

    /** A series held over each hop, as steps. */
    std::vector<Point> steps (const std::vector<float>& series, const AxisScale& scale) const
    {
        std::vector<Point> points;
        for (size_t i = 0; i < series.size(); ++i)
        {
            const double y = scale.pixelOf (series[i]);
            points.push_back ({layout.time.pixelOf (hopStartSeconds (i)), y});
            points.push_back ({layout.time.pixelOf (pointSeconds (i)), y});
        }
        return points;
    }

    /** A time plot's caption, grid and value axis, and the clip its curves
        are drawn in. */
    void beginTimePlot (const Rect& plot, const juce::String& title, const AxisScale& scale, const Ticks& ticks,
                        const std::vector<double>& times)
    {
        caption (plot, title);
        timeGrid (plot, times);
        valueAxis (plot, scale, ticks);
        canvas.clip (plot);
    }

    /** The clip ended and the plot framed over its curves. */
    void endTimePlot (const Rect& plot)
    {
        canvas.unclip();
        canvas.outline (plot, kFrameLine);
    }

    void loudnessPlot (const Ticks& ticks, const std::vector<double>& times)
    {
        const auto& plot = layout.loudnessPlot;
        beginTimePlot (plot, "Short-term loudness (3 s window), LUFS", layout.loudness, ticks, times);
        const auto integrated = [&] (const Timeline::Stream& stream, const Colour& colour)
        {
            if (stream.integratedLufs > kSilenceDb)
                horizontal (plot, layout.loudness.pixelOf (stream.integratedLufs), integratedLine (colour));
        };
        integrated (timeline.source, kSource);
        canvas.polyline (readings (timeline.source.shortTermLufs, layout.loudness), kSourceLine);
        if (master != nullptr)
        {
            integrated (*master, kMaster);
            canvas.polyline (readings (master->shortTermLufs, layout.loudness), kMasterLine);
        }
        // On top: a master matched to its target runs along it.
        horizontal (plot, layout.loudness.pixelOf (content.targetLufs), kTargetLine);
        endTimePlot (plot);
        if (silent (timeline.source.shortTermLufs) && (master == nullptr || silent (master->shortTermLufs)))
            note (plot, "Silence: no reading above -70 LUFS");
    }

    void truePeakPlot (const Ticks& ticks, const std::vector<double>& times)
    {
        const auto& plot = layout.truePeakPlot;
        beginTimePlot (plot, "True peak, highest in each " + hopName() + ", dBTP", layout.truePeak, ticks, times);
        canvas.polyline (steps (timeline.source.truePeakDb, layout.truePeak),
                         master != nullptr ? Stroke{1.2, kSource, {}} : kSourceLine);
        if (master != nullptr)
            canvas.polyline (steps (master->truePeakDb, layout.truePeak), kMasterLine);
        // On top: a limited master's peaks sit on the ceiling.
        horizontal (plot, layout.truePeak.pixelOf (content.ceilingDb), kCeilingLine);
        endTimePlot (plot);
        if (silent (timeline.source.truePeakDb) && (master == nullptr || silent (master->truePeakDb)))
            note (plot, "Silence: no peak above -70 dBTP");
    }

    void reductionPlot (const Ticks& ticks, const std::vector<double>& times)
    {
        const auto& plot = layout.gainReductionPlot;
        beginTimePlot (plot, "Limiter gain reduction, most in each " + hopName() + ", dB", layout.gainReduction, ticks,
                       times);
        // One area hanging from 0 dB, each second (or hop) as deep as its most.
        const double zero = layout.gainReduction.pixelOf (0.0);
        auto area = steps (timeline.gainReductionDb, layout.gainReduction);
        if (! area.empty())
        {
            area.insert (area.begin(), {area.front().x, zero});
            area.push_back ({area.back().x, zero});
            canvas.fill (area, kReduction);
        }
        endTimePlot (plot);
    }

    void timeAxis (const Rect& plot, const std::vector<double>& times)
    {
        const double height = canvas.lineHeight (kTickFont);
        std::vector<std::pair<juce::String, Rect>> labels;
        for (const double seconds : times)
        {
            const auto text = timeLabel (seconds);
            const double width = canvas.textWidth (text, kTickFont);
            const double left = std::clamp (layout.time.pixelOf (seconds) - width / 2.0, plot.x, plot.right() - width);
            labels.push_back ({text, {left, plot.bottom() + kTickGap, width, height}});
        }
        drawLabels (labels);
        canvas.text (timeAxisTitle(), plot.x + plot.width / 2.0, plot.bottom() + kTickGap + height + 4.0, kTickFont,
                     kMuted, Align::Centre);
    }

    //==========================================================================
    // Spectra

    /** The spectra of source and master in column and, for a master, their
        difference below, over one frequency axis. */
    void spectrumPlots (const Rect& column)
    {
        const double captionLine = canvas.lineHeight (kCaptionFont);
        const double captionWidth = column.width - 60.0;
        const auto spectrumCaption = canvas.wrapped ("Long-term spectrum in third octaves, dB re integrated loudness",
                                                     kCaptionFont, captionWidth);
        const auto differenceCaption =
            master != nullptr ? canvas.wrapped (
                juce::String::fromUTF8 ("Master \xe2\x88\x92 source at equal loudness, dB"), kCaptionFont, captionWidth)
                              : juce::StringArray();
        const double spectrumCaptionHeight = spectrumCaption.size() * captionLine + kCaptionGap;
        const double differenceCaptionHeight = differenceCaption.size() * captionLine + kCaptionGap;
        const double room = column.height - axisHeight() - spectrumCaptionHeight
                            - (master != nullptr ? differenceCaptionHeight + kPanelGap : 0.0);
        Rect spectrum{0.0, column.y + spectrumCaptionHeight, 0.0, std::floor (master != nullptr ? room * 0.58 : room)};
        Rect difference{0.0, spectrum.bottom() + kPanelGap + differenceCaptionHeight, 0.0,
                        master != nullptr ? std::floor (room * 0.42) : 0.0};

        layout.spectrum = spectrumScale();
        placeVertically (layout.spectrum, spectrum);
        const auto spectrumTicks = ticksOf (layout.spectrum, {3, 6, 10, 12, 20, 30});
        double gutter = labelsWidth (spectrumTicks);
        Ticks differenceTicks;
        if (master != nullptr)
        {
            layout.difference = differenceScale();
            placeVertically (layout.difference, difference);
            differenceTicks = ticksOf (layout.difference, {0.5, 1, 2, 3, 6, 12});
            gutter = std::max (gutter, labelsWidth (differenceTicks));
        }
        for (auto* plot : {&spectrum, &difference})
        {
            plot->x = column.x + gutter + kTickGap;
            plot->width = column.right() - plot->x;
        }
        layout.frequency = {ToneBands::lowerEdgeHz (0), ToneBands::upperEdgeHz (ToneBands::kCount - 1), spectrum.x,
                            spectrum.right(), true};

        layout.spectrumPlot = spectrum;
        captionLines (spectrum, spectrumCaption);
        spectrumPlot (spectrumTicks);
        if (master != nullptr)
        {
            layout.differencePlot = difference;
            captionLines (difference, differenceCaption);
            differencePlot (differenceTicks);
        }
        frequencyAxis (master != nullptr ? difference : spectrum);
    }

    /** dB re loudness: both spectra's bands (empty ones at the tone's floor included). */
    AxisScale spectrumScale() const
    {
        std::vector<double> values;
        const auto add = [&values] (const ToneProfile& tone)
        {
            if (tone.measurable)
                values.insert (values.end(), tone.bandsDb.begin(), tone.bandsDb.end());
        };
        add (timeline.source.tone);
        if (master != nullptr)
            add (master->tone);
        if (values.empty())
            values = {-40.0, 0.0};
        double low = *std::min_element (values.begin(), values.end()) - 1.0;
        double high = *std::max_element (values.begin(), values.end()) + 1.0;
        AxisScale::roundOut (low, high, 6.0, 24.0, ToneProfile::kBandFloorDb - 6.0, 24.0);
        return {low, high};
    }

    /** The master less the source in each band both hold something in; NaN elsewhere. */
    std::vector<double> differences() const
    {
        std::vector<double> values (ToneBands::kCount, std::nan (""));
        if (master == nullptr || ! master->tone.measurable || ! timeline.source.tone.measurable)
            return values;
        for (size_t b = 0; b < values.size(); ++b)
        {
            const double before = timeline.source.tone.bandsDb[b], after = master->tone.bandsDb[b];
            if (before > ToneProfile::kEmptyBandDb && after > ToneProfile::kEmptyBandDb)
                values[b] = after - before;
        }
        return values;
    }

    /** dB, symmetric about 0: at least 3 dB either way, at most 24. */
    AxisScale differenceScale() const
    {
        double most = 3.0;
        for (const double value : differences())
            if (! std::isnan (value))
                most = std::max (most, std::ceil (std::abs (value) + 0.5));
        most = std::min (most, 24.0);
        return {-most, most};
    }

    void frequencyGrid (const Rect& plot)
    {
        for (const double hz : kLabelledHz)
        {
            const double x = layout.frequency.pixelOf (hz);
            canvas.line ({x, plot.y}, {x, plot.bottom()}, kGridLine);
        }
    }

    std::vector<Point> bands (const ToneProfile& tone) const
    {
        std::vector<Point> points;
        for (int b = 0; b < ToneBands::kCount; ++b)
            points.push_back ({layout.frequency.pixelOf (ToneBands::centreHz (b)),
                               layout.spectrum.pixelOf (tone.bandsDb[static_cast<size_t> (b)])});
        return points;
    }

    void spectrumPlot (const Ticks& ticks)
    {
        const auto& plot = layout.spectrumPlot;
        frequencyGrid (plot);
        valueAxis (plot, layout.spectrum, ticks);
        if (! timeline.source.tone.measurable && (master == nullptr || ! master->tone.measurable))
            note (plot, "No passage loud enough to read a spectrum");
        canvas.clip (plot);
        if (timeline.source.tone.measurable)
            canvas.polyline (bands (timeline.source.tone), kSourceLine);
        if (master != nullptr && master->tone.measurable)
            canvas.polyline (bands (master->tone), kMasterLine);
        canvas.unclip();
        canvas.outline (plot, kFrameLine);
    }

    void differencePlot (const Ticks& ticks)
    {
        const auto& plot = layout.differencePlot;
        frequencyGrid (plot);
        valueAxis (plot, layout.difference, ticks);
        const auto values = differences();
        if (std::all_of (values.begin(), values.end(), [] (double v) { return std::isnan (v); }))
            note (plot, "Nothing to compare");
        canvas.clip (plot);
        const double zero = layout.difference.pixelOf (0.0);
        // A third of an octave is a tenth of a decade: each bar takes most of its band.
        const double bandWidth = layout.frequency.pixelOf (ToneBands::upperEdgeHz (0))
                                 - layout.frequency.pixelOf (ToneBands::lowerEdgeHz (0));
        for (int b = 0; b < ToneBands::kCount; ++b)
        {
            const double value = values[static_cast<size_t> (b)];
            if (std::isnan (value))
                continue;
            const double x = layout.frequency.pixelOf (ToneBands::centreHz (b)) - 0.35 * bandWidth;
            const double y = layout.difference.pixelOf (value);
            canvas.fill ({x, std::min (y, zero), 0.7 * bandWidth, std::abs (y - zero)}, kMaster);
        }
        horizontal (plot, zero, kZeroLine);
        canvas.unclip();
        canvas.outline (plot, kFrameLine);
    }

    void frequencyAxis (const Rect& plot)
    {
        const double height = canvas.lineHeight (kTickFont);
        std::vector<std::pair<juce::String, Rect>> labels;
        for (const double hz : kLabelledHz)
        {
            const auto text = frequencyLabel (hz);
            const double width = canvas.textWidth (text, kTickFont);
            const double left = std::clamp (layout.frequency.pixelOf (hz) - width / 2.0, plot.x, plot.right() - width);
            labels.push_back ({text, {left, plot.bottom() + kTickGap, width, height}});
        }
        drawLabels (labels);
        canvas.text ("Frequency (Hz)", plot.x + plot.width / 2.0, plot.bottom() + kTickGap + height + 4.0, kTickFont,
                     kMuted, Align::Centre);
    }

    /** The frequencies labelled on the frequency axis, as audio plots mark them. */
    static constexpr double kLabelledHz[] = {50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0};

    PictureCanvas& canvas;
    const TimelinePicture::Content& content;
    const Timeline& timeline;
    const Timeline::Stream* master;
    TimelinePicture::Layout layout;
};
} // namespace

TimelinePicture::Layout TimelineDrawing::draw (PictureCanvas& canvas, const TimelinePicture::Content& content)
{
    return Drawing (canvas, content).draw();
}
} // namespace lathewise
