// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutputQueue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "Pipe.h"

namespace vantrell {
namespace {

// Reads until read returns 0 or -1; with the reader non-blocking, an empty pipe gives -1 (EAGAIN),
// so a full drain returns instead of waiting.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[65536];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

TEST(OutputQueueTest, HoldsAtMostItsLimitAndRefusesWholeLines) {
    // The limit is 10 bytes: 6 and 5 would make 11, which is refused; 6 and 4 make exactly 10.
    OutputQueue queue(10, PIPE_BUF);
    EXPECT_TRUE(queue.Push("123456"));
    EXPECT_FALSE(queue.Push("78901")) << "a line that does not fit is refused whole";
    EXPECT_TRUE(queue.Push("7890"));
    EXPECT_EQ(queue.Size(), 10u);
}

TEST(OutputQueueTest, AReaderThatDoesNotReadNeverBlocksAWrite) {
    // A pipe nobody reads fills up; what is queued after that waits, and
    // each write after poll says there is room takes at most PIPE_BUF.
    Pipe pipe;
    // Non-blocking, so ReadAll returns once the pipe is empty.
    fcntl(pipe.Reader(), F_SETFL, O_NONBLOCK);
    OutputQueue queue(1 << 20, OutputQueue::ChunkFor(pipe.Writer()));
    const std::string line(100, 'x');
    std::string all;
    // 200000 bytes is more than a Linux pipe holds by default (64 KiB), so writes must wait for
    // reads in between.
    while (queue.Size() < 200000) {
        ASSERT_TRUE(queue.Push(line));
        all += line;
    }
    std::size_t writes = 0;
    while (!queue.Empty()) {
        pollfd ready{pipe.Writer(), POLLOUT, 0};
        // A timeout of 0 only checks readiness; when there is no room, the other branch drains the
        // pipe.
        if (poll(&ready, 1, 0) == 1) {
            const std::size_t before = queue.Size();
            ASSERT_TRUE(queue.WriteSome(pipe.Writer()));  // would hang here if a write could block
            EXPECT_LE(before - queue.Size(), static_cast<std::size_t>(PIPE_BUF));
            ++writes;
        } else {
            std::string got = ReadAll(pipe.Reader());
            ASSERT_FALSE(got.empty());
            ASSERT_EQ(got, all.substr(0, got.size())) << "what is read is what was queued, in order";
            all.erase(0, got.size());
        }
    }
    EXPECT_EQ(ReadAll(pipe.Reader()), all);
    // More than one write shows the queue went out in pieces rather than all at once.
    EXPECT_GT(writes, 1u);
}

TEST(OutputQueueTest, AReaderThatWentAwayIsAnError) {
    // With SIGPIPE ignored, writing to a pipe with no reader fails with EPIPE instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    Pipe pipe;
    pipe.CloseReader();
    OutputQueue queue(1024, OutputQueue::ChunkFor(pipe.Writer()));
    ASSERT_TRUE(queue.Push("$STALK,00,02,00,64,00*4A\r\n"));
    EXPECT_FALSE(queue.WriteSome(pipe.Writer()));
    EXPECT_EQ(queue.Error(), EPIPE);
}

}  // namespace
}  // namespace vantrell
