/*
 * Builds JSON-style job requests for tests and probes whether a job's lock file is held.
 */
#include "JobRequests.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace lathewise::test
{
juce::var jobRequest (const juce::String& command, const juce::File& lock, const juce::File& input,
                      const juce::File& output)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("lock", lock.getFullPathName());
    o->setProperty ("input", input.getFullPathName());
    o->setProperty ("command", command);
    // A default File means no output, and the key is then absent rather than empty.
    if (output != juce::File())
        o->setProperty ("output", output.getFullPathName());
    return juce::var (o);
}

juce::var matchedRenderRequest (const juce::File& lock, const juce::File& input, const juce::File& output)
{
    auto* parameters = new juce::DynamicObject();
    parameters->setProperty ("normalizeActive", true);
    auto request = jobRequest ("render", lock, input, output);
    // The var refers to a shared object, so this adds to the request itself.
    request.getDynamicObject()->setProperty ("parameters", juce::var (parameters));
    return request;
}

bool lockIsFree (const juce::File& lock)
{
    // Without O_CREAT the probe never creates the lock file.
    const int fd = ::open (lock.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return true;
    // LOCK_NB returns at once if another holder exists; closing the descriptor gives up a lock
    // gained here.
    const bool free = ::flock (fd, LOCK_EX | LOCK_NB) == 0;
    ::close (fd);
    return free;
}
} // namespace lathewise::test
