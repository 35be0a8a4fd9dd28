#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace lathewise
{
/** Runs jobs 0 .. count - 1 in order of their numbers on the caller's thread
    and, when threaded, one more: each thread takes the next job not yet
    taken. The first job that throws stops the others from taking more (the
    one running finishes) and its exception is rethrown on the caller's thread
    once both threads are done. */
class WorkPair
{
public:
    static void run (size_t count, bool threaded, const std::function<void (size_t)>& job)
    {
        std::atomic<size_t> next{0};
        std::atomic<bool> stop{false};
        std::exception_ptr thrown;
        std::mutex thrownLock;
        const auto work = [&]
        {
            for (;;)
            {
                const size_t i = next.fetch_add (1);
                if (i >= count || stop.load())
                    return;
                try
                {
                    job (i);
                }
                catch (...)
                {
                    const std::lock_guard<std::mutex> lock (thrownLock);
                    if (thrown == nullptr)
                        thrown = std::current_exception();
                    stop.store (true);
                    return;
                }
            }
        };
        std::thread helper;
        if (threaded && count > 1)
            helper = std::thread (work);
        work();
        if (helper.joinable())
            helper.join();
        if (thrown != nullptr)
            std::rethrow_exception (thrown);
    }
};
} // namespace lathewise
