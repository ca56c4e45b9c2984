// Runs a piece of a test in a child process that has given up root, for
// checks of file permissions (root ignores them). Shared by the tests of
// every folder.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// Runs body in a forked child as uid/gid 65534 when the test runs as root,
// as the current user otherwise. Answers the child's exit code: body's
// answer, 3 when dropping root failed, -1 when the child did not exit
// normally or could not be started. The child leaves with _exit, so no
// test state of the parent is torn down twice.
inline int RunUnprivileged(const std::function<int()>& body)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        _exit(body());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
