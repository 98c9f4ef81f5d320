// Holds a file the way Windows holds a running program's own file: open, without delete or write
// sharing, so that nothing can be renamed over it until this process ends. With no argument it
// holds its own program file; with --load LIBRARY it loads that library as a running program loads
// a DLL of its package; copied as taskkill.exe it only marks that it was started; with --busy it
// only keeps a core busy. Prints "holding" once the file is held, then waits to be ended.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int main()
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    // Copied under a system tool's name, it stands for a package's file of that name: it only
    // leaves a mark beside itself that it was started.
    static wchar_t own[32768];
    GetModuleFileNameW(nullptr, own, sizeof own / sizeof own[0]);
    wchar_t *name = std::wcsrchr(own, L'\\');
    if (name && _wcsicmp(name + 1, L"taskkill.exe") == 0) {
        std::wcscpy(name + 1, L"decoy-started.txt");
        HANDLE mark = CreateFileW(own, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        CloseHandle(mark);
        return 0;
    }
    if (count > 1 && std::wcscmp(arguments[1], L"--busy") == 0) {
        for (volatile unsigned long spin = 0;; spin = spin + 1) {
        }
    }
    if (count > 2 && std::wcscmp(arguments[1], L"--load") == 0) {
        if (!LoadLibraryW(arguments[2])) {
            std::fprintf(stderr, "cannot load %ls: error %lu\n", arguments[2], GetLastError());
            return 2;
        }
        std::printf("holding\n");
        std::fflush(stdout);
        Sleep(120000);
        return 0;
    }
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
