#include "TimelinePicture.h"

#include "core/AddressSpaceHeadroom.h"
#include "io/TextFileWriter.h"
#include "picture/TimelineDrawing.h"

#include <cairo-svg.h>
#include <malloc.h>

#include <string>

namespace lathewise
{
namespace
{
/** Pango sets text with fontconfig on threads of its own (each with a full
    stack), and fontconfig and GLib end the process when an allocation of
    theirs fails: a shortage must show as an allocation failure before the
    first text is set. */
constexpr size_t kTextLayoutHeadroomBytes = size_t{64} << 20;

/** The allocator's arenas that threads share from here on: one. A new
    thread otherwise gets an arena of its own, which reserves up to 128 MiB
    of address space; the text layout's threads then take far more than they
    use, and under a memory limit fontconfig meets the failure. */
void shareAllocatorArenas()
{
    mallopt (M_ARENA_MAX, 1);
}

cairo_status_t appendBytes (void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*> (closure)->append (reinterpret_cast<const char*> (data), length);
    return CAIRO_STATUS_SUCCESS;
}

cairo_status_t discardBytes (void*, const unsigned char*, unsigned int)
{
    return CAIRO_STATUS_SUCCESS;
}

/** Draws content on a fresh context of surface and finishes the surface;
    the surface's status after it. */
cairo_status_t drawOn (cairo_surface_t* surface, const TimelinePicture::Content& content,
                       TimelinePicture::Layout& layout)
{
    cairo_t* context = cairo_create (surface);
    PictureCanvas canvas (context);
    layout = TimelineDrawing::draw (canvas, content);
    const auto drawn = cairo_status (context);
    cairo_destroy (context);
    cairo_surface_finish (surface);
    const auto finished = cairo_surface_status (surface);
    cairo_surface_destroy (surface);
    return drawn != CAIRO_STATUS_SUCCESS ? drawn : finished;
}
} // namespace

bool TimelinePicture::write (const Content& content, const juce::File& file, juce::String& detail)
{
    shareAllocatorArenas();
    AddressSpaceHeadroom::require (kTextLayoutHeadroomBytes, "the picture's text layout");
    std::string svg;
    auto* surface = cairo_svg_surface_create_for_stream (appendBytes, &svg, kWidth, kHeight);
    // Pixels, not points: the picture is kWidth x kHeight wherever it is shown.
    cairo_svg_surface_set_document_unit (surface, CAIRO_SVG_UNIT_PX);
    Layout layout;
    if (const auto status = drawOn (surface, content, layout); status != CAIRO_STATUS_SUCCESS)
    {
        detail = "cannot draw " + file.getFullPathName() + ": " + juce::String (cairo_status_to_string (status));
        return false;
    }
    return TextFileWriter::writeInto (file, juce::String::fromUTF8 (svg.data(), static_cast<int> (svg.size())), nullptr,
                                      detail);
}

TimelinePicture::Layout TimelinePicture::layoutOf (const Content& content)
{
    // The same kind of surface as write's, whose font metrics (unhinted, as
    // a vector surface has them) the layout is measured in.
    auto* surface = cairo_svg_surface_create_for_stream (discardBytes, nullptr, kWidth, kHeight);
    cairo_svg_surface_set_document_unit (surface, CAIRO_SVG_UNIT_PX);
    Layout layout;
    drawOn (surface, content, layout);
    return layout;
}

juce::File TimelinePicture::fileFor (const juce::File& audioFile)
{
    return audioFile.getSiblingFile (audioFile.getFileName() + ".svg");
}
} // namespace lathewise
