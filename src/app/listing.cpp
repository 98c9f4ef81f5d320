#include "app/listing.h"

#include "ask/console.h"
#include "core/cataloguefetch.h"
#include "core/checkreport.h"
#include "core/session.h"
#include "core/updatecheck.h"
#include "download/planning.h"
#include "local/localdatabase.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>

#include <algorithm>

namespace {

void printTable(const CheckReport &report)
{
    QList<QStringList> rows{
        {QCoreApplication::translate("main", "Package"), QCoreApplication::translate("main", "Installed"),
         QCoreApplication::translate("main", "Newest"), QCoreApplication::translate("main", "Status")}};
    for (const CheckReport::Package &package : report.packages) {
        QString status;
        if (package.offered.isEmpty())
            status = QCoreApplication::translate("main", "not in the catalogue");
        else if (PkgVersion::fromString(package.installed) < PkgVersion::fromString(package.offered))
            status = QCoreApplication::translate("main", "update available");
        else
            status = QCoreApplication::translate("main", "current");
        rows << QStringList{package.name, package.installed,
                            package.offered.isEmpty() ? QStringLiteral("-") : package.offered, status};
    }
    QVector<int> widths(4, 0);
    for (const QStringList &row : rows) {
        for (int column = 0; column < 3; ++column)
            widths[column] = std::max(widths[column], int(row[column].size()));
    }
    QStringList lines;
    for (const QStringList &row : rows) {
        QString line;
        for (int column = 0; column < 3; ++column)
            line += row[column].leftJustified(widths[column]) + QStringLiteral("  ");
        lines << line + row[3];
    }
    Console::printOutput(lines.join(QLatin1Char('\n')));
}

} // namespace

int listInstalled(Session &session, CheckReport &report, bool table)
{
    report.command = CheckReport::Command::List;
    // Asks nothing about packages the catalogue dropped: a listing writes nothing.
    CatalogueFetch fetch(session, false);
    QEventLoop loop;
    int code = 0;
    QObject::connect(&fetch, &CatalogueFetch::finished, &loop, [&loop] { loop.quit(); });
    QObject::connect(&fetch, &CatalogueFetch::reportError, &loop, [&](const QString &reason) {
        report.failure = fetch.untranslatedError().isEmpty() ? reason : fetch.untranslatedError();
        report.failureDetail = fetch.networkDetail();
        session.questions().notify(fetch.failedNotice(reason));
        code = 3;
        loop.quit();
    });
    if (!fetch.start())
        return 3;
    loop.exec();
    if (code != 0)
        return code;

    LocalPackageList installed;
    if (!session.store().loadPackages(installed)) {
        session.questions().notify(
            DownloadPlanning::storeUnreadableNotice(session.store().path(), session.store().lastError()));
        return busyExitCode;
    }
    QHash<QString, QString> newest;
    for (const auto &package : fetch.catalogue()) {
        if (!package->vers.empty())
            newest.insert(package->name, package->vers.front()->ver);
    }
    for (const auto &package : installed) {
        CheckReport::Package &line = report.package(package->name);
        line.installed = package->version;
        line.offered = newest.value(package->name);
    }
    if (table)
        printTable(report);
    return 0;
}
