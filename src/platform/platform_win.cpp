#include "platform/platform.h"

#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <io.h>
#include <windows.h>
// After windows.h, which they need.
#include <restartmanager.h>
#include <shellapi.h>
#include <softpub.h>
#include <tlhelp32.h>
#include <wincrypt.h>
#include <wintrust.h>

namespace {

std::wstring nativePath(const QString &path) { return QDir::toNativeSeparators(path).toStdWString(); }
std::wstring longPath(const QString &path) { return longPathSpelling(path).toStdWString(); }

QString folderPath(UINT (WINAPI *query)(LPWSTR, UINT))
{
    wchar_t folder[MAX_PATH + 1];
    const UINT length = query(folder, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        return QStringLiteral("C:\\Windows");
    return QString::fromWCharArray(folder, static_cast<int>(length));
}

// A system library, loaded from the system folder by its full path and nowhere else; null when it
// cannot be.
HMODULE systemLibrary(const wchar_t *name)
{
    const std::wstring path = (folderPath(GetSystemDirectoryW) + QLatin1Char('\\')).toStdWString() + name;
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// A path the way Windows compares file names: full, native, without regard to case.
QString comparable(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return QDir::toNativeSeparators(canonical.isEmpty() ? info.absoluteFilePath() : canonical).toLower();
}

QString imageOf(DWORD pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return QString();
    std::vector<wchar_t> image(32768);
    DWORD length = static_cast<DWORD>(image.size());
    QString path;
    if (QueryFullProcessImageNameW(process, 0, image.data(), &length))
        path = QString::fromWCharArray(image.data(), static_cast<int>(length));
    CloseHandle(process);
    return path;
}

// The processes the Restart Manager says hold `path`. It sees every kind of holder (a data file
// open in an editor too), where the system offers it.
QSet<DWORD> restartManagerHolders(const QString &path)
{
    using Start = DWORD(WINAPI *)(DWORD *, DWORD, WCHAR[]);
    using Register = DWORD(WINAPI *)(DWORD, UINT, LPCWSTR[], UINT, RM_UNIQUE_PROCESS[], UINT, LPCWSTR[]);
    using List = DWORD(WINAPI *)(DWORD, UINT *, UINT *, RM_PROCESS_INFO[], LPDWORD);
    using End = DWORD(WINAPI *)(DWORD);
    QSet<DWORD> ids;
    // Loaded when needed, from the system folder: linked by name it would be looked up beside the
    // program first.
    static HMODULE library = systemLibrary(L"rstrtmgr.dll");
    if (!library)
        return ids;
    const auto start = reinterpret_cast<Start>(reinterpret_cast<void *>(GetProcAddress(library, "RmStartSession")));
    const auto registerFiles = reinterpret_cast<Register>(reinterpret_cast<void *>(GetProcAddress(library, "RmRegisterResources")));
    const auto list = reinterpret_cast<List>(reinterpret_cast<void *>(GetProcAddress(library, "RmGetList")));
    const auto end = reinterpret_cast<End>(reinterpret_cast<void *>(GetProcAddress(library, "RmEndSession")));
    if (!start || !registerFiles || !list || !end)
        return ids;
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (start(&session, 0, key) != ERROR_SUCCESS)
        return ids;
    const std::wstring file = nativePath(path);
    LPCWSTR files[] = {file.c_str()};
    if (registerFiles(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
        std::vector<RM_PROCESS_INFO> found(16);
        for (int attempt = 0; attempt < 3; ++attempt) {
            UINT needed = 0, count = static_cast<UINT>(found.size());
            DWORD reasons = 0;
            const DWORD result = list(session, &needed, &count, found.data(), &reasons);
            if (result == ERROR_MORE_DATA) {
                found.resize(needed + 4);
                continue;
            }
            if (result == ERROR_SUCCESS) {
                for (UINT i = 0; i < count; ++i)
                    ids.insert(found[i].Process.dwProcessId);
            }
            break;
        }
    }
    end(session);
    return ids;
}

// The processes that run `path` or have it loaded as a module: what the Restart Manager does not
// answer (older systems, Wine) is found this way, for programs and libraries.
QSet<DWORD> moduleHolders(const QString &wanted)
{
    QSet<DWORD> ids;
    HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (processes == INVALID_HANDLE_VALUE)
        return ids;
    const QString fileName = QFileInfo(wanted).fileName().toLower();
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(processes, &entry); more; more = Process32NextW(processes, &entry)) {
        const DWORD pid = entry.th32ProcessID;
        if (pid == 0)
            continue;
        HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, pid);
        if (modules == INVALID_HANDLE_VALUE) {
            // A process whose modules cannot be listed may still run the file itself.
            const QString image = imageOf(pid);
            if (!image.isEmpty() && comparable(image) == comparable(wanted))
                ids.insert(pid);
            continue;
        }
        MODULEENTRY32W module;
        module.dwSize = sizeof module;
        for (BOOL next = Module32FirstW(modules, &module); next; next = Module32NextW(modules, &module)) {
            // The name first: most modules are told apart without touching the file system.
            if (QString::fromWCharArray(module.szModule).toLower() != fileName)
                continue;
            if (comparable(QString::fromWCharArray(module.szExePath)) == comparable(wanted)) {
                ids.insert(pid);
                break;
            }
        }
        CloseHandle(modules);
    }
    CloseHandle(processes);
    return ids;
}

class WindowsPlatform : public Platform
{
public:
    Replacement replaceFile(const QString &from, const QString &to) override
    {
        const std::wstring source = longPath(from), target = longPath(to);
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return Replacement::Done;
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(target.c_str());
        const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
        if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return Replacement::FolderInTheWay;
        if (exists && (attributes & FILE_ATTRIBUTE_READONLY))
            return Replacement::ReadOnly;
        // A running program holds its file open: replacing it is refused as a sharing violation
        // or as access denied.
        if (exists && (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED))
            return Replacement::Busy;
        if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL)
            return Replacement::NoSpace;
        if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT)
            return Replacement::NotWritable;
        return Replacement::Failed;
    }

    QList<HoldingProgram> programsHolding(const QString &destination) override
    {
        QSet<DWORD> ids = restartManagerHolders(destination);
        ids.unite(moduleHolders(destination));
        ids.remove(GetCurrentProcessId());
        QList<HoldingProgram> holders;
        for (DWORD id : qAsConst(ids)) {
            const QString image = imageOf(id);
            holders.append({id, image.isEmpty() ? QString() : QFileInfo(image).fileName()});
        }
        std::sort(holders.begin(), holders.end(), [](const HoldingProgram &a, const HoldingProgram &b) { return a.id < b.id; });
        return holders;
    }

    void endPrograms(const QString &destination, const QList<qint64> &ids) override
    {
        // Only those still holding the file now: an id that has meanwhile gone to another program
        // is not that program's end.
        QSet<qint64> holding;
        for (const HoldingProgram &program : programsHolding(destination))
            holding.insert(program.id);
        QStringList arguments;
        for (qint64 id : ids) {
            if (holding.contains(id))
                arguments << QStringLiteral("/pid") << QString::number(id);
        }
        if (arguments.isEmpty())
            return;
        arguments << QStringLiteral("/f");
        QProcess tool;
        tool.start(systemToolPath(SystemFolder::System, QStringLiteral("taskkill.exe")), arguments);
        tool.waitForStarted(30000);
        tool.waitForFinished(30000);
        QThread::msleep(100);
    }

    bool showInFileManager(const QString &path) override
    {
        const FileManagerCommand command = fileManagerCommand(path);
        return QProcess::startDetached(command.program, command.arguments);
    }

    bool startDetached(const QString &program) override { return QProcess::startDetached(program, {}); }

    bool openWithDefaultHandler(const QString &path) override
    {
        // The shell's own handler, without QDesktopServices (Qt Gui): unattended runs have no platform plugin.
        const std::wstring file = nativePath(path);
        const std::wstring folder = nativePath(QFileInfo(path).absolutePath());
        const auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, folder.c_str(), SW_SHOWNORMAL));
        return result > 32;
    }

    QString signerOf(const QString &path) override
    {
        const std::wstring file = longPath(path);
        if (!trusted(file))
            return QString();
        return publisher(file);
    }

private:
    // Whether the file carries a signature that covers it as it is and chains to a root the system
    // trusts, asking nobody and fetching nothing.
    static bool trusted(const std::wstring &file)
    {
        using Verify = LONG(WINAPI *)(HWND, GUID *, LPVOID);
        static HMODULE library = systemLibrary(L"wintrust.dll");
        const auto verify = library ? reinterpret_cast<Verify>(reinterpret_cast<void *>(GetProcAddress(library, "WinVerifyTrust")))
                                    : nullptr;
        if (!verify)
            return false;
        WINTRUST_FILE_INFO fileInfo = {};
        fileInfo.cbStruct = sizeof fileInfo;
        fileInfo.pcwszFilePath = file.c_str();
        WINTRUST_DATA data = {};
        data.cbStruct = sizeof data;
        data.dwUIChoice = WTD_UI_NONE;
        data.fdwRevocationChecks = WTD_REVOKE_NONE;
        data.dwUnionChoice = WTD_CHOICE_FILE;
        data.pFile = &fileInfo;
        data.dwStateAction = WTD_STATEACTION_VERIFY;
        data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        const LONG status = verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
        return status == ERROR_SUCCESS;
    }

    // The subject of the certificate that signed the file, as Windows shows a publisher.
    static QString publisher(const std::wstring &file)
    {
        HCERTSTORE store = nullptr;
        HCRYPTMSG message = nullptr;
        DWORD encoding = 0, contentType = 0, formatType = 0;
        if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, file.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                              CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &contentType, &formatType, &store, &message,
                              nullptr))
            return QString();
        QString name;
        DWORD size = 0;
        if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) && size > 0) {
            std::vector<BYTE> buffer(size);
            if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) {
                const auto *signer = reinterpret_cast<const CMSG_SIGNER_INFO *>(buffer.data());
                CERT_INFO wanted = {};
                wanted.Issuer = signer->Issuer;
                wanted.SerialNumber = signer->SerialNumber;
                PCCERT_CONTEXT certificate = CertFindCertificateInStore(
                    store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
                if (certificate) {
                    const DWORD length = CertNameToStrW(X509_ASN_ENCODING, &certificate->pCertInfo->Subject,
                                                        CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, nullptr, 0);
                    if (length > 1) {
                        std::vector<wchar_t> text(length);
                        CertNameToStrW(X509_ASN_ENCODING, &certificate->pCertInfo->Subject,
                                       CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, text.data(), length);
                        name = QString::fromWCharArray(text.data());
                    }
                    CertFreeCertificateContext(certificate);
                }
            }
        }
        CryptMsgClose(message);
        CertCloseStore(store, 0);
        return name;
    }
};

} // namespace

std::unique_ptr<Platform> makeNativePlatform() { return std::make_unique<WindowsPlatform>(); }

QString systemToolPath(SystemFolder folder, const QString &fileName)
{
    const QString root = folder == SystemFolder::System ? folderPath(GetSystemDirectoryW) : folderPath(GetWindowsDirectoryW);
    return root + QLatin1Char('\\') + fileName;
}

QStringList commandLineArguments(int argc, char *argv[])
{
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    QStringList arguments;
    if (wide) {
        for (int i = 0; i < count; ++i)
            arguments << QString::fromWCharArray(wide[i]);
        LocalFree(wide);
        return arguments;
    }
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

QString executableFolder()
{
    std::vector<wchar_t> path(32768);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    return QFileInfo(QDir::fromNativeSeparators(QString::fromWCharArray(path.data(), static_cast<int>(length)))).absolutePath();
}

void prepareProcess()
{
    // Every library loaded from now on comes from the system folder (or by its full path); the
    // current folder is not searched either.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetDllDirectoryW(L"");
    // OpenSSL reads no configuration file, whoever asks: Qt's TLS start-up asks OpenSSL to load one
    // (the file OPENSSL_CONF names, or openssl.cnf in its compiled-in folder), and a configuration
    // can turn off every algorithm. Once refused here, later requests to load it do nothing.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    // Requests go through the proxy Windows is set up with (the browsers' settings, a configuration
    // script included), whatever Qt was built to assume.
    QNetworkProxyFactory::setUseSystemConfiguration(true);

    // The window program has no console. Started from one (a person typing its name), its help,
    // version and unattended lines go there; started from Explorer or a scheduled task, there is
    // none and nothing changes. Output already redirected to a file or pipe stays there.
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if ((error == nullptr || error == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::FILE *ignored = nullptr;
        if (!GetStdHandle(STD_OUTPUT_HANDLE) || GetStdHandle(STD_OUTPUT_HANDLE) == INVALID_HANDLE_VALUE)
            ignored = std::freopen("CONOUT$", "w", stdout);
        ignored = std::freopen("CONOUT$", "w", stderr);
        (void)ignored;
    }
}

void PlatformFiles::startWriteBack(QFileDevice *, qint64, qint64) {}

QVector<bool> PlatformFiles::flushAllToDisk(const QVector<QFileDevice *> &files)
{
    // Through each file's own handle: a file opened by name would be the wrong one for a QSaveFile,
    // whose name is that of the file it will replace.
    QVector<bool> onDisk;
    for (QFileDevice *file : files) {
        bool flushed = file->flush();
        if (flushed) {
            const int descriptor = file->handle();
            const auto handle = descriptor < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
            flushed = handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
        }
        onDisk << flushed;
    }
    return onDisk;
}

qint64 PlatformFiles::freeSpace(const QString &folder)
{
    ULARGE_INTEGER available;
    // A folder, with the separator the long spelling needs at its end.
    std::wstring path = longPath(folder);
    if (!path.empty() && path.back() != L'\\')
        path += L'\\';
    if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr))
        return -1;
    return static_cast<qint64>(available.QuadPart);
}

void keepDiagnosticsOnStandardError()
{
    const DWORD kind = GetFileType(GetStdHandle(STD_ERROR_HANDLE));
    if ((kind == FILE_TYPE_DISK || kind == FILE_TYPE_PIPE || kind == FILE_TYPE_CHAR)
        && !qEnvironmentVariableIsSet("QT_FORCE_STDERR_LOGGING"))
        qputenv("QT_FORCE_STDERR_LOGGING", "1");
}

namespace {
void writeLine(const QString &line, DWORD which, std::FILE *stream)
{
    std::fflush(stream);
    HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && handle && GetConsoleMode(handle, &mode)) {
        const std::wstring text = (line + QLatin1Char('\n')).toStdWString();
        DWORD written = 0;
        WriteConsoleW(handle, text.c_str(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}
} // namespace

void writeErrorLine(const QString &line) { writeLine(line, STD_ERROR_HANDLE, stderr); }

void writeOutputLine(const QString &line) { writeLine(line, STD_OUTPUT_HANDLE, stdout); }

bool PlatformFiles::processExists(qint64 pid)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

PlatformFiles::FileLock PlatformFiles::lockFile(const QString &path, qintptr *handle)
{
    const std::wstring name = nativePath(path);
    // A link (any reparse point) is removed so that a file of the program's own takes its place;
    // a folder is left alone.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(name.c_str())
                                                                          : DeleteFileW(name.c_str());
            if (!removed)
                return FileLock::NotAFile;
        } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            return FileLock::NotAFile;
        }
    }
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION ? FileLock::Busy : FileLock::Failed;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return FileLock::NotAFile;
    }
    OVERLAPPED at = {};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? FileLock::Busy : FileLock::Failed;
    }
    *handle = reinterpret_cast<qintptr>(file);
    return FileLock::Taken;
}

void PlatformFiles::unlockFile(qintptr handle)
{
    if (handle != -1 && handle != 0)
        CloseHandle(reinterpret_cast<HANDLE>(handle));
}
