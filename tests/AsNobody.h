#pragma once

// Plays the other user of a shared workshop PC: runs a step in a child
// process as the user nobody (the test itself runs as root).

#include <functional>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

constexpr uid_t kNobody = 65534;

// Runs what in a child process as the user nobody; false when it failed.
inline bool asNobody(const std::function<bool()>& what) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool ok = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 && what();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}
