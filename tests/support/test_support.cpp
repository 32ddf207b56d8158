// test_support.cpp -- helpers shared by the test programs.
#include "test_support.h"

#include "link/link.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef _WIN32
#include <dirent.h>

// Every test program, and every program it starts, keeps its instance
// locks in a private folder of its own ($XDG_RUNTIME_DIR), removed at its
// end, so that the tests CTest runs at the same time never take each
// other's two instances. A death test's child keeps its parent's folder.
static char private_lock_folder[64];

// Registered with atexit only by the process that made the folder. It deletes each entry except
// "." and ".." first, because rmdir removes only an empty folder.
static void remove_private_lock_folder() {
    DIR *folder = opendir(private_lock_folder);
    if (folder) {
        while (struct dirent *entry = readdir(folder))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                unlinkat(dirfd(folder), entry->d_name, 0);
        closedir(folder);
    }
    rmdir(private_lock_folder);
}

// Returns 0 and registers no removal when XDG_RUNTIME_DIR already names a "/quombax-test-locks-"
// folder. That happens in a program started by a test program, or in a death test's child, so only
// the creator ever removes the folder. Otherwise it makes a fresh folder and overwrites the
// variable, so every program started afterwards inherits it.
static int take_private_lock_folder() {
    const char *current = getenv("XDG_RUNTIME_DIR");
    if (current && strstr(current, "/quombax-test-locks-")) return 0;
    snprintf(private_lock_folder, sizeof private_lock_folder, "/tmp/quombax-test-locks-XXXXXX");
    // If mkdtemp fails, the environment is left as it was and the locks go wherever
    // XDG_RUNTIME_DIR already points.
    if (!mkdtemp(private_lock_folder)) return 0;
    setenv("XDG_RUNTIME_DIR", private_lock_folder, 1);
    atexit(remove_private_lock_folder);
    return 1;
}

// Initializing a namespace-scope static runs the setup during static initialization, before main,
// and so before any test starts a program.
static int private_locks_taken = take_private_lock_folder();
#endif

// mkdtemp fills in the XXXXXX of the local array, and the std::string copy is made before that
// array goes away. A failure aborts the whole test program.
std::string make_temp_dir() {
    char pattern[] = "/tmp/quombax-test-XXXXXX";
    char *dir = mkdtemp(pattern);
    if (!dir) abort();
    return dir;
}

// The input is first written to dir/.input and fed to the binary by shell redirection, so the
// program reads a regular file that ends where input ends. Output is read to end of file before
// pclose. A signal death maps below -1000: SIGKILL (9) gives -1009.
ProgramRun run_program(const std::string &dir, const std::string &input, const std::string &shell_prefix) {
    std::string input_path = dir + "/.input";
    std::ofstream(input_path, std::ios::binary) << input;
    // shell_prefix sits between the cd and the binary, so a "ulimit -f 100;" applies to the shell
    // that runs the binary.
    std::string command = "cd '" + dir + "' && " + shell_prefix + " '" QUOMBAX_BINARY "' < '" + input_path + "'";
    FILE *pipe = popen(command.c_str(), "r");
    ProgramRun run;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, n);
    int status = pclose(pipe);
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    else run.status = -1000 - WTERMSIG(status);
    unlink(input_path.c_str());
    return run;
}

// Only the TestThread's address reaches the new thread, so the TestThread must outlive it until
// join_thread.
static DWORD WINAPI run_body(LPVOID argument) {
    ((TestThread *)argument)->body();
    return 0;
}

void start_thread(TestThread *thread, std::function<void()> body) {
    // The body is moved in before CreateThread, so the new thread never sees an empty function.
    thread->body = std::move(body);
    thread->handle = CreateThread(NULL, 0, run_body, thread, 0, NULL);
    ASSERT_NE(thread->handle, (HANDLE)NULL);
}

void join_thread(TestThread *thread) {
    ASSERT_EQ(WaitForSingleObject(thread->handle, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread->handle);
    // Clearing the handle after CloseHandle leaves no closed handle behind in the struct.
    thread->handle = NULL;
}

// Lives on stream_through_link's stack; that function waits for the thread before returning, so
// the job outlives every read of it.
struct StreamJob {
    LinkRoutine routine;
    void *context;
};

// The client side of the link. After the routine it sends END_MARKER, which is what lets the
// receive loop on the main thread end with RECEIVE_DONE. It returns (DWORD)-1 without running the
// routine if the link cannot be opened.
static DWORD WINAPI stream_thread(LPVOID argument) {
    StreamJob *job = (StreamJob *)argument;
    HANDLE link = open_link_client();
    if (link == INVALID_HANDLE_VALUE) return (DWORD)-1;
    job->routine(link, job->context);
    send_command(link, END_MARKER);
    CloseHandle(link);
    return 0;
}

// The order matters. The output file and the server end exist before the thread starts, and
// wait_for_client blocks until the thread's open_link_client connects. Only then does the receive
// loop run, drawing its progress bar on standard output. The thread gets up to 10,000 ms to end,
// and the link and file are closed before the file is read back and removed.
std::string stream_through_link(LinkRoutine routine, void *context) {
    std::string dir = make_temp_dir();
    std::string path = dir + "/" OUTPUT_FILE_NAME;
    // Share mode 0 and CREATE_ALWAYS: a file left from earlier is truncated.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE pipe = create_link_server();
    EXPECT_NE(pipe, INVALID_HANDLE_VALUE);
    StreamJob job = {routine, context};
    HANDLE thread = CreateThread(NULL, 0, stream_thread, &job, 0, NULL);
    EXPECT_NE(thread, (HANDLE)NULL);
    wait_for_client(pipe);
    ProgressBar bar;
    reset_progress(&bar, GetStdHandle(STD_OUTPUT_HANDLE));
    EXPECT_EQ(receive_loop(pipe, file, &bar), RECEIVE_DONE);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_TRUE(close_link_and_file(pipe, file));
    std::string content = read_file(path);
    unlink(path.c_str());
    rmdir(dir.c_str());
    return content;
}
