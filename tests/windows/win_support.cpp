// win_support.cpp -- helpers shared by the Windows tests.
#include "win_support.h"

#include "toolpath/toolpath.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdio.h>
#include <string.h>

// The process id keeps names apart across helper processes, and the counter keeps them apart
// across calls within one process, for example quombax-test-dir-1234-1.
std::string unique_name(const char *what) {
    static int counter;
    char name[128];
    snprintf(name, sizeof name, "quombax-test-%s-%lu-%d", what, (unsigned long)GetCurrentProcessId(), ++counter);
    return name;
}

std::string make_temp_dir() {
    char base[MAX_PATH];
    // The temporary path ends in a backslash, so the name is appended directly.
    DWORD length = GetTempPathA(sizeof base, base);
    EXPECT_GT(length, 0u);
    std::string dir = std::string(base, length) + unique_name("dir");
    // A failure is only recorded; the folder name is returned either way.
    EXPECT_TRUE(CreateDirectoryA(dir.c_str(), NULL)) << dir;
    return dir;
}

// The job is handed to the thread by address and read there while run_link waits.
struct LinkJob {
    LinkRoutine routine;
    void *context;
    int send_end_marker;
};

// The result becomes LinkRun.thread_result: 2 when the client end cannot be opened, 1 when the end
// marker's send fails, and 0 otherwise.
static DWORD WINAPI link_job_thread(LPVOID argument) {
    LinkJob *job = (LinkJob *)argument;
    HANDLE link = open_link_client();
    if (link == INVALID_HANDLE_VALUE) return 2;
    job->routine(link, job->context);
    DWORD result = 0;
    if (job->send_end_marker && !send_command(link, END_MARKER)) result = 1;
    CloseHandle(link);
    return result;
}

HANDLE open_system_pipe() {
    // The empty wide literal joined to LINK_PIPE_NAME makes the name wide, and share mode 0 asks
    // for exclusive access.
    return CreateFileW(L"" LINK_PIPE_NAME, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
}

LinkRun run_link(LinkRoutine routine, void *context, int send_end_marker) {
    // A run whose thread never starts reports a broken link and the exit code STILL_ACTIVE.
    LinkRun run = {RECEIVE_LINK_BROKEN, std::string(), STILL_ACTIVE, 0};
    std::string dir = make_temp_dir();
    std::string path = dir + "\\" OUTPUT_FILE_NAME;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE pipe = create_link_server();
    EXPECT_NE(pipe, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    LinkJob job = {routine, context, send_end_marker};
    HANDLE thread = NULL;
    // The generator thread starts only when both the file and the server end exist.
    if (file != INVALID_HANDLE_VALUE && pipe != INVALID_HANDLE_VALUE) {
        thread = CreateThread(NULL, 0, link_job_thread, &job, 0, NULL);
        EXPECT_NE(thread, (HANDLE)NULL);
    }
    if (thread) {
        // The receive loop runs only after the generator's client end has connected.
        wait_for_client(pipe);
        ProgressBar bar;
        reset_progress(&bar, NULL); // no console here: the screen calls fail and change nothing
        run.result = receive_loop(pipe, file, &bar);
    }
    if (run.result == RECEIVE_DONE) {
        // the generator reads the last reply and ends; then the link goes
        run.thread_ended = WaitForSingleObject(thread, GUARD_MS) == WAIT_OBJECT_0;
        EXPECT_TRUE(close_link_and_file(pipe, file));
    } else {
        // the server end goes away, which ends any wait of the sender
        if (pipe != INVALID_HANDLE_VALUE) {
            DisconnectNamedPipe(pipe);
            CloseHandle(pipe);
        }
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        if (thread) run.thread_ended = WaitForSingleObject(thread, GUARD_MS) == WAIT_OBJECT_0;
    }
    if (thread) {
        // If the wait timed out, the exit code read here is STILL_ACTIVE.
        GetExitCodeThread(thread, &run.thread_result);
        CloseHandle(thread);
    }
    // The file is read on every path, so a failed run shows whatever the loop had written.
    run.content = read_file(path);
    DeleteFileA(path.c_str());
    RemoveDirectoryA(dir.c_str());
    return run;
}

HANDLE start_helper_process(const std::string &arguments) {
    char program[MAX_PATH];
    GetModuleFileNameA(NULL, program, sizeof program);
    // The program path is quoted so that a path with spaces stays one argument.
    std::string command = std::string("\"") + program + "\" " + arguments;
    // CreateProcessA may write into the command line, so it gets a writable copy ending in a zero.
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    memset(&process, 0, sizeof process);
    BOOL started = CreateProcessA(program, line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process);
    EXPECT_TRUE(started) << command << " error " << GetLastError();
    if (!started) return NULL;
    // Only the process handle is needed, so the thread handle is closed at once.
    CloseHandle(process.hThread);
    return process.hProcess;
}

DWORD wait_for_process(HANDLE process) {
    // 0xDEAD stays the result if the exit code cannot be read, and it is also the code given to a
    // process that had to be terminated.
    DWORD status = 0xDEAD;
    if (WaitForSingleObject(process, GUARD_MS) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "helper process did not end";
        TerminateProcess(process, 0xDEAD);
        WaitForSingleObject(process, GUARD_MS);
    }
    GetExitCodeProcess(process, &status);
    CloseHandle(process);
    return status;
}
