// Holds a file the way Windows holds a running program's own file: open, without delete or write
// sharing, so that nothing can be renamed over it until this process ends. With no argument it
// holds its own program file. Prints "holding" once the file is held, then waits to be ended.
#include <windows.h>

#include <cstdio>

int main()
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    static wchar_t self[32768];
    const wchar_t *path = self;
    if (count > 1)
        path = arguments[1];
    else
        GetModuleFileNameW(nullptr, self, sizeof self / sizeof self[0]);
    HANDLE held = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot hold %ls: error %lu\n", path, GetLastError());
        return 2;
    }
    std::printf("holding\n");
    std::fflush(stdout);
    Sleep(120000);
    CloseHandle(held);
    return 0;
}
