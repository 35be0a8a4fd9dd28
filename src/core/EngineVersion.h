#pragma once

namespace lathewise
{
/** The engine's version, set once in the build (the project's version in
    CMakeLists.txt); shown by --version, the catalogue, every result and the
    export report. */
class EngineVersion
{
public:
    static const char* text() noexcept;
};
} // namespace lathewise
