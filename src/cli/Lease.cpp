/*
 * Holds an exclusive flock through a descriptor that stays open as long as the lease; a descriptor
 * of -1 means nothing is held.
 */
#include "Lease.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace lathewise
{
Lease::~Lease()
{
    release();
}

bool Lease::acquire (const juce::File& lockFile, juce::String& detail)
{
    // A lease from an earlier call ends first, even when this attempt then fails.
    release();
    lockFile.getParentDirectory().createDirectory(); // a failure shows as the open failing

    const auto path = lockFile.getFullPathName();
    const int fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        detail = "the lock file " + path + " cannot be created or opened: " + juce::String (std::strerror (errno));
        return false;
    }

    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        // close may overwrite errno, so the cause is kept before it.
        const int reason = errno;
        ::close (fd);
        detail = reason == EWOULDBLOCK
                     ? "the lock file " + path + " is held by another process"
                     : "the lock file " + path + " cannot be locked: " + juce::String (std::strerror (reason));
        return false;
    }
    // Stored only once locked, so release has nothing to undo after a failed attempt.
    descriptor = fd;
    return true;
}

void Lease::release()
{
    if (descriptor < 0)
        return;
    ::flock (descriptor, LOCK_UN);
    ::close (descriptor);
    descriptor = -1;
}
} // namespace lathewise
