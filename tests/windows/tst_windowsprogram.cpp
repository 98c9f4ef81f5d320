// vendrel.exe and vendrel.com as Windows sees them: what kind of program each is, what Explorer
// shows of them, what they declare to the system, and where they would look for code that is not
// their own.
#include "platform/platform.h"
#include "support/fakerepository.h"
#include "support/httptestserver.h"
#include "support/tempbasedir.h"
#include "support/testcertificates.h"
#include "support/testproxy.h"
#include "support/unattendedrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <openssl/crypto.h>

#include <memory>

#include <windows.h>

namespace {

const QString buildDir = qEnvironmentVariable("VENDREL_BUILD_DIR");

QString program(const QString &name) { return buildDir + QLatin1Char('/') + name; }

// The fields of a PE image's headers the tests look at.
struct Image {
    bool valid = false;
    quint16 subsystem = 0;
    quint32 loadConfigRva = 0;
    quint16 dependentLoadFlags = 0;
    QStringList imports;
};

quint32 offsetOf(const QByteArray &data, quint32 sections, int count, quint32 rva)
{
    for (int i = 0; i < count; ++i) {
        const char *entry = data.constData() + sections + 40 * i;
        const quint32 virtualSize = qFromLittleEndian<quint32>(entry + 8);
        const quint32 virtualAddress = qFromLittleEndian<quint32>(entry + 12);
        const quint32 rawPointer = qFromLittleEndian<quint32>(entry + 20);
        if (rva >= virtualAddress && rva < virtualAddress + virtualSize)
            return rawPointer + rva - virtualAddress;
    }
    return 0;
}

Image readImage(const QString &path)
{
    Image image;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return image;
    const QByteArray data = file.readAll();
    const quint32 pe = qFromLittleEndian<quint32>(data.constData() + 0x3C);
    if (data.mid(pe, 4) != QByteArray("PE\0\0", 4))
        return image;
    const int sectionCount = qFromLittleEndian<quint16>(data.constData() + pe + 6);
    const quint16 optionalSize = qFromLittleEndian<quint16>(data.constData() + pe + 20);
    const quint32 optional = pe + 24;
    const quint32 sections = optional + optionalSize;
    image.subsystem = qFromLittleEndian<quint16>(data.constData() + optional + 68);
    const quint32 directories = optional + 112;
    const quint32 importRva = qFromLittleEndian<quint32>(data.constData() + directories + 8 * 1);
    image.loadConfigRva = qFromLittleEndian<quint32>(data.constData() + directories + 8 * 10);
    if (image.loadConfigRva) {
        const quint32 at = offsetOf(data, sections, sectionCount, image.loadConfigRva);
        // DependentLoadFlags: offset 78 of the 64-bit load configuration.
        if (at)
            image.dependentLoadFlags = qFromLittleEndian<quint16>(data.constData() + at + 78);
    }
    for (quint32 at = offsetOf(data, sections, sectionCount, importRva); at; at += 20) {
        const quint32 nameRva = qFromLittleEndian<quint32>(data.constData() + at + 12);
        if (!nameRva)
            break;
        image.imports << QString::fromLatin1(data.constData() + offsetOf(data, sections, sectionCount, nameRva)).toLower();
    }
    image.valid = true;
    return image;
}

QString versionString(const QString &path, const QString &name)
{
    const std::wstring file = QDir::toNativeSeparators(path).toStdWString();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (!size)
        return QString();
    QByteArray block(static_cast<int>(size), '\0');
    if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data()))
        return QString();
    const std::wstring key = (QStringLiteral("\\StringFileInfo\\040904B0\\") + name).toStdWString();
    wchar_t *value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void **>(&value), &length) || !value)
        return QString();
    return QString::fromWCharArray(value);
}

// The image's resource of `type` and `id`, as its bytes; empty when it has none.
QByteArray resource(const QString &path, LPCWSTR type, LPCWSTR id)
{
    const std::wstring file = QDir::toNativeSeparators(path).toStdWString();
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        return QByteArray();
    QByteArray bytes;
    if (HRSRC found = FindResourceW(module, id, type)) {
        if (HGLOBAL loaded = LoadResource(module, found))
            bytes = QByteArray(static_cast<const char *>(LockResource(loaded)), static_cast<int>(SizeofResource(module, found)));
    }
    FreeLibrary(module);
    return bytes;
}

// The proxy of the person's Internet settings, as the Settings app keeps it, for as long as this
// object lives; an empty server sets none.
class WindowsProxySetting
{
public:
    explicit WindowsProxySetting(const QString &server)
    {
        // The connection settings record: version, counter, flags (direct, and a proxy when one
        // is named), then the proxy, the bypass list and a configuration script, each with its length.
        const QByteArray named = server.toLatin1();
        QByteArray record;
        const auto put = [&record](quint32 value) {
            char bytes[4];
            qToLittleEndian(value, bytes);
            record.append(bytes, 4);
        };
        put(0x46);
        put(1);
        put(named.isEmpty() ? 1 : 3);
        put(quint32(named.size()));
        record += named;
        put(0);
        put(0);
        record += QByteArray(32, '\0');
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, connections, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
            RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY, reinterpret_cast<const BYTE *>(record.constData()),
                           DWORD(record.size()));
            RegCloseKey(key);
        }
    }
    ~WindowsProxySetting() { RegDeleteKeyValueW(HKEY_CURRENT_USER, connections, L"DefaultConnectionSettings"); }

private:
    const wchar_t *const connections = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
};

} // namespace

class TestWindowsProgram : public QObject
{
    Q_OBJECT
private slots:
    // The window program opens no console beside its window; its console twin is the one scripts
    // and prompts run, and both load the libraries they import from the system folder only.
    void programKinds_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("subsystem");
        QTest::newRow("vendrel.exe") << "vendrel.exe" << int(IMAGE_SUBSYSTEM_WINDOWS_GUI);
        QTest::newRow("vendrel.com") << "vendrel.com" << int(IMAGE_SUBSYSTEM_WINDOWS_CUI);
    }
    void programKinds()
    {
        QFETCH(QString, file);
        QFETCH(int, subsystem);
        const Image image = readImage(program(file));
        QVERIFY(image.valid);
        QCOMPARE(int(image.subsystem), subsystem);
        QVERIFY2(image.loadConfigRva != 0, "no load configuration");
        QCOMPARE(int(image.dependentLoadFlags), int(LOAD_LIBRARY_SEARCH_SYSTEM32));
        // Nothing but what every Windows has in its system folder: a DLL of any other name would
        // have to come from beside the program, where packages land.
        static const QStringList system = {
            "advapi32.dll", "crypt32.dll", "dwmapi.dll",   "gdi32.dll",  "imm32.dll",   "iphlpapi.dll", "kernel32.dll",
            "msvcrt.dll",   "netapi32.dll", "ole32.dll",   "oleaut32.dll", "shell32.dll", "user32.dll",  "userenv.dll",
            "uxtheme.dll",  "version.dll",  "winmm.dll",   "ws2_32.dll", "wtsapi32.dll", "comdlg32.dll", "shlwapi.dll",
            "secur32.dll",  "bcrypt.dll",   "dnsapi.dll",  "mpr.dll",    "winspool.drv", "setupapi.dll", "comctl32.dll"};
        QVERIFY(!image.imports.isEmpty());
        for (const QString &imported : image.imports)
            QVERIFY2(system.contains(imported), qPrintable(imported));
    }

    // What Explorer shows: the version details and the icon; what the system reads: the manifest.
    void identity_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("vendrel.exe") << "vendrel.exe";
        QTest::newRow("vendrel.com") << "vendrel.com";
    }
    void identity()
    {
        QFETCH(QString, file);
        const QString path = program(file);
        QCOMPARE(versionString(path, "ProductName"), QStringLiteral("Nimbra Package Manager"));
        QCOMPARE(versionString(path, "CompanyName"), QStringLiteral("Nimbra"));
        QCOMPARE(versionString(path, "FileVersion"), QStringLiteral(VENDREL_PROGRAM_VERSION));
        QCOMPARE(versionString(path, "ProductVersion"), QStringLiteral(VENDREL_PROGRAM_VERSION));
        QCOMPARE(versionString(path, "OriginalFilename"), file);
        QVERIFY(versionString(path, "FileDescription").startsWith("Nimbra Package Manager"));

        const QByteArray icons = resource(path, MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(1));
        QVERIFY2(icons.size() >= 6, "no icon group");
        const int sizes = qFromLittleEndian<quint16>(icons.constData() + 4);
        QVERIFY2(sizes >= 6, qPrintable(QString::number(sizes)));

        const QByteArray manifest = resource(path, MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
        QVERIFY2(manifest.contains("level=\"asInvoker\""), manifest.constData());
        QVERIFY(manifest.contains("PerMonitorV2"));
        QVERIFY(manifest.contains("<longPathAware") && manifest.contains(">true</longPathAware>"));
        QVERIFY(manifest.contains("8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"));
    }

    // The OpenSSL inside the program reads no configuration and loads no module or engine; the
    // folders it still names are absolute, never one that any user may create on the current drive.
    void opensslNamesNoFolderAnyoneMayCreate()
    {
        const QList<QByteArray> named = {OpenSSL_version(OPENSSL_DIR), OPENSSL_info(OPENSSL_INFO_CONFIG_DIR),
                                         OPENSSL_info(OPENSSL_INFO_MODULES_DIR), OPENSSL_info(OPENSSL_INFO_ENGINES_DIR)};
        for (QByteArray folder : named) {
            folder.replace("OPENSSLDIR: ", "");
            folder.replace("\"", "");
            QVERIFY2(folder.isEmpty() || (folder.size() > 3 && folder.at(1) == ':' && (folder.at(2) == '/' || folder.at(2) == '\\')),
                     folder.constData());
        }
    }

    // Qt takes its own folders from a qt.conf built into the program, never from one beside it
    // (where a package may put one) nor from the build machine's folders: a planted qt.conf that
    // moves Qt's prefix is not followed. The headless platform shows where Qt looked, as it looks
    // for its fonts under the prefix.
    void followsNoQtConfigurationBesideTheProgram()
    {
        TempBaseDir folder;
        QVERIFY(QFile::copy(program("vendrel.exe"), folder.filePath("vendrel.exe")));
        const QString planted = folder.filePath("planted");
        folder.writeFile("qt.conf", "[Paths]\r\nPrefix=" + planted.toUtf8() + "\r\n");
        QProcess vendrel;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.remove("QT_QPA_FONTDIR");
        vendrel.setProcessEnvironment(environment);
        vendrel.setProcessChannelMode(QProcess::MergedChannels);
        // No token: the window run shows its first box, which needs fonts, and waits there.
        vendrel.start(folder.filePath("vendrel.exe"), {"-b", QDir::toNativeSeparators(folder.path())});
        QVERIFY(vendrel.waitForStarted());
        QByteArray output;
        const bool looked = QTest::qWaitFor([&] {
            output += vendrel.readAll();
            return output.contains("font directory") || vendrel.state() == QProcess::NotRunning;
        }, 60000);
        vendrel.kill();
        vendrel.waitForFinished();
        output += vendrel.readAll();
        QVERIFY2(looked && output.contains("Cannot find font directory"), output.constData());
        QVERIFY2(!output.contains("planted"), output.constData());
        QVERIFY2(!output.contains("/.cache/"), output.constData());
    }

    // Configuration that OpenSSL would read, were it looking, changes nothing: this one would turn
    // off every algorithm, so one file checked against its SHA-256 (and, over HTTPS, the handshake)
    // shows whether it was read. It lies where the environment points, which OpenSSL reads in place of
    // the file in its own folder (one put there would reach every test of the suite running beside
    // this one). Over HTTPS Qt starts the TLS library, which asks OpenSSL to load its configuration.
    void opensslReadsNoConfiguration_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }
    void opensslReadsNoConfiguration()
    {
        QFETCH(bool, https);
        QTemporaryDir certificates;
        QMap<QString, QString> settings{{"token/text", "wintoken0001"}, {"token/password", QString(64, QLatin1Char('a'))}};
        std::unique_ptr<HttpTestServer> server;
        if (https) {
            QString error = TestCertificates::makeAuthority(certificates.path());
            if (error.isEmpty())
                error = TestCertificates::makeServer(certificates.path(), "local", "127.0.0.1", "IP:127.0.0.1");
            QVERIFY2(error.isEmpty(), qPrintable(error));
            server = std::make_unique<HttpTestServer>(certificates.filePath("local.pem"), certificates.filePath("local.key"));
            settings.insert("server/cafile", certificates.filePath("ca.pem"));
        } else {
            server = std::make_unique<HttpTestServer>();
        }
        const QByteArray content = "checked with SHA-256";
        FakeRepository repo(*server, {{"tool", "A tool", {{"1.0", "", {{"app/tool.txt", content}}, {}}}}});
        TempBaseDir base;
        settings.insert("server/url", server->baseUrl());
        base.writeConfig(settings);
        const QByteArray hostile = "openssl_conf = c\n[c]\nalg_section = a\n[a]\ndefault_properties = fips=yes\n";
        const QString config = base.writeFile("openssl.cnf", hostile);
        QProcessEnvironment environment;
        environment.insert("OPENSSL_CONF", QDir::toNativeSeparators(config));

        const UnattendedResult result = runUnattended(base.path(), {"tool"}, environment);

        QVERIFY2(result.code == 0, qPrintable(QString::number(result.code) + result.errors));
        QCOMPARE(base.readFile("app/tool.txt"), content);
    }

    // The program sends its requests through the proxy Windows is set up with (Settings > Network
    // & Internet > Proxy, kept where the browsers read it); with none set, straight to the server.
    void usesTheProxyWindowsIsSetUpWith_data()
    {
        QTest::addColumn<bool>("proxySet");
        QTest::newRow("proxy set") << true;
        QTest::newRow("no proxy") << false;
    }
    void usesTheProxyWindowsIsSetUpWith()
    {
        QFETCH(bool, proxySet);
        TestProxy proxy;
        if (!proxy.isRunning())
            QSKIP(qPrintable(proxy.error()));
        // The program sends nothing for "localhost" or a loopback address through a proxy.
        const QString name = TestProxy::loopbackName();
        if (name.isEmpty())
            QSKIP("this computer's name does not stand for 127.0.0.1 alone in its hosts file");
        HttpTestServer server;
        const QByteArray content = "fetched through the proxy";
        FakeRepository repo(server, {{"tool", "A tool", {{"1.0", "", {{"app/tool.txt", content}}, {}}}}});
        TempBaseDir base;
        base.writeConfig({{"server/url", QStringLiteral("http://%1:%2").arg(name).arg(server.port())},
                          {"token/text", "wintoken0001"}, {"token/password", QString(64, QLatin1Char('a'))}});
        const WindowsProxySetting setting(proxySet ? QStringLiteral("%1:%2").arg(proxy.host()).arg(proxy.serverPort())
                                                   : QString());

        const UnattendedResult result = runUnattended(base.path(), {"tool"});

        QVERIFY2(result.code == 0, qPrintable(QString::number(result.code) + result.errors));
        QCOMPARE(base.readFile("app/tool.txt"), content);
        const QList<HttpTestServer::Request> requests = server.requests();
        QVERIFY(requests.size() >= 3);
        for (const HttpTestServer::Request &request : requests)
            QVERIFY2(request.headers.value("via").contains("tinyproxy") == proxySet, qPrintable(request.path));
    }

    // A package that puts a taskkill.exe where the program lives is never started by it: system
    // tools are started from the system folder by their full path.
    void systemToolsComeFromTheSystemFolder()
    {
        QCOMPARE(QDir::fromNativeSeparators(systemToolPath(SystemFolder::System, "taskkill.exe")).toLower(),
                 QDir::fromNativeSeparators(qEnvironmentVariable("SystemRoot") + "/system32/taskkill.exe").toLower());
        QCOMPARE(QDir::fromNativeSeparators(systemToolPath(SystemFolder::Windows, "explorer.exe")).toLower(),
                 QDir::fromNativeSeparators(qEnvironmentVariable("SystemRoot") + "/explorer.exe").toLower());
    }
};

QTEST_GUILESS_MAIN(TestWindowsProgram)
#include "tst_windowsprogram.moc"
