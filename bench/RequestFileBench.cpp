// Reading a request file as the driver does (bounded read, strict parse, only
// the keys a request reads kept), with N ignored keys of about 20 bytes each
// beside a complete render request. The time should grow linearly with N:
// 300,000 keys are a 6 MB file.
#include "cli/RequestFile.h"

#include <benchmark/benchmark.h>

namespace
{
juce::String requestWithIgnoredKeys (int count)
{
    juce::String text ("{\"lock\": \"/tmp/job.lock\", \"input\": \"/tmp/song.wav\", \"command\": \"render\", "
                       "\"output\": \"/tmp/master.wav\", \"parameters\": {\"width\": 0.58, \"eq\": [{\"q\": 2}]}");
    juce::MemoryOutputStream out;
    out << text;
    for (int i = 0; i < count; ++i)
        out << ", \"key" << juce::String (i).paddedLeft ('0', 6) << "\": " << i;
    out << "}";
    return out.toString();
}

void ReadRequestWithIgnoredKeys (benchmark::State& state)
{
    const auto count = static_cast<int> (state.range (0));
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("lathewise-bench-request-" + juce::String (count) + ".json");
    if (! file.replaceWithText (requestWithIgnoredKeys (count)))
    {
        state.SkipWithError ("the request file could not be written");
        return;
    }

    for (auto _ : state)
    {
        juce::var request;
        if (! lathewise::RequestFile::read (file, request))
        {
            state.SkipWithError ("the request was refused");
            break;
        }
        benchmark::DoNotOptimize (request);
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) * file.getSize());
    state.SetComplexityN (count);
    state.counters["MB"] = static_cast<double> (file.getSize()) / 1.0e6;
    file.deleteFile();
}
BENCHMARK (ReadRequestWithIgnoredKeys)
    ->Arg (37500)
    ->Arg (75000)
    ->Arg (150000)
    ->Arg (300000)
    ->Unit (benchmark::kMillisecond)
    ->Complexity (benchmark::oN);
} // namespace
