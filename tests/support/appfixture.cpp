#include "support/appfixture.h"

#include "app/endprocess.h"
#include "app/mainwindow.h"
#include "support/storefixture.h"

#include <QtTest>

AppFixture::AppFixture(const QMap<QString, QString> &extraConfig)
{
    QMap<QString, QString> config{{QStringLiteral("server/url"), server.baseUrl()},
                                  {QStringLiteral("token/text"), QStringLiteral("abcdefghijkl")},
                                  {QStringLiteral("token/password"), QString(64, QLatin1Char('e'))}};
    for (auto it = extraConfig.constBegin(); it != extraConfig.constEnd(); ++it)
        config.insert(it.key(), it.value());
    base.writeConfig(config);
    setEndProcessHandler([this](int code) { exitCode = code; });
}

AppFixture::~AppFixture() { setEndProcessHandler({}); }

void AppFixture::install(const QString &name, const QString &version, int vid,
                         const QList<FakeRepository::File> &files, const QString &run)
{
    QList<StoreFixture::SeedFile> rows;
    int fid = 1;
    for (const FakeRepository::File &f : files) {
        base.writeFile(f.path, f.content);
        rows.append({fid++, f.path, HttpTestServer::sha256Hex(f.content)});
    }
    StoreFixture::seedPackage(db(), name, version, vid, run, rows, QStringLiteral("readme of ") + name);
}

int AppFixture::runUntilEnd(MainWindow &window)
{
    window.reloadToken();
    if (!window.startFetch())
        return -2;
    if (!QTest::qWaitFor([this] { return exitCode != -1; }, 30000))
        return -3;
    return exitCode;
}

bool AppFixture::showCatalogue(MainWindow &window)
{
    window.reloadToken();
    if (!window.startFetch())
        return false;
    return QTest::qWaitFor([&window] { return window.catalogueModel() != nullptr; }, 30000);
}
