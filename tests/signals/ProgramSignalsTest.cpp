// SPDX-License-Identifier: GPL-3.0-or-later
// Job-control stops held by BlockedJobStops, on a real process: a child of
// the test raises a stop signal where the row says and reports over a pipe
// how far it got, and the test watches it stop with waitpid. The child has
// a process group of its own, whose parent (the test) is outside it, so the
// kernel does not drop its stops as it would for an orphaned group.
#include "ProgramSignals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "Pipe.h"

namespace vantrell {
namespace {

enum class Where {
    BetweenHolds,          // no hold: it stops at once
    InAHold,               // it runs on, and stops as the hold ends
    InAHoldContinuedFirst  // a SIGCONT before the hold ends: no stop at all
};

struct Case {
    const char* name;
    int nSignal;
    Where where;
};

// The child: reports 'r' once the signal is raised and it runs on, and
// 'e' after the hold has ended (or straight after 'r' without a hold).
[[noreturn]] void Child(const Case& c, int report, int go) {
    setpgid(0, 0);
    // Whatever the test runner left in place, the signal as a shell hands
    // it to a program.
    signal(c.nSignal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    BlockedJobStops stops;
    if (c.where != Where::BetweenHolds) stops.Hold();
    raise(c.nSignal);
    if (write(report, "r", 1) != 1) _exit(2);
    if (c.where == Where::InAHoldContinuedFirst) {
        char ch = 0;
        if (read(go, &ch, 1) != 1) _exit(2);
    }
    if (c.where != Where::BetweenHolds) stops.Release();
    if (write(report, "e", 1) != 1) _exit(2);
    _exit(0);
}

// What the child has reported so far.
std::string Reported(int fd) {
    std::string text;
    pollfd ready{fd, POLLIN, 0};
    char ch = 0;
    while (poll(&ready, 1, 0) > 0 && read(fd, &ch, 1) == 1) text += ch;
    return text;
}

// The child's next report, waited for within a bound; '?' when none came.
char NextReport(int fd) {
    pollfd ready{fd, POLLIN, 0};
    char ch = 0;
    return poll(&ready, 1, 20000) > 0 && read(fd, &ch, 1) == 1 ? ch : '?';
}

// Ends and reaps the child should a row fail half-way.
struct Reaper {
    pid_t pid;
    bool bReaped = false;
    ~Reaper() {
        if (bReaped) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

TEST(BlockedJobStops, AStopInAHoldWaitsForItsEndAndOneBetweenHoldsStopsAtOnce) {
    const Case cases[] = {
        {"Ctrl-Z between holds", SIGTSTP, Where::BetweenHolds},
        {"Ctrl-Z in a hold", SIGTSTP, Where::InAHold},
        {"a background write under tostop in a hold", SIGTTOU, Where::InAHold},
        {"a background read in a hold", SIGTTIN, Where::InAHold},
        {"Ctrl-Z in a hold, then fg before it ends", SIGTSTP, Where::InAHoldContinuedFirst},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe report;
        Pipe go;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0) << std::strerror(errno);
        if (pid == 0) Child(c, report.Writer(), go.Reader());
        Reaper reaper{pid};
        report.CloseWriter();
        go.CloseReader();

        int status = 0;
        if (c.where != Where::BetweenHolds) {
            EXPECT_EQ(NextReport(report.Reader()), 'r') << "the held stop stopped it";
        }
        if (c.where == Where::InAHoldContinuedFirst) {
            kill(pid, SIGCONT);
            go.Write("g");
        } else {
            ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
            reaper.bReaped = !WIFSTOPPED(status);
            ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
            EXPECT_EQ(WSTOPSIG(status), c.nSignal);
            EXPECT_EQ(Reported(report.Reader()), "") << "it ran on after the stop was due";
            kill(pid, SIGCONT);
        }
        if (c.where == Where::BetweenHolds) {
            EXPECT_EQ(NextReport(report.Reader()), 'r');
        }
        EXPECT_EQ(NextReport(report.Reader()), 'e');
        ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
        reaper.bReaped = WIFEXITED(status) || WIFSIGNALED(status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
}

}  // namespace
}  // namespace vantrell
