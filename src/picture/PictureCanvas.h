#pragma once

#include <juce_core/juce_core.h>

#include <cairo.h>

#include <vector>

namespace lathewise
{
/** The drawing face of a picture over a Cairo context: text measured in the
    font it is drawn in (so that a layout can make room for it), and the few
    shapes a plot is made of. Every text drawn is recorded with its box, so
    that a layout can be checked for text that overlaps or leaves the page. */
class PictureCanvas
{
public:
    struct Rect
    {
        double x = 0.0, y = 0.0, width = 0.0, height = 0.0;

        double right() const noexcept { return x + width; }
        double bottom() const noexcept { return y + height; }
        bool intersects (const Rect& other) const noexcept;
        bool contains (const Rect& other) const noexcept;
    };

    struct Colour
    {
        double red = 0.0, green = 0.0, blue = 0.0, alpha = 1.0;
    };

    struct Point
    {
        double x = 0.0, y = 0.0;
    };

    enum class Weight
    {
        Regular,
        Bold
    };

    enum class Align
    {
        Left,
        Centre,
        Right
    };

    /** A font: its size in pixels and weight. */
    struct Font
    {
        double size = 12.0;
        Weight weight = Weight::Regular;
    };

    /** A line: width in pixels, colour, and dash lengths (none: solid). */
    struct Stroke
    {
        double width = 1.0;
        Colour colour;
        std::vector<double> dashes;
    };

    /** Draws on context, which stays the caller's. */
    explicit PictureCanvas (cairo_t* context);

    double textWidth (const juce::String& text, const Font& font) const;
    /** The height a line of text takes: the font's ascent plus descent. */
    double lineHeight (const Font& font) const;
    /** The characters of text no installed face has a glyph for (drawn as boxes). */
    int missingGlyphs (const juce::String& text, const Font& font) const;

    /** text as it fits in maxWidth: whole, or cut at a character and ended
        with an ellipsis (nothing when not even that fits). */
    juce::String fitted (const juce::String& text, const Font& font, double maxWidth) const;

    /** text broken at spaces into lines of at most maxWidth (a word too long
        for a line alone is fitted). */
    juce::StringArray wrapped (const juce::String& text, const Font& font, double maxWidth) const;

    /** Draws text with its left edge, centre or right edge at x and its top
        at top; returns and records its box. */
    Rect text (const juce::String& text, double x, double top, const Font& font, const Colour& colour,
               Align align = Align::Left);

    void line (Point from, Point to, const Stroke& stroke);
    void polyline (const std::vector<Point>& points, const Stroke& stroke);
    void fill (const Rect& area, const Colour& colour);
    /** The polygon through points, filled. */
    void fill (const std::vector<Point>& points, const Colour& colour);
    void outline (const Rect& area, const Stroke& stroke);

    /** Drawing stays inside area until unclip. */
    void clip (const Rect& area);
    void unclip();

    /** Every text drawn so far. */
    const std::vector<Rect>& textBoxes() const noexcept { return texts; }

private:
    void apply (const Stroke& stroke);

    cairo_t* context;
    std::vector<Rect> texts;
};
} // namespace lathewise
