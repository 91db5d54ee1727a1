#include "program_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

void program_start() {
    // Lowest first: open() takes the lowest free descriptor, which is then the closed one.
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) close(opened);  // a lower one was taken meanwhile
    }
    std::signal(SIGXFSZ, SIG_IGN);
}
