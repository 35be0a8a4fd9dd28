#pragma once

#include "picture/PictureCanvas.h"
#include "picture/TimelinePicture.h"

namespace lathewise
{
/** Lays out and draws one timeline picture on a canvas of
    TimelinePicture::kWidth x kHeight pixels: the header (title, artist,
    version), the legend, the time plots stacked on the left with one time
    axis, and the spectra on the right. Every text's room is measured first,
    and the plots take what is left. */
class TimelineDrawing
{
public:
    static TimelinePicture::Layout draw (PictureCanvas& canvas, const TimelinePicture::Content& content);
};
} // namespace lathewise
