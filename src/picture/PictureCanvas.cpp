#include "PictureCanvas.h"

namespace lathewise
{
namespace
{
/** The face every text is set in: Debian's DejaVu Sans, through fontconfig. */
constexpr const char* kFontFamily = "DejaVu Sans";
const juce::String kEllipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");
} // namespace

bool PictureCanvas::Rect::intersects (const Rect& other) const noexcept
{
    return x < other.right() && other.x < right() && y < other.bottom() && other.y < bottom();
}

bool PictureCanvas::Rect::contains (const Rect& other) const noexcept
{
    return other.x >= x && other.y >= y && other.right() <= right() && other.bottom() <= bottom();
}

PictureCanvas::PictureCanvas (cairo_t* contextToUse) : context (contextToUse) {}

void PictureCanvas::select (const Font& font) const
{
    cairo_select_font_face (context, kFontFamily, CAIRO_FONT_SLANT_NORMAL,
                            font.weight == Weight::Bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size (context, font.size);
}

double PictureCanvas::textWidth (const juce::String& text, const Font& font) const
{
    select (font);
    cairo_text_extents_t extents;
    cairo_text_extents (context, text.toRawUTF8(), &extents);
    return extents.x_advance;
}

double PictureCanvas::lineHeight (const Font& font) const
{
    select (font);
    cairo_font_extents_t extents;
    cairo_font_extents (context, &extents);
    return extents.ascent + extents.descent;
}

juce::String PictureCanvas::fitted (const juce::String& text, const Font& font, double maxWidth) const
{
    if (textWidth (text, font) <= maxWidth)
        return text;
    // The longest start of the text that fits with the ellipsis, found by halving.
    int low = 0, high = text.length();
    while (low < high)
    {
        const int middle = (low + high + 1) / 2;
        if (textWidth (text.substring (0, middle).trimEnd() + kEllipsis, font) <= maxWidth)
            low = middle;
        else
            high = middle - 1;
    }
    const auto cut = text.substring (0, low).trimEnd() + kEllipsis;
    return textWidth (cut, font) <= maxWidth ? cut : juce::String();
}

juce::StringArray PictureCanvas::wrapped (const juce::String& text, const Font& font, double maxWidth) const
{
    juce::StringArray words, lines;
    words.addTokens (text, " ", "");
    words.removeEmptyStrings();
    juce::String current;
    for (const auto& word : words)
    {
        const auto candidate = current.isEmpty() ? word : current + " " + word;
        if (current.isNotEmpty() && textWidth (candidate, font) > maxWidth)
        {
            lines.add (fitted (current, font, maxWidth));
            current = word;
        }
        else
            current = candidate;
    }
    if (current.isNotEmpty())
        lines.add (fitted (current, font, maxWidth));
    return lines;
}

PictureCanvas::Rect PictureCanvas::text (const juce::String& text, double x, double top, const Font& font,
                                         const Colour& colour, Align align)
{
    select (font);
    cairo_font_extents_t fontExtents;
    cairo_font_extents (context, &fontExtents);
    cairo_text_extents_t extents;
    cairo_text_extents (context, text.toRawUTF8(), &extents);
    const double width = extents.x_advance;
    const double left = align == Align::Left ? x : align == Align::Centre ? x - width / 2.0 : x - width;
    cairo_set_source_rgba (context, colour.red, colour.green, colour.blue, colour.alpha);
    cairo_move_to (context, left, top + fontExtents.ascent);
    cairo_show_text (context, text.toRawUTF8());
    const Rect box{left, top, width, fontExtents.ascent + fontExtents.descent};
    texts.push_back (box);
    return box;
}

void PictureCanvas::apply (const Stroke& stroke)
{
    cairo_set_source_rgba (context, stroke.colour.red, stroke.colour.green, stroke.colour.blue, stroke.colour.alpha);
    cairo_set_line_width (context, stroke.width);
    cairo_set_dash (context, stroke.dashes.empty() ? nullptr : stroke.dashes.data(),
                    static_cast<int> (stroke.dashes.size()), 0.0);
    cairo_set_line_join (context, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap (context, stroke.dashes.empty() ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
}

void PictureCanvas::line (Point from, Point to, const Stroke& stroke)
{
    apply (stroke);
    cairo_move_to (context, from.x, from.y);
    cairo_line_to (context, to.x, to.y);
    cairo_stroke (context);
}

void PictureCanvas::polyline (const std::vector<Point>& points, const Stroke& stroke)
{
    if (points.empty())
        return;
    apply (stroke);
    cairo_move_to (context, points.front().x, points.front().y);
    for (size_t i = 1; i < points.size(); ++i)
        cairo_line_to (context, points[i].x, points[i].y);
    cairo_stroke (context);
}

void PictureCanvas::fill (const Rect& area, const Colour& colour)
{
    cairo_set_source_rgba (context, colour.red, colour.green, colour.blue, colour.alpha);
    cairo_rectangle (context, area.x, area.y, area.width, area.height);
    cairo_fill (context);
}

void PictureCanvas::fill (const std::vector<Point>& points, const Colour& colour)
{
    if (points.size() < 3)
        return;
    cairo_set_source_rgba (context, colour.red, colour.green, colour.blue, colour.alpha);
    cairo_move_to (context, points.front().x, points.front().y);
    for (size_t i = 1; i < points.size(); ++i)
        cairo_line_to (context, points[i].x, points[i].y);
    cairo_close_path (context);
    cairo_fill (context);
}

void PictureCanvas::outline (const Rect& area, const Stroke& stroke)
{
    apply (stroke);
    cairo_rectangle (context, area.x, area.y, area.width, area.height);
    cairo_stroke (context);
}

void PictureCanvas::clip (const Rect& area)
{
    cairo_save (context);
    cairo_rectangle (context, area.x, area.y, area.width, area.height);
    cairo_clip (context);
}

void PictureCanvas::unclip()
{
    cairo_restore (context);
}
} // namespace lathewise

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps the fonts it found for Cairo until the process ends and
// never frees them; the leak checker of the sanitizer build is told so, and
// still sees every allocation of the engine's own.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
#endif
