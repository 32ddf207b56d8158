// test_main.cpp -- the Windows test program's entry point. Started with
// one of the helper arguments below, it plays another process on the
// machine that takes the link's pipe name; otherwise it runs the tests.
// Each helper takes the name in one of two ways: "system", with the
// system's own named pipe calls (CreateFileW, CreateNamedPipeW), as any
// program may; "program", with the calls this program makes (CreateFileA,
// CreateNamedPipeA through create_link_server), as another run does.
#include "link/link.h"

#include <gtest/gtest.h>

#include <string.h>

#define HELPER_GUARD_MS 60000

static HANDLE open_event(const char *name) {
    return OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name);
}

// Another program's client of the name: it opens the pipe, says so, and
// waits for a byte. Ends 2 when it could open no end, 3 when its end was
// cut off without a byte, 4 when a byte came.
static int foreign_client(const char *how, const char *connected_name) {
    HANDLE connected = open_event(connected_name);
    HANDLE pipe = strcmp(how, "system") == 0
                      ? CreateFileW(L"" LINK_PIPE_NAME, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL)
                      : CreateFileA(LINK_PIPE_NAME, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (pipe == INVALID_HANDLE_VALUE) return 2;
    SetEvent(connected);
    char byte;
    DWORD got = 0;
    if (!ReadFile(pipe, &byte, 1, &got, NULL) || got == 0) return 3;
    return 4;
}

// Another program's server end of the same name: it holds one of the
// name's instances, ready for a client, until told to finish. Ends 0 when
// no client joined it, with the client's process id ("system") or 1
// ("program") when one did, and 5 when it could not make its end.
static int foreign_server(const char *how, const char *ready_name, const char *finish_name) {
    HANDLE ready = open_event(ready_name);
    HANDLE finish = open_event(finish_name);
    if (strcmp(how, "system") == 0) {
        HANDLE pipe = CreateNamedPipeW(L"" LINK_PIPE_NAME, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, LINK_INSTANCES,
                                       LINK_BUFFER_BYTES, LINK_BUFFER_BYTES, 0, NULL);
        if (pipe == INVALID_HANDLE_VALUE) return 5;
        OVERLAPPED connecting;
        memset(&connecting, 0, sizeof connecting);
        connecting.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
        BOOL joined = !ConnectNamedPipe(pipe, &connecting) && GetLastError() == ERROR_PIPE_CONNECTED;
        SetEvent(ready);
        WaitForSingleObject(finish, HELPER_GUARD_MS);
        if (!joined) joined = WaitForSingleObject(connecting.hEvent, 0) == WAIT_OBJECT_0;
        ULONG client = 0;
        if (joined) GetNamedPipeClientProcessId(pipe, &client);
        return (int)client;
    }
    HANDLE pipe = create_link_server();
    if (pipe == INVALID_HANDLE_VALUE) return 5;
    SetEvent(ready);
    WaitForSingleObject(finish, HELPER_GUARD_MS);
    // A client that joined makes the connection fail with ERROR_PIPE_CONNECTED.
    return !ConnectNamedPipe(pipe, NULL) && GetLastError() == ERROR_PIPE_CONNECTED ? 1 : 0;
}

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "--foreign-client") == 0) return foreign_client(argv[2], argv[3]);
    if (argc == 5 && strcmp(argv[1], "--foreign-server") == 0) return foreign_server(argv[2], argv[3], argv[4]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
