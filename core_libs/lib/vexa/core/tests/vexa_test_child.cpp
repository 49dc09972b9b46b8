/*
 * Forks a copy of the process to run the body, with the child's standard output sent through a
 * pipe that the parent reads to its end before it collects the exit status.
 */
#include "vexa_test_child.h"

#include <k47_exit_code.h>

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

VexaTestChild vexa_test_child_run(const std::function<void()>& body) {
    int pipe_fds[2];
    if(pipe(pipe_fds) != 0) std::abort();
    std::fflush(stdout);
    const pid_t pid = fork();
    if(pid < 0) std::abort();
    if(pid == 0) {
        close(pipe_fds[0]);
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[1]);
        body();
        std::fflush(stdout);
        _exit(0);
    }
    // The pipe ends only when no process holds its write end, so with this one open the loop below
    // would never finish.
    close(pipe_fds[1]);
    VexaTestChild child{0, ""};
    char buffer[4096];
    ssize_t got;
    while((got = read(pipe_fds[0], buffer, sizeof(buffer))) > 0) child.output.append(buffer, static_cast<size_t>(got));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    child.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return child;
}

int vexa_test_halt_code() {
    return K47ExitCodeHalt;
}
