#include "Lease.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace lathewise
{
Lease::~Lease()
{
    release();
}

bool Lease::acquire (const juce::File& lockFile)
{
    release();
    lockFile.getParentDirectory().createDirectory(); // a failure shows as the open failing

    const int fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;

    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (fd);
        return false;
    }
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
