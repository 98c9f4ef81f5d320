#include "download/planning.h"

#include "download/downloaddialog.h"
#include "local/localdatabase.h"
#include "server/serverapi.h"

#include <QPair>
#include <QSet>

namespace DownloadPlanning {

std::shared_ptr<LocalPackage> makeLocalPackage(const std::shared_ptr<AbsPkgInfo> &package,
                                               const std::shared_ptr<VerPkgInfo> &version)
{
    if (version->files.empty())
        return {};
    auto record = std::make_shared<LocalPackage>();
    record->name = package->name;
    record->run = version->run;
    record->readme = package->readme;
    record->version = version->ver;
    record->vreadme = version->readme;
    record->vid = version->id;
    for (const auto &file : version->files) {
        auto local = std::make_shared<LocalFile>();
        local->vid = version->id;
        local->fid = file->id;
        local->path = file->path;
        local->checksum = file->sha256;
        record->files.push_back(local);
    }
    return record;
}

QList<LocalFile *> filesToFetch(const LocalPackageList &packages, const LocalPackageList &installed,
                                const QString &serverUrl)
{
    QSet<QPair<QString, QString>> present;
    for (const auto &package : installed) {
        for (const auto &file : package->files)
            present.insert({file->path, file->checksum});
    }

    QList<LocalFile *> downloads;
    for (const auto &package : packages) {
        for (const auto &file : package->files) {
            if (present.contains({file->path, file->checksum}))
                continue;
            file->url = ServerApi::fileUrl(serverUrl, file->vid, file->fid);
            downloads.append(file.get());
        }
    }
    return downloads;
}

Outcome downloadPackages(const Target &target, const LocalPackageList &packages)
{
    Outcome outcome;
    LocalPackageList installed;
    target.database->loadPackages(installed);
    const QList<LocalFile *> downloads = filesToFetch(packages, installed, target.serverUrl);

    if (!downloads.isEmpty()) {
        DownloadDialog dialog(target.baseDir, nullptr);
        if (dialog.startDownload(target.token, ServerApi::verifyUrl(target.serverUrl), downloads) == 0)
            return outcome;
    }

    // One transaction for the whole download: one disk sync instead of one per statement, and a
    // download is either recorded whole or not at all.
    LocalDatabase &database = *target.database;
    database.transaction();
    for (const auto &package : packages) {
        database.savePackage(package->name, package->run, package->readme, package->version, package->vreadme,
                             package->vid);
        for (const auto &file : package->files)
            database.saveFile(file->vid, file->fid, file->path, file->checksum);
    }
    database.commit();
    outcome.recorded = true;
    return outcome;
}

int downloadAgain(const QString &baseDir, const QString &serverUrl, const LocalTokenPtr &token,
                  const QList<LocalFile *> &files)
{
    for (LocalFile *file : files)
        file->url = ServerApi::fileUrl(serverUrl, file->vid, file->fid);
    DownloadDialog dialog(baseDir, nullptr);
    return dialog.startDownload(token, ServerApi::verifyUrl(serverUrl), files);
}

} // namespace DownloadPlanning
