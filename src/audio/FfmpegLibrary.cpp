#include "FfmpegLibrary.h"

#include <dlfcn.h>

namespace lathewise
{
namespace
{
#define LATHEWISE_SONAME(library, major) "lib" #library ".so." AV_STRINGIFY (major)

struct Handles
{
    void* avutil = dlopen (LATHEWISE_SONAME (avutil, LIBAVUTIL_VERSION_MAJOR), RTLD_LAZY | RTLD_LOCAL);
    void* avcodec = dlopen (LATHEWISE_SONAME (avcodec, LIBAVCODEC_VERSION_MAJOR), RTLD_LAZY | RTLD_LOCAL);
    void* avformat = dlopen (LATHEWISE_SONAME (avformat, LIBAVFORMAT_VERSION_MAJOR), RTLD_LAZY | RTLD_LOCAL);
};
} // namespace

const FfmpegLibrary* FfmpegLibrary::get()
{
    static const FfmpegLibrary* const loaded = []() -> const FfmpegLibrary*
    {
        static FfmpegLibrary library;
        return library.load() ? &library : nullptr;
    }();
    return loaded;
}

bool FfmpegLibrary::load()
{
    // Never closed: the functions stay valid for the life of the process.
    const Handles handles;
    if (handles.avutil == nullptr || handles.avcodec == nullptr || handles.avformat == nullptr)
        return false;

    bool complete = true;
#define LATHEWISE_FFMPEG_RESOLVE(library, name)                                                                        \
    name = reinterpret_cast<decltype (name)> (dlsym (handles.library, #name));                                         \
    complete = complete && name != nullptr;
    LATHEWISE_FFMPEG_FUNCTIONS (LATHEWISE_FFMPEG_RESOLVE)
#undef LATHEWISE_FFMPEG_RESOLVE

    if (complete)
        av_log_set_level (AV_LOG_QUIET);
    return complete;
}
} // namespace lathewise
