#include "FfmpegLibrary.h"

#include "core/OutOfMemory.h"

#include <dlfcn.h>

#include <atomic>

namespace lathewise
{
namespace
{
#define LATHEWISE_SONAME(library, major) "lib" #library ".so." AV_STRINGIFY (major)

/** What get() opens; replaced only before its first call. */
FfmpegLibrary::Sonames chosenNames{LATHEWISE_SONAME (avutil, LIBAVUTIL_VERSION_MAJOR),
                                   LATHEWISE_SONAME (avcodec, LIBAVCODEC_VERSION_MAJOR),
                                   LATHEWISE_SONAME (avformat, LIBAVFORMAT_VERSION_MAJOR)};
std::atomic<bool> started{false};

struct Handles
{
    void* avutil = nullptr;
    void* avcodec = nullptr;
    void* avformat = nullptr;
};

/** Whether the loader's reason is a shortage of memory or address space:
    glibc says "cannot allocate memory" (ENOMEM) or, for a segment that could
    not be mapped, "failed to map segment from shared object". */
bool isMemoryShortage (const juce::String& reason)
{
    return reason.containsIgnoreCase ("cannot allocate") || reason.containsIgnoreCase ("failed to map segment")
           || reason.containsIgnoreCase ("cannot map zero-fill");
}

/** Opens one library; on failure why names it with the loader's reason. */
void* openLibrary (const char* soname, juce::String& why, bool& outOfMemory)
{
    void* handle = dlopen (soname, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr && why.isEmpty())
    {
        // The loader's text starts with the name it was given.
        const char* reason = dlerror();
        auto text = reason != nullptr ? juce::String::fromUTF8 (reason) : juce::String ("unknown reason");
        if (const auto prefix = juce::String (soname) + ": "; text.startsWith (prefix))
            text = text.substring (prefix.length());
        why = juce::String ("FFmpeg's library ") + soname + " cannot be opened: " + text;
        outOfMemory = isMemoryShortage (text);
    }
    return handle;
}

} // namespace

FfmpegLibrary::Sonames FfmpegLibrary::builtAgainst()
{
    return {LATHEWISE_SONAME (avutil, LIBAVUTIL_VERSION_MAJOR), LATHEWISE_SONAME (avcodec, LIBAVCODEC_VERSION_MAJOR),
            LATHEWISE_SONAME (avformat, LIBAVFORMAT_VERSION_MAJOR)};
}

bool FfmpegLibrary::openInstead (const Sonames& names)
{
    if (started)
        return false;
    chosenNames = names;
    return true;
}

const FfmpegLibrary::Loaded& FfmpegLibrary::loaded()
{
    static const Loaded result = []
    {
        started = true;
        Loaded attempt;
        static FfmpegLibrary library;
        if (library.load (chosenNames, attempt.why, attempt.outOfMemory))
            attempt.library = &library;
        return attempt;
    }();
    return result;
}

const FfmpegLibrary* FfmpegLibrary::get()
{
    return loaded().library;
}

const juce::String& FfmpegLibrary::failure()
{
    return loaded().why;
}

bool FfmpegLibrary::ranOutOfMemory()
{
    return loaded().outOfMemory;
}

void FfmpegLibrary::throwIfOutOfMemory()
{
    if (ranOutOfMemory())
        throw OutOfMemory (failure().toStdString());
}

int FfmpegLibrary::checkMemory (int result, const char* doing)
{
    if (result == AVERROR (ENOMEM))
        throwOutOfMemory (doing);
    return result;
}

void FfmpegLibrary::throwOutOfMemory (const char* doing)
{
    throw OutOfMemory (std::string ("FFmpeg could not allocate memory for ") + doing);
}

bool FfmpegLibrary::load (const Sonames& names, juce::String& why, bool& outOfMemory)
{
    // Never closed: the functions stay valid for the life of the process.
    Handles handles;
    handles.avutil = openLibrary (names.avutil, why, outOfMemory);
    handles.avcodec = openLibrary (names.avcodec, why, outOfMemory);
    handles.avformat = openLibrary (names.avformat, why, outOfMemory);
    if (handles.avutil == nullptr || handles.avcodec == nullptr || handles.avformat == nullptr)
        return false;

#define LATHEWISE_FFMPEG_RESOLVE(library, name)                                                                        \
    name = reinterpret_cast<decltype (name)> (dlsym (handles.library, #name));                                         \
    if (name == nullptr && why.isEmpty())                                                                              \
        why = juce::String ("FFmpeg's library ") + names.library + " has no function " #name;
    LATHEWISE_FFMPEG_FUNCTIONS (LATHEWISE_FFMPEG_RESOLVE)
#undef LATHEWISE_FFMPEG_RESOLVE

    if (why.isEmpty())
        av_log_set_level (AV_LOG_QUIET);
    return why.isEmpty();
}
} // namespace lathewise
