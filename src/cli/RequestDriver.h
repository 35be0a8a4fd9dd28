#pragma once

namespace lathewise
{
/** The program: one argument (a request file or "--catalog"), JSON lines on
    standard output, exit status 0, 1 or 130. */
class RequestDriver
{
public:
    static int run (int argc, const char* const* argv);
};
} // namespace lathewise
