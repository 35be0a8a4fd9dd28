#pragma once

#include <juce_core/juce_core.h>

namespace lathewise
{
/** The job lock shared with the host: an exclusive, non-blocking flock on the
    request's lock file, held for the whole run. The file is never written,
    read or deleted; ending the lease unlocks and closes it. */
class Lease
{
public:
    Lease() = default;
    ~Lease();
    Lease (const Lease&) = delete;
    Lease& operator= (const Lease&) = delete;

    /** Creates the folder and the file (0600) if missing and locks it. False
        when the file cannot be opened or another process holds the lock;
        detail then says which, with the system's reason for the first. */
    bool acquire (const juce::File& lockFile, juce::String& detail);
    void release();

private:
    int descriptor = -1;
};
} // namespace lathewise
