#include "PictureCanvas.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>

namespace lathewise
{
namespace
{
/** The face every text is set in: Debian's DejaVu Sans, through fontconfig,
    which finds another installed face for what it has no glyph for (Debian's
    WenQuanYi Micro Hei for Chinese, Japanese and Korean). */
constexpr const char* kFontFamily = "DejaVu Sans";
const juce::String kEllipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");

struct Unreference
{
    void operator() (void* object) const noexcept { g_object_unref (object); }
};
using LayoutPointer = std::unique_ptr<PangoLayout, Unreference>;

/** One line of text set in font, shaped by Pango (scripts that join or run
    right to left included), with metrics unhinted so that a text measures
    the same at any place. */
LayoutPointer layoutOf (cairo_t* context, const juce::String& text, const PictureCanvas::Font& font)
{
    LayoutPointer layout (pango_cairo_create_layout (context));
    auto* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics (options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style (options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options (pango_layout_get_context (layout.get()), options);
    cairo_font_options_destroy (options);
    pango_layout_context_changed (layout.get());

    auto* description = pango_font_description_new();
    pango_font_description_set_family (description, kFontFamily);
    pango_font_description_set_weight (description, font.weight == PictureCanvas::Weight::Bold ? PANGO_WEIGHT_BOLD
                                                                                               : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size (description, font.size * PANGO_SCALE);
    pango_layout_set_font_description (layout.get(), description);
    pango_font_description_free (description);
    pango_layout_set_single_paragraph_mode (layout.get(), TRUE);
    pango_layout_set_text (layout.get(), text.toRawUTF8(), -1);
    return layout;
}

/** The layout's logical box, in pixels. */
PangoRectangle logicalBox (PangoLayout* layout)
{
    PangoRectangle box{};
    pango_layout_get_extents (layout, nullptr, &box);
    return box;
}

double pixels (int pangoUnits)
{
    return static_cast<double> (pangoUnits) / PANGO_SCALE;
}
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

double PictureCanvas::textWidth (const juce::String& text, const Font& font) const
{
    return pixels (logicalBox (layoutOf (context, text, font).get()).width);
}

double PictureCanvas::lineHeight (const Font& font) const
{
    // The line of the main face; a line set partly in a taller fallback face
    // is given its own height where it is drawn.
    return pixels (logicalBox (layoutOf (context, "Hg", font).get()).height);
}

int PictureCanvas::missingGlyphs (const juce::String& text, const Font& font) const
{
    return pango_layout_get_unknown_glyphs_count (layoutOf (context, text, font).get());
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
    const auto layout = layoutOf (context, text, font);
    const auto logical = logicalBox (layout.get());
    const double width = pixels (logical.width);
    const double left = align == Align::Left ? x : align == Align::Centre ? x - width / 2.0 : x - width;
    cairo_set_source_rgba (context, colour.red, colour.green, colour.blue, colour.alpha);
    cairo_move_to (context, left - pixels (logical.x), top - pixels (logical.y));
    pango_cairo_show_layout (context, layout.get());
    const Rect box{left, top, width, std::max (lineHeight (font), pixels (logical.height))};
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
