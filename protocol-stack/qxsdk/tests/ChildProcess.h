// Work run in a child process of the test program, for what the end of a process leaves in
// the files it wrote: a process killed (SIGKILL) at a chosen moment, or one that ends on its
// own. The child is a fork of the test: it must not use a database handle opened before the
// fork, and it ends with _exit, never returning into the test.
#pragma once

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs `work` in a child process, which reports fixed-size records on a pipe, and kills the
// child once `wanted` records have come. Every record read, before the kill or after it (a
// record written before the child died counts too), goes to `take`; `got` is the number read
// before the kill.
template <class Record, class Work, class Take>
void KillAfterRecords(Work work, int wanted, Take take, int& got) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        work(fds[1]);
        _exit(5);
    }
    close(fds[1]);
    Record record;
    got = 0;
    while (got < wanted && read(fds[0], &record, sizeof record) == sizeof record) {
        take(record);
        ++got;
    }
    kill(child, SIGKILL);
    while (read(fds[0], &record, sizeof record) == sizeof record)
        take(record);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own: " << status;
}

// Runs `work` in a child process, which then ends with _exit(work()); the child's exit
// status, or -1 when it did not exit on its own.
template <class Work> int ExitOfChild(Work work) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        const int status = work();
        std::fflush(nullptr);
        _exit(status);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
