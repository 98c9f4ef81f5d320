// The uninstaller of the Windows package: uninstall.exe in the program's folder. It removes what the
// installer put there, and with /PURGE (or the person's yes) what the program made there too — the
// files the local database records and the program's own data — but never anything else: a user's
// own files in that folder stay, and so does the folder then.
//
// It is a program of its own, not an NSIS uninstaller, because an NSIS uninstaller started from its
// folder copies itself away, starts the copy and returns 0 at once, so a script could never learn
// that it failed. This one does the work itself and returns its outcome:
//   0 removed (the folder stays only when something not ours is in it)
//   1 the person cancelled
//   2 the program is still running: nothing was removed
//   3 not everything could be removed (the lines say what)
// Its own file cannot go while it runs; a copy in the temporary folder removes it, and the folder
// if that is then empty, once this process has ended.
//
//   uninstall.exe [/S] [/PURGE]
#include <windows.h>
// After windows.h, which they need.
#include <lmcons.h>
#include <shellapi.h>
#include <shlobj.h>
#include <taskschd.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

const wchar_t *const product = L"Nimbra Package Manager";
const wchar_t *const uninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\vendrel";
const wchar_t *const settingsKey = L"Software\\Nimbra\\vendrel";
// The installer's daily check; each user's carries their name (vendrel.nsi names it alike).
const wchar_t *const scheduledTask = L"Nimbra Package Manager check";

bool chinese() { return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE; }

std::wstring text(const wchar_t *english, const wchar_t *simplifiedChinese)
{
    return chinese() ? simplifiedChinese : english;
}

std::wstring folderOf(const std::wstring &path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring ownPath()
{
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::wstring(buffer.data(), length);
}

std::wstring scheduledTaskName()
{
    wchar_t user[UNLEN + 1];
    DWORD size = UNLEN + 1;
    if (!GetUserNameW(user, &size) || size <= 1)
        return scheduledTask;
    return std::wstring(scheduledTask) + L" (" + std::wstring(user, size - 1) + L")";
}

// Removes the daily check, through the Task Scheduler itself: it tells a task that is not there
// (the installer was not asked for one) from one that could not be removed. S_OK when it is gone,
// else what failed.
HRESULT removeScheduledTask(const std::wstring &name)
{
    ITaskService *service = nullptr;
    HRESULT result = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                      reinterpret_cast<void **>(&service));
    if (FAILED(result))
        return result;
    VARIANT none;
    VariantInit(&none);
    ITaskFolder *root = nullptr;
    BSTR rootPath = SysAllocString(L"\\");
    BSTR task = SysAllocString(name.c_str());
    result = service->Connect(none, none, none, none);
    if (SUCCEEDED(result))
        result = service->GetFolder(rootPath, &root);
    if (SUCCEEDED(result)) {
        result = root->DeleteTask(task, 0);
        if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || result == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
            result = S_OK;
        root->Release();
    }
    SysFreeString(task);
    SysFreeString(rootPath);
    service->Release();
    return result;
}

// Lines for whoever runs it from a script (its standard error, when there is one).
void say(const std::wstring &line)
{
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (!error || error == INVALID_HANDLE_VALUE)
        return;
    const std::wstring whole = line + L"\r\n";
    DWORD mode = 0, written = 0;
    if (GetConsoleMode(error, &mode)) {
        WriteConsoleW(error, whole.c_str(), static_cast<DWORD>(whole.size()), &written, nullptr);
        return;
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, whole.c_str(), static_cast<int>(whole.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, whole.c_str(), static_cast<int>(whole.size()), bytes.data(), size, nullptr, nullptr);
    WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Whether a file can be opened for writing without sharing: a running program's own file cannot.
bool replaceable(const std::wstring &file)
{
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    CloseHandle(handle);
    return true;
}

// Runs a program to its end without a window; its exit code, or -1 when it could not be started.
int runHidden(const std::wstring &program, const std::wstring &arguments)
{
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process))
        return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

std::wstring startMenuEntry()
{
    PWSTR programs = nullptr;
    std::wstring entry;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Programs, 0, nullptr, &programs)))
        entry = std::wstring(programs) + L"\\" + product + L".lnk";
    CoTaskMemFree(programs);
    return entry;
}

bool removeFile(const std::wstring &path, bool &allRemoved)
{
    if (DeleteFileW(path.c_str()))
        return true;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return true;
    say(text(L"not removed: ", L"未能删除：") + path);
    allRemoved = false;
    return false;
}

// The copy in the temporary folder: waits for the uninstaller to end, then removes its file and the
// folder if nothing else is left in it.
int cleanUp(DWORD uninstaller, const std::wstring &folder)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, uninstaller);
    if (process) {
        WaitForSingleObject(process, 60000);
        CloseHandle(process);
    }
    const std::wstring self = folder + L"\\uninstall.exe";
    for (int attempt = 0; attempt < 50 && !DeleteFileW(self.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND; ++attempt)
        Sleep(100);
    RemoveDirectoryW(folder.c_str());
    // This copy goes when the system next starts, where the system lets it.
    MoveFileExW(ownPath().c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return 0;
}

void startCleanUp(const std::wstring &folder)
{
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (!length || length > MAX_PATH)
        return;
    const std::wstring copy = std::wstring(temp, length) + L"vendrel-uninstall-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    if (!CopyFileW(ownPath().c_str(), copy.c_str(), FALSE))
        return;
    std::wstring commandLine =
        L"\"" + copy + L"\" /CLEANUP=" + std::to_wstring(GetCurrentProcessId()) + L" \"/FOLDER=" + folder + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(copy.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | DETACHED_PROCESS,
                       nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

} // namespace

int wmain(int argc, wchar_t *argv[])
{
    // Nothing a package put in this folder is ever loaded as a library.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bool silent = false, purge = false;
    DWORD cleanupOf = 0;
    std::wstring cleanupFolder;
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = argv[i];
        if (_wcsicmp(argument.c_str(), L"/S") == 0)
            silent = true;
        else if (_wcsicmp(argument.c_str(), L"/PURGE") == 0)
            purge = true;
        else if (_wcsnicmp(argument.c_str(), L"/CLEANUP=", 9) == 0)
            cleanupOf = static_cast<DWORD>(std::wcstoul(argument.c_str() + 9, nullptr, 10));
        else if (_wcsnicmp(argument.c_str(), L"/FOLDER=", 8) == 0)
            cleanupFolder = argument.substr(8);
    }
    if (cleanupOf)
        return cleanUp(cleanupOf, cleanupFolder);

    const std::wstring folder = folderOf(ownPath());
    const std::wstring program = folder + L"\\vendrel.exe";
    const std::wstring console = folder + L"\\vendrel.com";

    if (!silent) {
        const std::wstring question = text((std::wstring(L"Remove ") + product + L" from\n" + folder + L" ?").c_str(),
                                           (std::wstring(L"要删除位于\n") + folder + L"\n的 " + product + L" 吗？").c_str());
        if (MessageBoxW(nullptr, question.c_str(), product, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
            return 1;
        const int packages = MessageBoxW(
            nullptr,
            text(L"Also remove the installed packages and settings (config.ini, the token, the local database)?\n"
                 L"Files of your own in the folder are kept either way.",
                 L"同时删除已安装的软件包和设置（config.ini、令牌、本地数据库）吗？\n文件夹中您自己的文件无论如何都会保留。")
                .c_str(),
            product, MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2);
        if (packages == IDCANCEL)
            return 1;
        purge = purge || packages == IDYES;
    }

    // The self-update starts the installer and ends; the same may happen just before an uninstall.
    // A program that stays running keeps everything as it is.
    for (int waited = 0; !(replaceable(program) && replaceable(console)); ++waited) {
        if (waited < 100) {
            Sleep(100);
            continue;
        }
        if (silent
            || MessageBoxW(nullptr,
                           text((std::wstring(product) + L" is still running. Close it and press Retry.").c_str(),
                                (std::wstring(product) + L" 仍在运行。请关闭它后按“重试”。").c_str())
                               .c_str(),
                           product, MB_RETRYCANCEL | MB_ICONEXCLAMATION) != IDRETRY) {
            say(text(L"not uninstalled: the program is still running: ", L"未卸载：程序仍在运行：") + program);
            return 2;
        }
        waited = 0;
    }

    bool allRemoved = true;
    if (purge) {
        // The program knows what it installed and where its data is, and removes only that.
        const int purged = runHidden(console, L"--purge --yes -b \"" + folder + L"\"");
        if (purged != 0) {
            say(text(L"not everything the program installed could be removed (vendrel --purge ended with ",
                     L"未能删除程序安装的全部内容（vendrel --purge 结束代码 ")
                + std::to_wstring(purged) + L")");
            allRemoved = false;
        }
        removeFile(folder + L"\\config.ini", allRemoved);
    }

    // The daily check, when the installer set one up; it would otherwise run a program that is gone.
    const std::wstring task = scheduledTaskName();
    const HRESULT taskRemoved = removeScheduledTask(task);
    if (FAILED(taskRemoved)) {
        wchar_t code[16];
        std::swprintf(code, 16, L"0x%08lx", static_cast<unsigned long>(taskRemoved));
        say(text(L"not removed: the scheduled task ", L"未能删除计划任务 ") + task + L" (" + code + L")");
        allRemoved = false;
    }

    for (const wchar_t *name : {L"vendrel.exe", L"vendrel.com", L"README.txt", L"THIRD-PARTY-NOTICES.txt"})
        removeFile(folder + L"\\" + name, allRemoved);
    const std::wstring entry = startMenuEntry();
    if (!entry.empty())
        removeFile(entry, allRemoved);
    RegDeleteTreeW(HKEY_CURRENT_USER, uninstallKey);
    RegDeleteTreeW(HKEY_CURRENT_USER, settingsKey);

    startCleanUp(folder);
    if (!silent && !allRemoved)
        MessageBoxW(nullptr,
                    text(L"Some files could not be removed.", L"部分文件未能删除。").c_str(), product, MB_OK | MB_ICONWARNING);
    return allRemoved ? 0 : 3;
}
