// link_test.cpp -- the link on Windows: the generator thread is a fiber
// that takes turns with the main thread through the layer's pipe, and the
// system's named pipe of the link's name is only the token of the
// two-instance limit. The lines the generator's emitters send arrive in
// dagoma0.g byte for byte, the end marker ends the stream, a broken link
// ends it with a result; each server end holds one instance of the
// system's pipe, a third is refused, and another process that takes the
// pipe's name never joins this run. Every test closes its server ends on
// every path, and checks at its end that no instance is left.
#include "win_support.h"

#include "toolpath/toolpath.h"

#include <gtest/gtest.h>

#include <string.h>

#define MOST_ENDS 4

class WindowsLink : public testing::Test {
protected:
    HANDLE ends[MOST_ENDS] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};

    // A server end of the link (create_link_server), closed at the test's
    // end if the test has not closed it.
    HANDLE server_end() {
        HANDLE pipe = create_link_server();
        if (pipe == INVALID_HANDLE_VALUE) return pipe;
        for (HANDLE &end : ends) {
            if (end == INVALID_HANDLE_VALUE) {
                end = pipe;
                return pipe;
            }
        }
        ADD_FAILURE() << "more than " << MOST_ENDS << " server ends";
        return pipe;
    }

    // The end is closed elsewhere (close_link_and_file) or here.
    void forget_end(HANDLE pipe) {
        for (HANDLE &end : ends)
            if (end == pipe) end = INVALID_HANDLE_VALUE;
    }
    void close_end(HANDLE pipe) {
        forget_end(pipe);
        DisconnectNamedPipe(pipe);
        CloseHandle(pipe);
    }

    void TearDown() override {
        for (HANDLE end : ends)
            if (end != INVALID_HANDLE_VALUE) close_end(end);
        // No server end is left, in this process or a helper's: the
        // system knows no pipe of the name.
        HANDLE left = open_system_pipe();
        DWORD error = GetLastError();
        EXPECT_EQ(left, INVALID_HANDLE_VALUE) << "an instance of the pipe outlived the test";
        if (left != INVALID_HANDLE_VALUE) CloseHandle(left);
        else EXPECT_EQ(error, (DWORD)ERROR_FILE_NOT_FOUND);
    }

    void serve_short_generator(HANDLE pipe, HANDLE thread);
};

static void send_texts(HANDLE link, void *context) {
    const char *const *texts = (const char *const *)context;
    for (int i = 0; texts[i]; i++) send_command(link, texts[i]);
}

// Each server end is an instance of the system's named pipe of the link's
// name, which a client of the system's calls opens: byte mode, at most two
// instances. The instance goes with its server end.
TEST_F(WindowsLink, EachServerEndHoldsAnInstanceOfTheSystemsPipe) {
    HANDLE before = open_system_pipe();
    EXPECT_EQ(before, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    HANDLE pipe = server_end();
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    HANDLE client = open_system_pipe();
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    DWORD flags = 99, instances = 0;
    EXPECT_TRUE(GetNamedPipeInfo(client, &flags, NULL, NULL, &instances)) << "error " << GetLastError();
    EXPECT_EQ(flags, (DWORD)(PIPE_CLIENT_END | PIPE_TYPE_BYTE));
    EXPECT_EQ(instances, 2u);
    CloseHandle(client);
    close_end(pipe);
    HANDLE after = open_system_pipe();
    EXPECT_EQ(after, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    if (after != INVALID_HANDLE_VALUE) CloseHandle(after);
}

TEST_F(WindowsLink, AThirdServerEndIsRefused) {
    HANDLE first = server_end();
    HANDLE second = server_end();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(server_end(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PIPE_BUSY);
    close_end(second);
    EXPECT_NE(server_end(), INVALID_HANDLE_VALUE); // the instance is free again
}

TEST_F(WindowsLink, LinesArriveByteForByteWithoutTheEndMarker) {
    static const char longest[] = "G1 F123456789 X70.000 Y-64.000 Z-12345678\n"; // 42 bytes
    static const char fills_a_read[] = "0123456789012345678901234567890123456789012345\n"; // 47 bytes
    const char *texts[] = {"G90\n", longest, "x\n", fills_a_read, "-EO\n", "M109 S210\n", NULL};
    LinkRun run = run_link(send_texts, texts, 1);
    ASSERT_EQ(run.result, RECEIVE_DONE);
    EXPECT_EQ(run.content, std::string("G90\n") + longest + "x\n" + fills_a_read + "-EO\nM109 S210\n");
    EXPECT_EQ(receive_status.message_count, 6u);
    EXPECT_TRUE(run.thread_ended);
    EXPECT_EQ(run.thread_result, 0u); // the end marker was answered
}

TEST_F(WindowsLink, AMessageThatBeginsWithTheEndMarkerEndsTheStream) {
    const char *texts[] = {"G90\n", "-EOT-G28\n", NULL};
    LinkRun run = run_link(send_texts, texts, 0);
    ASSERT_EQ(run.result, RECEIVE_DONE);
    EXPECT_EQ(run.content, "G90\n");
    EXPECT_EQ(receive_status.message_count, 1u);
}

static void send_too_long(HANDLE link, void *) {
    send_command(link, "G90\n");
    send_command(link, "G1 F200 X70.000 Y-64.000 Z10 and far more than forty-seven bytes\n");
}

TEST_F(WindowsLink, AMessageLongerThanARead) {
    LinkRun run = run_link(send_too_long, NULL, 1);
    EXPECT_EQ(run.result, RECEIVE_BAD_MESSAGE);
    EXPECT_EQ(run.content, "G90\n");
    EXPECT_TRUE(run.thread_ended); // the sender's wait ended with the link
    EXPECT_EQ(run.thread_result, 1u);
}

static void send_and_leave(HANDLE link, void *) {
    send_command(link, "G90\n");
}

TEST_F(WindowsLink, AClientThatLeavesBreaksTheLink) {
    LinkRun run = run_link(send_and_leave, NULL, 0);
    EXPECT_EQ(run.result, RECEIVE_LINK_BROKEN);
    EXPECT_EQ(receive_status.error, (DWORD)ERROR_BROKEN_PIPE);
    EXPECT_EQ(run.content, "G90\n");
}

struct ServerThatLeaves {
    HANDLE pipe;
    BOOL sent;
};

static DWORD WINAPI send_one(LPVOID argument) {
    ServerThatLeaves *job = (ServerThatLeaves *)argument;
    HANDLE link = open_link_client();
    if (link == INVALID_HANDLE_VALUE) return 2;
    job->sent = send_command(link, "G90\n");
    CloseHandle(link);
    return 0;
}

TEST_F(WindowsLink, TheSendersWaitEndsWhenTheServerLeaves) {
    ServerThatLeaves job = {server_end(), TRUE};
    ASSERT_NE(job.pipe, INVALID_HANDLE_VALUE);
    HANDLE thread = CreateThread(NULL, 0, send_one, &job, 0, NULL);
    ASSERT_NE(thread, (HANDLE)NULL);
    wait_for_client(job.pipe);
    char buffer[48];
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(job.pipe, buffer, 47, &got, NULL));
    EXPECT_EQ(got, 4u);
    close_end(job.pipe); // no reply: the server goes away
    EXPECT_EQ(WaitForSingleObject(thread, GUARD_MS), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_FALSE(job.sent);
}

// The emitters of the generator, as the run calls them.
static void opening_and_raises(HANDLE link, void *context) {
    int raises = *(int *)context;
    emit_start_sequence(link);
    ToolpathState state;
    set_up_toolpath_state(&state);
    emit_extrusion(&state, link);
    emit_extrusion(&state, link);
    emit_move(AXIS_X, state.x, link);
    emit_move(AXIS_Y, state.y, link);
    for (int i = 0; i < raises; i++) raise_z(&state, link);
    emit_end_sequence(link);
}

TEST_F(WindowsLink, EmittersOfTheReferenceInput) {
    set_params("10", "210", "200");
    int raises = 1;
    LinkRun run = run_link(opening_and_raises, &raises, 1);
    ASSERT_EQ(run.result, RECEIVE_DONE);
    EXPECT_EQ(run.content,
              "G90\nG1 F200 X70.000 Y-64.000 Z10\nM106 S210\nM109 S210\n"
              "G1 F200 E0.000\nG1 F200 E0.020\nG1 F200 X70.000\nG1 F200 Y-64.000\nG1 F200 Z10.100\n"
              "M106 S0\nM109 S0\nG92 E0.0\nG28\n");
}

static std::vector<std::string> z_moves(const std::string &content, const char *prefix) {
    std::vector<std::string> found;
    for (const std::string &line : split_lines(content))
        if (line.compare(0, strlen(prefix), prefix) == 0) found.push_back(line);
    return found;
}

TEST_F(WindowsLink, ExactHalvesOfZGoToTheEvenDigit) {
    set_params("0.0625", "210", "200");
    int raises = 10;
    LinkRun run = run_link(opening_and_raises, &raises, 1);
    ASSERT_EQ(run.result, RECEIVE_DONE);
    EXPECT_EQ(split_lines(run.content)[1], "G1 F200 X70.000 Y-64.000 Z0.0625");
    const std::vector<std::string> expected = {
        "G1 F200 Z0.163", "G1 F200 Z0.263", "G1 F200 Z0.363", "G1 F200 Z0.463", "G1 F200 Z0.562",
        "G1 F200 Z0.662", "G1 F200 Z0.762", "G1 F200 Z0.862", "G1 F200 Z0.962", "G1 F200 Z1.062",
    };
    EXPECT_EQ(z_moves(run.content, "G1 F200 Z"), expected);
}

TEST_F(WindowsLink, ANegativeZThatRoundsToZeroKeepsItsSign) {
    set_params("-12.5", "170", "080");
    int raises = 126;
    LinkRun run = run_link(opening_and_raises, &raises, 1);
    ASSERT_EQ(run.result, RECEIVE_DONE);
    std::vector<std::string> lines = split_lines(run.content);
    EXPECT_EQ(lines[1], "G1 F080 X70.000 Y-64.000 Z-12.5");
    std::vector<std::string> moves = z_moves(run.content, "G1 F080 Z");
    ASSERT_EQ(moves.size(), 126u);
    EXPECT_EQ(moves[0], "G1 F080 Z-12.400");
    EXPECT_EQ(moves[123], "G1 F080 Z-0.100");
    EXPECT_EQ(moves[124], "G1 F080 Z-0.000");
    EXPECT_EQ(moves[125], "G1 F080 Z0.100");
}

TEST_F(WindowsLink, NoCarriageReturnReachesTheFile) {
    set_params("10", "210", "200");
    int raises = 3;
    LinkRun run = run_link(opening_and_raises, &raises, 1);
    ASSERT_EQ(run.result, RECEIVE_DONE);
    EXPECT_EQ(run.content.find('\r'), std::string::npos);
}

// A generator thread as the run's: opens its end, sends the opening, two
// raises, the closing and the end marker.
static DWORD WINAPI short_generator(LPVOID) {
    HANDLE link = open_link_client();
    if (link == INVALID_HANDLE_VALUE) return 2;
    int raises = 2;
    opening_and_raises(link, &raises);
    DWORD result = send_command(link, END_MARKER) ? 0 : 1;
    CloseHandle(link);
    return result;
}

// Serves the short generator on pipe into a fresh dagoma0.g, as the run
// does, and closes the link; the thread is waited for on every path.
void WindowsLink::serve_short_generator(HANDLE pipe, HANDLE thread) {
    wait_for_client(pipe);
    ULONG client = 0;
    EXPECT_TRUE(GetNamedPipeClientProcessId(pipe, &client));
    EXPECT_EQ(client, GetCurrentProcessId());
    std::string dir = make_temp_dir();
    std::string path = dir + "\\" OUTPUT_FILE_NAME;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ProgressBar bar;
    reset_progress(&bar, NULL);
    ReceiveResult result = receive_loop(pipe, file, &bar);
    EXPECT_EQ(result, RECEIVE_DONE);
    if (result != RECEIVE_DONE) DisconnectNamedPipe(pipe); // ends the sender's wait
    EXPECT_EQ(WaitForSingleObject(thread, GUARD_MS), WAIT_OBJECT_0);
    DWORD thread_result = 99;
    GetExitCodeThread(thread, &thread_result);
    EXPECT_EQ(thread_result, 0u);
    CloseHandle(thread);
    forget_end(pipe);
    close_link_and_file(pipe, file);
    EXPECT_EQ(split_lines(read_file(path)).size(), 14u);
    DeleteFileA(path.c_str());
    RemoveDirectoryA(dir.c_str());
}

// Waits for one of the helper's events, or for its end.
static void wait_for_helper(HANDLE event, HANDLE helper) {
    HANDLE either[2] = {event, helper};
    EXPECT_NE(WaitForMultipleObjects(2, either, FALSE, GUARD_MS), WAIT_TIMEOUT) << "the helper is stuck";
}

// How another process's client of the name ends while this run serves its
// own generator (see foreign_client in test_main.cpp).
struct ForeignClient {
    const char *how;
    DWORD status;
};
static const ForeignClient foreign_clients[] = {
    // opens the instance of the system's pipe that this run's server end
    // holds, never gets a byte, and is cut off when that end closes
    {"system", 3},
    // the program's own open finds no end of another process
    {"program", 2},
};

// Another process that opened the pipe's name first never joins this
// run; this run's own generator is served.
TEST_F(WindowsLink, AClientOfAnotherProcessNeverJoinsThisRun) {
    set_params("10", "210", "200");
    for (const ForeignClient &foreign : foreign_clients) {
        SCOPED_TRACE(foreign.how);
        HANDLE pipe = server_end();
        ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
        std::string connected_name = unique_name("connected");
        HANDLE connected = CreateEventA(NULL, TRUE, FALSE, connected_name.c_str());
        HANDLE helper = start_helper_process(std::string("--foreign-client ") + foreign.how + " " + connected_name);
        if (helper) wait_for_helper(connected, helper);
        HANDLE thread = CreateThread(NULL, 0, short_generator, NULL, 0, NULL);
        serve_short_generator(pipe, thread);
        if (helper) {
            EXPECT_EQ(wait_for_process(helper), foreign.status);
        }
        CloseHandle(connected);
    }
}

// A server end of another process that is ready when this run's generator
// opens the name is passed over, and holds one of the name's two
// instances: this run makes one more, a third is refused, and the
// generator joins this run's own.
TEST_F(WindowsLink, AServerOfAnotherProcessIsPassedOver) {
    set_params("10", "210", "200");
    for (const char *how : {"system", "program"}) {
        SCOPED_TRACE(how);
        std::string ready_name = unique_name("ready");
        std::string finish_name = unique_name("finish");
        HANDLE ready = CreateEventA(NULL, TRUE, FALSE, ready_name.c_str());
        HANDLE finish = CreateEventA(NULL, TRUE, FALSE, finish_name.c_str());
        HANDLE helper = start_helper_process(std::string("--foreign-server ") + how + " " + ready_name + " " + finish_name);
        if (helper) wait_for_helper(ready, helper);
        // The other process's end is the only one while the generator
        // first looks for its own (it runs while this thread sleeps).
        HANDLE thread = CreateThread(NULL, 0, short_generator, NULL, 0, NULL);
        Sleep(100);
        HANDLE pipe = server_end();
        EXPECT_NE(pipe, INVALID_HANDLE_VALUE);
        EXPECT_EQ(server_end(), INVALID_HANDLE_VALUE);
        if (pipe != INVALID_HANDLE_VALUE) {
            serve_short_generator(pipe, thread);
        } else {
            WaitForSingleObject(thread, GUARD_MS); // it finds no end and gives up
            CloseHandle(thread);
        }
        SetEvent(finish);
        if (helper) {
            EXPECT_EQ(wait_for_process(helper), 0u); // no client joined it
        }
        CloseHandle(ready);
        CloseHandle(finish);
    }
}
