// Peak resident memory and time of verifying one delivered file, decoded block
// by block as it is measured or whole first: run once per way, each in its own
// process (bench/verify-memory.sh does both on a long 192 kHz FLAC). Prints one
// line; not a test (it asserts nothing and is never run by ctest).
//
//   build/bench/DeliveryVerifierMemoryBench FILE RATE FRAMES sequential|whole
#include "render/DeliveryVerifier.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

using namespace lathewise;

namespace
{
/** The process's peak resident set so far, in KiB (VmHWM); -1 when unknown. */
long peakResidentKiB()
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stol (line.substr (6));
    return -1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 5)
    {
        std::fprintf (stderr, "usage: %s FILE RATE FRAMES sequential|whole\n", argv[0]);
        return 2;
    }
    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const double rate = std::stod (argv[2]);
    const long long frames = std::stoll (argv[3]);
    const std::string way = argv[4];
    ExportFormat::Kind kind{};
    if (! ExportFormat::kindForExtension (file.getFileExtension(), kind) || (way != "sequential" && way != "whole"))
    {
        std::fprintf (stderr, "not a delivery kind, or no such way\n");
        return 2;
    }

    LoudnessAnalyzer::Result measured;
    juce::String error;
    const auto start = std::chrono::steady_clock::now();
    const bool verified = DeliveryVerifier::verify (file, kind, rate, frames, measured, error, {}, {},
                                                    way == "sequential" ? DeliveryVerifier::Decode::Sequential
                                                                        : DeliveryVerifier::Decode::Whole);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;

    std::printf ("%-10s peak RSS %7ld MiB   %6.1f s   %s   %.2f LUFS, %.2f dBTP, %.2f dBFS %s\n", way.c_str(),
                 peakResidentKiB() / 1024, seconds.count(), verified ? "verified" : "refused ", measured.lufs,
                 measured.truePeak, measured.samplePeak, error.toRawUTF8());
    return verified ? 0 : 1;
}
