#pragma once

// Runs one measurement in a child process of its own, so that its peak memory is its own.
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

struct TResult {
    double Seconds = 0;
    long Rows = 0;
    long PeakKb = 0;
};

inline long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

template <class F> TResult InChild(F work) {
    int fds[2];
    if (pipe(fds) != 0)
        std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        TResult r = work();
        r.PeakKb = PeakKilobytes();
        if (write(fds[1], &r, sizeof r) != sizeof r)
            _exit(1);
        _exit(0);
    }
    close(fds[1]);
    TResult r;
    if (read(fds[0], &r, sizeof r) != sizeof r)
        std::abort();
    waitpid(pid, nullptr, 0);
    return r;
}

} // namespace bench
