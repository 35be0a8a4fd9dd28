#pragma once

#include "core/BlockPipeline.h"

namespace lathewise::test
{
/** Selects the threaded or the single-threaded block pipeline for a scope and
    restores the threaded default when it ends. */
struct ThreadingScope
{
    explicit ThreadingScope (bool threaded) { BlockPipeline::setThreaded (threaded); }
    ~ThreadingScope() { BlockPipeline::setThreaded (true); }
    ThreadingScope (const ThreadingScope&) = delete;
    ThreadingScope& operator= (const ThreadingScope&) = delete;
};
} // namespace lathewise::test
