// Stands in for schtasks.exe in the installer test, as Wine's own keeps no task's action or trigger:
// writes the command line it was started with to command.txt and copies the task definition it is
// given with /XML to task.xml, both in the folder VENDREL_TEST_SCHTASKS_RECORD names, then ends with
// the exit code VENDREL_TEST_SCHTASKS_EXIT gives (0 when it gives none).
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

std::wstring environment(const wchar_t *name)
{
    wchar_t value[32768];
    const DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return length && length < 32768 ? std::wstring(value, length) : std::wstring();
}

} // namespace

int wmain(int argc, wchar_t *argv[])
{
    const std::wstring folder = environment(L"VENDREL_TEST_SCHTASKS_RECORD");
    if (folder.empty())
        return 1;
    const std::wstring commandLine = GetCommandLineW();
    HANDLE command = CreateFileW((folder + L"\\command.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (command == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    WriteFile(command, commandLine.data(), static_cast<DWORD>(commandLine.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(command);
    for (int i = 1; i + 1 < argc; ++i) {
        if (_wcsicmp(argv[i], L"/XML") == 0)
            CopyFileW(argv[i + 1], (folder + L"\\task.xml").c_str(), FALSE);
    }
    return static_cast<int>(std::wcstol(environment(L"VENDREL_TEST_SCHTASKS_EXIT").c_str(), nullptr, 10));
}
