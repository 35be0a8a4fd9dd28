# Precompiled headers. Nearly every unit includes JUCE's module headers (and
# every test GoogleTest's), and parsing them took most of each unit's compile
# time; each group below parses them once into a header that its targets reuse.
# juce_dsp stays out: its SIMD overloads of jmin and jmax would reach units that
# never asked for them.
# g++ accepts a precompiled header only with the same code-generation options,
# so libraries (-fPIC) and executables (-fPIE) each need their own. Headers of
# our own are never precompiled, and the per-folder header checks compile
# without one, so a header of ours that misses an include still fails to build.
# LATHEWISE_PRECOMPILE_HEADERS=OFF compiles every unit from its plain text.
option(LATHEWISE_PRECOMPILE_HEADERS "Precompile the JUCE, GoogleTest and standard headers" ON)

set(LATHEWISE_PCH_ENGINE
    <juce_core/juce_core.h>
    <juce_audio_basics/juce_audio_basics.h>
    <juce_audio_formats/juce_audio_formats.h>
    <algorithm>
    <array>
    <atomic>
    <cmath>
    <cstdint>
    <cstring>
    <functional>
    <limits>
    <memory>
    <optional>
    <string>
    <vector>)
set(LATHEWISE_PCH_TESTS <gtest/gtest.h> ${LATHEWISE_PCH_ENGINE} <complex> <numbers> <random>)

# lathewise_precompile(TARGET OWNER [HEADERS...]): TARGET reuses OWNER's
# precompiled header, or, when TARGET is OWNER, precompiles HEADERS for it.
function(lathewise_precompile target owner)
    if(NOT LATHEWISE_PRECOMPILE_HEADERS)
        return()
    endif()
    if(target STREQUAL owner)
        target_precompile_headers(${target} PRIVATE ${ARGN})
    else()
        target_precompile_headers(${target} REUSE_FROM ${owner})
    endif()
endfunction()
