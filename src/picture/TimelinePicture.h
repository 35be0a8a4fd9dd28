#pragma once

#include "core/Timeline.h"
#include "picture/AxisScale.h"
#include "picture/PictureCanvas.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace lathewise
{
/** A song's timeline as a picture a musician reads at a glance, drawn with
    Cairo to SVG (every glyph as an outline, so any viewer shows it alike):
    the short-term loudness of source and master over time with the target
    and both integrated figures, the true peak per point against the
    ceiling, the limiter's gain reduction in a lane below, and the long-term
    spectra of source and master with their difference. An analysis (no
    master) shows the source alone. Dark on light, at kWidth x kHeight
    pixels; every text is measured and given room, cut short with an
    ellipsis where it would not fit, so nothing overlaps whatever the title
    or the song's length. */
class TimelinePicture
{
public:
    static constexpr int kWidth = 1200;
    static constexpr int kHeight = 800;

    /** What is drawn: the timeline and the figures around it. */
    struct Content
    {
        juce::String title;
        juce::String artist;
        juce::String version;
        Timeline timeline;
        float targetLufs = -14.0f;
        /** Whether a render matched its loudness to the target (an
            analysis shows the target the settings hold). */
        bool matchedToTarget = true;
        /** The ceiling the true peak is held to, dBTP. */
        float ceilingDb = -1.0f;
    };

    /** Where a picture put its plots and texts, px, for a reader checking it. */
    struct Layout
    {
        PictureCanvas::Rect loudnessPlot, truePeakPlot, gainReductionPlot, spectrumPlot, differencePlot;
        AxisScale time;                         // seconds, over the time plots' width
        AxisScale loudness;                     // LUFS, over the loudness plot's height
        AxisScale truePeak;                     // dBTP
        AxisScale gainReduction;                // dB, 0 at the top
        AxisScale frequency;                    // Hz, logarithmic
        AxisScale spectrum;                     // dB re integrated loudness
        AxisScale difference;                   // dB, master less source
        std::vector<PictureCanvas::Rect> texts; // every text drawn
    };

    /** The series' colours, for a reader looking for the curves. */
    static constexpr PictureCanvas::Colour kSourceColour{0.47, 0.52, 0.58};
    static constexpr PictureCanvas::Colour kMasterColour{0.10, 0.24, 0.56};

    /** Draws content as an SVG into file (emptied first); false with the
        system's reason in detail when it could not be written whole. */
    static bool write (const Content& content, const juce::File& file, juce::String& detail);

    /** The layout write gives content. */
    static Layout layoutOf (const Content& content);

    /** The picture beside a delivered audio file: its full name plus ".svg". */
    static juce::File fileFor (const juce::File& audioFile);
};
} // namespace lathewise
