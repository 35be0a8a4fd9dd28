# JUCE 7.0.5 modules from Debian's juce-modules-source-data, unpacked by
# scripts/setup into .deps/juce. Built once into one static library; Debian's
# JUCE uses the system FLAC, Vorbis, Ogg and zlib.
set(JUCE_MODULES_DIR "${CMAKE_SOURCE_DIR}/.deps/juce/usr/share/juce/modules"
    CACHE PATH "Folder holding the JUCE module sources")
if(NOT EXISTS "${JUCE_MODULES_DIR}/juce_core/juce_core.h")
    message(FATAL_ERROR "JUCE modules not found in ${JUCE_MODULES_DIR}; run scripts/setup")
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(JUCE_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg zlib)
# FFTW in single precision: JUCE's own FFT engine for FFTW (the de-chirp
# detector and the tone analysis, which JUCE's portable fallback computes
# several times slower) and core/RealFft, the multiband's crossovers.
pkg_check_modules(FFTW REQUIRED IMPORTED_TARGET fftw3f)
# The planner made thread-safe (core/RealFft) for every caller at once: JUCE's
# engine and ours plan from several threads, each behind a lock of its own.
find_library(FFTW_THREADS_LIBRARY fftw3f_threads REQUIRED)

add_library(lathewise_juce STATIC
    ${JUCE_MODULES_DIR}/juce_core/juce_core.cpp
    ${JUCE_MODULES_DIR}/juce_audio_basics/juce_audio_basics.cpp
    ${JUCE_MODULES_DIR}/juce_audio_formats/juce_audio_formats.cpp
    ${JUCE_MODULES_DIR}/juce_dsp/juce_dsp.cpp)
target_include_directories(lathewise_juce SYSTEM PUBLIC ${JUCE_MODULES_DIR})
target_compile_definitions(lathewise_juce PUBLIC
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=0
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_DSP_USE_STATIC_FFTW=1
    JUCE_MODULE_AVAILABLE_juce_core=1
    JUCE_MODULE_AVAILABLE_juce_audio_basics=1
    JUCE_MODULE_AVAILABLE_juce_audio_formats=1
    JUCE_MODULE_AVAILABLE_juce_dsp=1
    JUCE_DONT_DECLARE_PROJECTINFO=1)
target_compile_options(lathewise_juce PRIVATE -w)
target_link_libraries(lathewise_juce PUBLIC PkgConfig::JUCE_CODECS ${FFTW_THREADS_LIBRARY} PkgConfig::FFTW Threads::Threads
                      ${CMAKE_DL_LIBS} rt)
if(LATHEWISE_SANITIZE)
    # JUCE 7 copies empty memory blocks with memcpy (null, null, 0): undefined
    # behaviour on paper, harmless in practice, and not ours to change. The
    # library keeps AddressSanitizer; our own code keeps both sanitizers.
    target_compile_options(lathewise_juce PRIVATE -fno-sanitize=undefined)
endif()
