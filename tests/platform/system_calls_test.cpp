// system_calls_test.cpp -- the one retry of EINTR, in the system-call
// table's wrappers: a call cut short is made again up to EINTR_RETRIES
// times more, then fails with EINTR; another error is never made again;
// close is never made again. The hook stands for the file system.
#include "platform/posix/system_calls.h"
#include "platform/posix/test_hooks.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct Answers {
    int call;      // the call the hook fails
    int error;     // with this errno
    long failures; // this many times in a row, then lets it through
    long asked;    // how often it was asked about that call
};

Answers answers;

int answer(int call) {
    if (call != answers.call) return 0;
    return answers.asked++ < answers.failures ? answers.error : 0;
}

struct Hooked {
    Hooked(int call, int error, long failures) {
        answers = {call, error, failures, 0};
        system_call_hook = answer;
    }
    ~Hooked() { system_call_hook = nullptr; }
};

TEST(SystemCalls, EintrIsMadeAgainABoundedNumberOfTimes) {
    struct Case {
        int error;
        long failures;
        int result;   // of fstat
        int errno_;   // when it fails
        long asked;   // times the call was tried
    } cases[] = {
        {EINTR, 1, 0, 0, 2},
        {EINTR, EINTR_RETRIES, 0, 0, EINTR_RETRIES + 1},
        {EINTR, EINTR_RETRIES + 1, -1, EINTR, EINTR_RETRIES + 1},
        {EINTR, 1000000, -1, EINTR, EINTR_RETRIES + 1}, // a file system that answers EINTR for ever
        {EIO, 1, -1, EIO, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "errno " << c.error << " " << c.failures << " times");
        Hooked hooked(SYS_FSTAT, c.error, c.failures);
        struct stat about;
        errno = 0;
        int result = sys_fstat(0, &about);
        EXPECT_EQ(result, c.result);
        if (result != 0) {
            EXPECT_EQ(errno, c.errno_);
        }
        EXPECT_EQ(answers.asked, c.asked);
    }
}

TEST(SystemCalls, CloseIsNeverMadeAgain) {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Hooked hooked(SYS_CLOSE, EINTR, 1000000);
    EXPECT_EQ(close_fd(fd), 0); // taken as done
    EXPECT_EQ(answers.asked, 1);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1); // and closed
}

} // namespace
