#include "core/session.h"

#include "ask/console.h"
#include "ask/questions.h"
#include "core/notices.h"
#include "download/failurereasons.h"
#include "core/token.h"
#include "download/installreport.h"
#include "local/localdatabase.h"
#include "platform/network.h"
#include "platform/ownfile.h"
#include "platform/platform.h"
#include "platform/socketreply.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSaveFile>

namespace {

// A token file holds a few short lines. Anything larger is not one, and reading it whole would
// only cost memory and, for a device that never ends, fill the disk with the copy.
constexpr qint64 tokenFileLimit = 1024 * 1024;

// Copies `source` over `target` through a temporary file in the target's folder, renamed over it
// only once the whole copy is on the disk; returns the error text of the step that failed, or the
// empty string. Whatever fails, the target stays as it was.
QString copyReplacing(const QString &source, const QString &target)
{
    const QFileInfo info(source);
    // A pipe would leave the run waiting for a writer, a device could be read for ever.
    if (!info.isFile())
        return Session::tr("not a regular file");
    const QString tooLarge = Session::tr("the file is larger than %1 KiB").arg(tokenFileLimit / 1024);
    if (info.size() > tokenFileLimit)
        return tooLarge;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    // Read with a bound, since the file may have grown, or been swapped for something else, since
    // it was looked at.
    const QByteArray content = in.read(tokenFileLimit + 1);
    if (in.error() != QFileDevice::NoError)
        return in.errorString();
    if (content.size() > tokenFileLimit)
        return tooLarge;
    // The copy is renamed over a link in the token file's place, never written through it.
    if (!OwnFile::clearForWriting(target))
        return Session::tr("%1 is not a regular file").arg(QDir::toNativeSeparators(target));
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return out.errorString();
    // A token file readable by its owner alone stays so: the copy takes the source's read and write
    // permissions, never more (and no execute bits, which a token has no use for). The "User" flags
    // describe what this process may do (everything, for an administrator), not the file's mode.
    const QFileDevice::Permissions readWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                               | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    if (!out.setPermissions(in.permissions() & readWrite)) {
        out.cancelWriting();
        return out.errorString();
    }
    // A write that fails only when the buffer is flushed on close would not stop the rename of the
    // save file, nor would one that fails on the way to the disk: both are asked for here, first.
    if (out.write(content) != content.size() || !out.flush()
        || !PlatformFiles::flushAllToDisk({&out}).value(0)) {
        QString error = out.error() == QFileDevice::NoError ? QString() : out.errorString();
        out.cancelWriting();
        if (error.isEmpty()) {
            // A short write says nothing itself; a folder without room for the file is the usual cause.
            const qint64 room = PlatformFiles::freeSpace(QFileInfo(target).absolutePath());
            error = FailureReasons::writeFailed(room, content.size());
        }
        return error;
    }
    if (!out.commit())
        return out.errorString();
    // The save file keeps its owner's write permission up to the rename; a read-only source gives a
    // read-only copy.
    if (!QFile::setPermissions(target, in.permissions() & readWrite))
        return QFile(target).errorString();
    return QString();
}

// Judges one of the files the program keeps for itself before the run uses it. A link in its place
// is removed, so that the program's own file takes its place instead of being written through it;
// anything else that is not a regular file is left alone and not used. Either way one line says so.
// True when the run may use the path.
bool keepOwnFile(const QString &path)
{
    switch (OwnFile::kindOf(path)) {
    case OwnFile::Kind::Missing:
    case OwnFile::Kind::Regular:
        return true;
    case OwnFile::Kind::Link:
        if (OwnFile::clearForWriting(path)) {
            Console::printLine(Session::tr("%1 is a symbolic link: it is not followed, and the program's own file takes its place")
                               .arg(QDir::toNativeSeparators(path)));
            return true;
        }
        Console::printLine(Session::tr("%1 is a symbolic link that cannot be removed: it is ignored")
                           .arg(QDir::toNativeSeparators(path)));
        return false;
    case OwnFile::Kind::Other:
        break;
    }
    Console::printLine(Session::tr("%1 is not a regular file: it is ignored").arg(QDir::toNativeSeparators(path)));
    return false;
}

} // namespace

Session::Session(const QString &baseOption, Questions &questions) : answering(questions)
{
    // The network is made from the configuration: every request takes its time-out and trust.
    base = BaseDir(settleBaseDir(baseOption, &missingBase));
    config = readConfiguration(base.path());
    NetworkSettings network;
    network.timeoutMs = config.timeoutSeconds * 1000;
    network.authorities = NetworkTls::readCaFile(config.caFile);
    sharedNetwork = makeNetwork(network);

    cacheUsable = keepOwnFile(catalogueCachePath());
    QList<QByteArray> keys;
    if (!CatalogueTrust::readKeys(config.publicKeys, keys, &unreadableKey)) {
        keys.clear();
    } else if (!keys.isEmpty()) {
        // Only with a key is the serial ever read or written. It lies beside the cache, not in it,
        // so that a removed cache does not forget it.
        trust = CatalogueTrust(keys, keepOwnFile(catalogueSerialPath()) ? catalogueSerialPath() : QString());
    }
    // The database and the files SQLite keeps beside it: none of them may lead elsewhere or wait.
    // Without a usable one the store stays closed, and the run says so when it reads or records.
    bool storeUsable = true;
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        storeUsable = keepOwnFile(config.databasePath + QLatin1String(suffix)) && storeUsable;
    database = std::make_unique<LocalDatabase>(config.databasePath);
    if (storeUsable) {
        database->open();
        database->createTables();
    }
}

Session::~Session()
{
    // Files of a closed download window are recorded while the store is open.
    pending.finish();
}

void Session::closeStore()
{
    pending.finish();
    database.reset();
}

QNetworkAccessManager &Session::network() const { return *sharedNetwork; }

void Session::followRequests(RequestLog::Observer observer) { sharedNetwork->setRequestObserver(std::move(observer)); }

LocalPackageList Session::installedPackages()
{
    LocalPackageList packages;
    database->loadPackages(packages);
    return packages;
}

QString Session::catalogueCachePath() const
{
    return cacheUsable ? QDir(base.path()).filePath(QStringLiteral("catalogue.cache")) : QString();
}

QString Session::catalogueSerialPath() const { return QDir(base.path()).filePath(QStringLiteral("catalogue.serial")); }

LocalTokenPtr Session::loadTokenFile(const QString &path, QString *expiredNotice) const
{
    LocalTokenPtr loaded = defaultToken(config.tokenText, config.tokenPassword, QDateTime::currentDateTime());
    if (!loaded)
        return {};
    if (loaded->expire < QDateTime::currentDateTimeUtc()) {
        if (expiredNotice)
            *expiredNotice = tr("Token %1 already expired at %2").arg(QDir::toNativeSeparators(path), loaded->expire.toString(Qt::TextDate));
        return {};
    }
    return loaded;
}

QString Session::importTokenFile(const QString &chosen) const
{
    const QFileInfo source(chosen);
    const QFileInfo target(config.tokenPath);
    // Importing the active token file onto itself: it is in place already. Removing it first
    // would lose it, since the copy would then have nothing to read.
    if (OwnFile::kindOf(config.tokenPath) == OwnFile::Kind::Regular && source.canonicalFilePath() == target.canonicalFilePath())
        return QString();
    // The copy is written beside the active file and renamed over it in one step: whatever fails,
    // the old token file stays as it was and no partial copy is left behind.
    return copyReplacing(chosen, config.tokenPath);
}

bool Session::importToken()
{
    Questions &questions = answering;
    const QString chosen = questions.tokenFileToImport();
    if (chosen.isEmpty())
        return false;
    const auto warn = [&questions](const QString &text) {
        Questions::Notice notice;
        notice.kind = Questions::Notice::Warning;
        notice.text = text;
        questions.notify(notice);
    };
    QString expired;
    const LocalTokenPtr loaded = loadTokenFile(chosen, &expired);
    if (!expired.isEmpty())
        warn(expired);
    if (!loaded) {
        warn(tr("Not a Valid Token %1").arg(QDir::toNativeSeparators(chosen)));
        return false;
    }
    const QString error = importTokenFile(chosen);
    if (!error.isEmpty()) {
        warn(tr("Import token failed: %1").arg(error));
        return false;
    }
    Questions::Notice imported;
    imported.text = tr("Token Imported Successfully");
    questions.notify(imported);
    current = loaded;
    return true;
}

bool Session::askImportToken() { return answering.importToken() && importToken(); }

DownloadPlanning::Target Session::downloadTarget(DownloadPlanning::Presenter present)
{
    DownloadPlanning::Target target;
    target.baseDir = base;
    target.serverUrl = config.serverUrl;
    target.token = current;
    target.database = database.get();
    target.network = sharedNetwork.get();
    target.questions = &answering;
    target.present = std::move(present);
    if (installWatcher) {
        target.present = [watcher = installWatcher, shown = std::move(target.present)](InstallJob &job) {
            watcher(job);
            if (shown)
                shown(job);
            else
                InstallReport::runUnattended(job);
        };
    }
    target.pending = &pending;
    return target;
}

DownloadPlanning::Outcome Session::install(const LocalPackageList &packages, DownloadPlanning::Presenter present,
                                           const std::function<void(const DownloadPlanning::Outcome &)> &placed)
{
    // An install whose window was closed may still be putting files in place: this one must see
    // what that one recorded.
    pending.finish();
    LocalPackageList keptNewer;
    const LocalPackageList list = DownloadPlanning::withoutDeclinedDowngrades(*database, packages, answering, &keptNewer);
    const QString databasePath = config.databasePath;
    Questions &questions = answering;
    const auto follow = [keptNewer, databasePath, &questions, placed](DownloadPlanning::Outcome outcome) {
        outcome.keptNewer = keptNewer;
        outcome.complete = outcome.complete && keptNewer.empty();
        if (outcome.storeFailed)
            questions.notify(recordFailedNotice(databasePath, outcome.storeError));
        if (placed)
            placed(outcome);
    };
    const DownloadPlanning::Outcome started = DownloadPlanning::downloadPackages(downloadTarget(std::move(present)), list, follow);
    if (!started.pending)
        follow(started);
    return started;
}
