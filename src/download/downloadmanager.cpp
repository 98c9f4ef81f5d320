#include "download/downloadmanager.h"

#include "core/questions.h"
#include "local/localpackage.h"
#include "platform/contentdecoder.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/sha256.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>

namespace {

// The reply hands over at most this much at a time, so a fast server cannot pile a large body up
// in memory while the content is being inflated, hashed and written.
constexpr qint64 replyBufferBytes = 1 << 20;

int httpStatus(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

const QRegularExpression &temporaryNamePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\.vendrel-([0-9]+)-[A-Za-z0-9]{6}\\.part$"));
    return pattern;
}

bool followable(const QUrl &from, const QUrl &target)
{
    // A redirect may only lead to another web address: never to a local file, a pipe or inline data,
    // and never from an encrypted address to a plain one, which would send the download token in
    // the clear.
    const QString scheme = target.scheme().toLower();
    if (from.scheme().toLower() == QLatin1String("https") && scheme != QLatin1String("https"))
        return false;
    return target.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool successful(int status) { return status >= 200 && status < 300; }

} // namespace

DownloadManager::DownloadManager(const QString &baseDir, Questions &questions, QObject *parent)
    : QObject(parent), questions(questions), baseDir(baseDir)
{
    // The declared length bounds what the file may take on the disk, so a full folder is known
    // before anything is written.
    payload.setDeclaredHandler([this](qint64 declared) {
        if (roomFor(declared))
            return true;
        localFailure = tr("no space left on the disk");
        return false;
    });
    payload.setContentHandler([this](const char *data, qint64 size) { return writeContent(data, size); });
    NetworkTimeout::apply(network);
    // Every redirect passes through downloadFinished, where its target is judged.
    network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    groupTimer.setSingleShot(true);
    groupTimer.setInterval(groupDelayMs);
    // A reply may be in flight: a question now would run a nested event loop inside it, so a file
    // that needs one waits for the end of the current item.
    connect(&groupTimer, &QTimer::timeout, this, &DownloadManager::startFlush);
}

DownloadManager::~DownloadManager()
{
    // Destroying `network` aborts the reply in flight; that abort is not a failed download to ask
    // about, and its partial temporary file is of no use to anyone.
    if (reply)
        reply->disconnect(this);
    if (file)
        discardTempFile();
    // Verified files that were never put in place were never reported as installed either. The
    // group on the disk thread still uses its files: it ends first.
    if (flushTask.valid())
        flushTask.wait();
    discardAhead();
    for (std::vector<Verified> *group : {&flushing, &verified}) {
        for (Verified &item : *group) {
            if (item.file)
                item.file->close();
            QFile::remove(item.tempFilePath);
        }
    }
}

bool DownloadManager::isTemporaryFileName(const QString &fileName)
{
    return temporaryNamePattern().match(fileName).hasMatch();
}

void DownloadManager::appendFiles(const QList<LocalFile *> &files)
{
    for (LocalFile *item : files) {
        if (!item)
            continue;
        if (queue.isEmpty())
            QTimer::singleShot(0, this, &DownloadManager::startNextDownload);
        queue.append(item);
    }
    if (queue.isEmpty())
        QTimer::singleShot(0, this, &DownloadManager::finished);
}

void DownloadManager::fail(LocalFile *item, const QString &reason) { emit fileFailed(item, reason); }

void DownloadManager::startNextDownload()
{
    while (!queue.isEmpty()) {
        LocalFile *item = queue.takeFirst();
        emit infoBeginFilePath(item->path);
        if (!prepare(item))
            continue;
        currentUrl = item->url;
        currentFile = item;
        redirects = 0;
        resetContent();
        sendRequest(item->url);
        prepareAhead();
        return;
    }
    installVerified(Asking::Ask);
    emit finished();
}

// While a reply is on its way this thread only waits: the next item's temporary file is made now,
// so that it is not on the path from one reply to the next request. Only where that has no effect
// of its own: in a folder this batch has already checked, for a destination that is neither a link
// nor a folder. Anything else, and every report, is left to prepare() in the item's turn.
void DownloadManager::prepareAhead()
{
    if (queue.isEmpty() || ahead.file)
        return;
    LocalFile *item = queue.first();
    const QString joined = joinBelowBaseDir(baseDir, item->path);
    if (joined.isEmpty())
        return;
    const QFileInfo info(joined);
    const QString folder = info.absolutePath();
    if (!checkedFolders.contains(folder) || info.isSymLink() || info.isDir())
        return;
    std::unique_ptr<QFile> temp = createTemporaryFile(folder);
    if (!temp)
        return;
    ahead.item = item;
    ahead.destination = joined;
    ahead.tempFilePath = temp->fileName();
    ahead.file = std::move(temp);
}

void DownloadManager::discardAhead()
{
    if (!ahead.file)
        return;
    ahead.file->close();
    QFile::remove(ahead.tempFilePath);
    ahead = Verified();
}

// Everything that can be known about the destination before its bytes are fetched: a file that
// cannot be put in place is not downloaded at all.
bool DownloadManager::prepare(LocalFile *item)
{
    if (ahead.file && ahead.item == item) {
        destination = ahead.destination;
        tempFilePath = ahead.tempFilePath;
        file = std::move(ahead.file);
        ahead = Verified();
        return true;
    }
    discardAhead();
    // A folder already checked in this batch needs no second walk through the links above it: only
    // the file itself can still be a link somewhere else.
    const QString joined = joinBelowBaseDir(baseDir, item->path);
    const QFileInfo info(joined);
    const QString folder = info.absolutePath();
    const bool known = !joined.isEmpty() && checkedFolders.contains(folder) && !info.isSymLink();
    destination = known ? joined : joinInsideBaseDir(baseDir, item->path);
    if (destination.isEmpty()) {
        installVerified(Asking::Ask);
        questions.fileNotReplaced(QDir(baseDir).filePath(item->path));
        fail(item, tr("path refused"));
        return false;
    }
    if (info.isDir() && !info.isSymLink()) {
        installVerified(Asking::Ask);
        questions.fileNotReplaced(destination);
        fail(item, tr("a folder is in the way"));
        return false;
    }
    if (!checkedFolders.contains(folder)) {
        // A folder made just now holds no leftovers to look for.
        const bool existed = QFileInfo(folder).isDir();
        if (!existed && !QDir().mkpath(folder)) {
            installVerified(Asking::Ask);
            questions.folderNotCreated(folder);
            fail(item, tr("cannot create the folder"));
            return false;
        }
        checkedFolders.insert(folder);
        if (existed)
            removeLeftovers(folder);
    }

    file = createTemporaryFile(folder);
    if (!file) {
        emit reportError(item->url, tr("failed to create temporary file for %1").arg(item->path));
        fail(item, tr("cannot write to the folder"));
        return false;
    }
    tempFilePath = file->fileName();
    return true;
}

// Hidden, and carrying the writer's process id, so that a later run can tell an abandoned file
// from one that a program still running is writing. Created with the permissions any new file of
// the user gets, as the installed file must have them. Null when the folder refuses new files.
std::unique_ptr<QFile> DownloadManager::createTemporaryFile(const QString &folder)
{
    static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    static const QString pid = QString::number(QCoreApplication::applicationPid());
    for (int attempt = 0; attempt < 64; ++attempt) {
        QString suffix(6, QLatin1Char('0'));
        for (QChar &c : suffix)
            c = alphabet.at(static_cast<int>(QRandomGenerator::global()->bounded(alphabet.size())));
        auto temp = std::make_unique<QFile>(QStringLiteral("%1/.vendrel-%2-%3.part").arg(folder, pid, suffix));
        if (temp->open(QIODevice::ReadWrite | QIODevice::NewOnly))
            return temp;
        if (!temp->exists())
            break; // not a clash of names
    }
    return nullptr;
}

void DownloadManager::removeLeftovers(const QString &folder)
{
    const QDir dir(folder);
    const QStringList candidates =
        dir.entryList({QStringLiteral(".vendrel-*.part")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : candidates) {
        const QRegularExpressionMatch match = temporaryNamePattern().match(name);
        if (!match.hasMatch())
            continue;
        const qint64 pid = match.captured(1).toLongLong();
        if (pid != QCoreApplication::applicationPid() && !PlatformFiles::processExists(pid))
            QFile::remove(dir.filePath(name));
    }
}

void DownloadManager::sendRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    // The body compresses itself; a content coding on top would only be inflated whole by the toolkit.
    ContentDecoder::prepare(request, ContentDecoder::Accept::Identity);
    reply = network.get(request);
    ++requestSerial;
    reply->setReadBufferSize(replyBufferBytes);
    connect(reply, &QNetworkReply::metaDataChanged, this, &DownloadManager::downloadHeaders);
    connect(reply, &QNetworkReply::finished, this, &DownloadManager::downloadFinished);
    connect(reply, &QNetworkReply::readyRead, this, &DownloadManager::downloadReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &DownloadManager::downloadProgress);
}

void DownloadManager::resetContent()
{
    redirecting = false;
    refused = false;
    payload.reset();
    localFailure.clear();
    // A fresh file is empty already: nothing to cut off (pos counts what is still buffered too).
    if (file && file->pos() != 0 && (!file->resize(0) || !file->seek(0)))
        localFailure = tr("cannot write the file");
}

void DownloadManager::downloadReadyRead()
{
    // A reply aborted by the time-out or by stopReceiving is closed: it has nothing more to read.
    if (!reply || !reply->isOpen())
        return;
    // The body of a redirect or of an error is not the file, and is not read.
    if (!successful(httpStatus(reply)))
        return;
    const QByteArray data = reply->readAll();
    consume(data.constData(), data.size());
}

void DownloadManager::downloadHeaders()
{
    if (!reply)
        return;
    const int status = httpStatus(reply);
    if (status == 302) {
        // Followed as soon as it is known; a body that never ends would otherwise hold the run.
        redirecting = true;
    } else if (!successful(status)
               || ContentDecoder::codingOf(reply->rawHeader("Content-Encoding")) != ContentDecoder::Coding::Identity) {
        // A reply that is not the file, or the file in a coding it was not asked for.
        refused = true;
    } else {
        return;
    }
    // The head has decided; the body is not waited for. The reply is let go rather than aborted:
    // the toolkit has already failed an error reply, and failing it a second time makes it complain.
    const quint64 current = requestSerial;
    QMetaObject::invokeMethod(this, [this, current] {
        if (reply && current == requestSerial)
            downloadFinished();
    }, Qt::QueuedConnection);
}

void DownloadManager::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    emit infoDownloadProgress(bytesReceived, bytesTotal);
}

void DownloadManager::consume(const char *data, qint64 size)
{
    if (refused || !localFailure.isEmpty())
        return;
    const bool wasStopped = payload.stopped();
    payload.feed(data, size);
    // A body that cannot be the file will not become one: nothing more is waited for.
    if (!wasStopped && (payload.stopped() || !localFailure.isEmpty()))
        stopReceiving();
}

bool DownloadManager::roomFor(qint64 size)
{
    // Asking the file system for every small file costs more than the file; the figure from the
    // last look at the same folder, less what has been promised since, will do while the file is
    // small against it. A disk that fills meanwhile still fails the write itself.
    const QString folder = QFileInfo(tempFilePath).absolutePath();
    if (folder != roomFolder || roomLeft < 0 || size > roomLeft / 8) {
        roomFolder = folder;
        roomLeft = PlatformFiles::freeSpace(folder);
    }
    if (roomLeft < 0)
        return true; // unknown: the write will tell
    if (size > roomLeft)
        return false;
    roomLeft -= size;
    return true;
}

bool DownloadManager::writeContent(const char *data, qint64 size)
{
    if (file->write(data, size) == size)
        return true;
    const qint64 room = PlatformFiles::freeSpace(QFileInfo(tempFilePath).absolutePath());
    const bool full = file->error() == QFileDevice::ResourceError || (room >= 0 && room < size);
    localFailure = full ? tr("no space left on the disk") : tr("cannot write the file");
    return false;
}

void DownloadManager::stopReceiving()
{
    // Aborting from inside the reply's own signal would deliver finished() re-entrantly; let the
    // event loop do it, the reply then ends as a failed one.
    if (reply)
        QTimer::singleShot(0, reply, &QNetworkReply::abort);
}

void DownloadManager::downloadFinished()
{
    QNetworkReply *done = reply;
    if (!done)
        return;
    const int status = httpStatus(done);
    if (successful(status) && !refused && done->isOpen()) {
        const QByteArray rest = done->readAll();
        consume(rest.constData(), rest.size());
    }
    done->disconnect(this);
    done->deleteLater();
    reply = nullptr;

    if (!localFailure.isEmpty()) {
        // The folder, not the server, is at fault: asking to fetch again would not help.
        discardTempFile();
        fail(currentFile, localFailure);
        startNextDownload();
        return;
    }

    // A redirect and a stream that broke are cut short on purpose: that abort is no failure of its own.
    const bool stoppedHere = redirecting || (payload.broken() && !refused);
    bool failed = (done->error() != QNetworkReply::NoError && !stoppedHere) || payload.tooLong() || refused;
    if (status == 302 && !failed) {
        const QUrl target = done->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        const QUrl resolved = done->url().resolved(target);
        if (!target.isEmpty() && followable(done->url(), resolved) && ++redirects <= maxRedirects) {
            // The new body starts from nothing: bytes of the redirect reply are not the file.
            resetContent();
            sendRequest(resolved);
            return;
        }
        failed = true;
    }
    if (failed) {
        discardTempFile();
        QString reason;
        if (payload.tooLong())
            reason = tr("the content is longer than it declared");
        else if (status >= 300)
            reason = tr("the server answered HTTP %1").arg(status);
        else if (refused)
            reason = tr("the file arrived in a content coding it was not asked for");
        else if (done->error() == QNetworkReply::OperationCanceledError)
            reason = tr("no data arrived in time");
        else
            reason = done->errorString();
        if (askRetry(reason))
            startNextDownload();
        return;
    }

    // A damaged or unfinished stream gives empty content, as if nothing had arrived.
    const bool complete = payload.complete();
    const QByteArray digest = payload.digest();
    if (!Sha256::matches(digest, currentFile->checksum) || (!complete && !file->resize(0))) {
        discardTempFile();
        if (askRetry(complete ? tr("checksum mismatch") : tr("the content is incomplete or damaged")))
            startNextDownload();
        return;
    }
    keepVerified();
    startNextDownload();
}

void DownloadManager::keepVerified()
{
    verified.push_back(Verified{currentFile, currentUrl, tempFilePath, destination, std::move(file)});
    verifiedBytes += payload.contentSize();
    emit fileVerified(currentFile);
    // A file that a question is waiting for (its first try found it busy) is asked about now,
    // between two items.
    const bool waiting = verified.size() > 1 && !verified.front().file;
    const bool full = groupFull();
    // While one group is on its way to the disk the next may grow, but not without bound: open
    // files and unsynced bytes are what a slow disk would otherwise pile up.
    if (waiting || (full && flushTask.valid() && (verified.size() >= 2 * groupFiles || verifiedBytes >= 2 * groupBytes)))
        installVerified(Asking::Ask);
    else if (full)
        startFlush();
    else if (!groupTimer.isActive())
        groupTimer.start();
}

bool DownloadManager::groupFull() const { return verified.size() >= groupFiles || verifiedBytes >= groupBytes; }

std::vector<DownloadManager::Verified> DownloadManager::takeVerified()
{
    std::vector<Verified> group = std::move(verified);
    verified.clear();
    verifiedBytes = 0;
    return group;
}

// The files of a group still open, that is still to be forced to the disk, in order.
QVector<QFileDevice *> DownloadManager::openFiles(const std::vector<Verified> &group)
{
    QVector<QFileDevice *> files;
    for (const Verified &item : group) {
        if (item.file)
            files << item.file.get();
    }
    return files;
}

void DownloadManager::setGroupLimits(int files, qint64 bytes)
{
    groupFiles = static_cast<size_t>(std::clamp(files, 1, maxGroupFiles));
    groupBytes = std::clamp<qint64>(bytes, 1, maxGroupBytes);
}

void DownloadManager::installVerifiedNow() { installVerified(Asking::Never); }

void DownloadManager::stopFetching()
{
    queue.clear();
    if (reply) {
        QNetworkReply *stopped = reply;
        reply = nullptr;
        stopped->disconnect(this);
        stopped->abort();
        stopped->deleteLater();
    }
    discardTempFile();
    discardAhead();
}

bool DownloadManager::landInBackground()
{
    stopFetching();
    groupTimer.stop();
    if (landing)
        return true;
    if (installing || (!flushTask.valid() && verified.empty()))
        return false;
    landing = true;
    // A group already on the disk thread starts the next one when it is done.
    startFlush();
    return true;
}

void DownloadManager::settle()
{
    if (!landing)
        return;
    installVerified(Asking::Never);
    finishLanding();
}

void DownloadManager::finishLanding()
{
    landing = false;
    emit landed();
}

void DownloadManager::startFlush()
{
    groupTimer.stop();
    // One group at a time on the disk thread; the next one starts when it is done. While a group
    // is put in place with questions, the timer of the next one changes nothing.
    if (installing || flushTask.valid() || verified.empty())
        return;
    flushing = takeVerified();
    const QVector<QFileDevice *> files = openFiles(flushing);
    // The wait for the disk overlaps with fetching the next files; nothing on this thread touches
    // these files until the result is back.
    flushTask = std::async(std::launch::async, [this, files] {
        QVector<bool> onDisk = PlatformFiles::flushAllToDisk(files);
        QMetaObject::invokeMethod(this, &DownloadManager::groupFlushed, Qt::QueuedConnection);
        return onDisk;
    });
}

void DownloadManager::groupFlushed()
{
    // The group may have been finished already by a caller that could not wait for this turn.
    if (!flushTask.valid() || installing)
        return;
    if (landing) {
        // Nobody is asked any more: what cannot be put in place now is reported failed.
        finishFlushing(Asking::Never);
        if (verified.empty())
            finishLanding();
        else
            startFlush();
        return;
    }
    finishFlushing(Asking::Defer);
    if (groupFull())
        startFlush();
    else if (!verified.empty() && verified.back().file && !groupTimer.isActive())
        groupTimer.start();
}

// Waits for the group on the disk thread and puts it in place.
void DownloadManager::finishFlushing(Asking asking)
{
    if (!flushTask.valid())
        return;
    const QVector<bool> onDisk = flushTask.get();
    std::vector<Verified> group = std::move(flushing);
    flushing.clear();
    std::vector<Verified> waiting = putInPlace(group, onDisk, asking);
    // Left for a later try with questions, ahead of the files verified after them.
    verified.insert(verified.begin(), std::make_move_iterator(waiting.begin()), std::make_move_iterator(waiting.end()));
}

void DownloadManager::installVerified(Asking asking)
{
    // A question's nested event loop may fire the group timer: the group in hand is finished first.
    if (installing)
        return;
    installing = true;
    groupTimer.stop();
    finishFlushing(asking);
    if (!verified.empty()) {
        std::vector<Verified> group = takeVerified();
        verified = putInPlace(group, PlatformFiles::flushAllToDisk(openFiles(group)), asking);
    }
    installing = false;
}

// Renames a group whose files have been forced to the disk (onDisk: one result per file that was
// still open, in order); returns what a deferred try left for later.
std::vector<DownloadManager::Verified> DownloadManager::putInPlace(std::vector<Verified> &group,
                                                                    const QVector<bool> &onDisk, Asking asking)
{
    std::vector<Verified> waiting;
    int flushIndex = 0;
    for (Verified &item : group) {
        if (item.file) {
            if (!onDisk.value(flushIndex++)) {
                const qint64 room = PlatformFiles::freeSpace(QFileInfo(item.tempFilePath).absolutePath());
                item.file->close();
                QFile::remove(item.tempFilePath);
                fail(item.item, room == 0 ? tr("no space left on the disk") : tr("cannot write the file"));
                continue;
            }
            item.file->close();
            item.file.reset();
        }
        if (install(item, asking))
            emit finishOneFile(item.url, item.item, item.tempFilePath);
        else if (asking == Asking::Defer && QFileInfo::exists(item.tempFilePath))
            waiting.push_back(std::move(item));
    }
    return waiting;
}

void DownloadManager::discardTempFile()
{
    if (!file)
        return;
    file->close();
    QFile::remove(tempFilePath);
    file.reset();
}

bool DownloadManager::askRetry(const QString &reason)
{
    // What has arrived is in place before the user decides, and Cancel ends everything.
    installVerified(Asking::Ask);
    // The person sees which file failed and why, in the question and in the window behind it.
    const QString failure = tr("%1: %2").arg(currentFile->path, reason);
    emit reportError(currentFile->url, failure);
    if (questions.retryDownload(currentFile->path, failure)) {
        queue.prepend(currentFile);
        return true;
    }
    fail(currentFile, reason);
    discardAhead();
    emit canceled();
    return false;
}

// Puts a verified temporary file, already on the disk, in place; false when the destination keeps
// its old state. Deferred, a failure is left for a later try with questions and reports nothing.
bool DownloadManager::install(Verified &item, Asking asking)
{
    using Replacement = Platform::Replacement;
    Platform &platform = Platform::instance();
    const QString &destination = item.destination;
    Replacement result = platform.replaceFile(item.tempFilePath, destination);
    if (result == Replacement::Done)
        return true;
    if (asking == Asking::Defer)
        return false;
    // Only a destination that a running program holds can be freed by ending that program; every
    // other failure is reported as it is and touches no process.
    while (result == Replacement::Busy && asking == Asking::Ask) {
        if (!questions.endProgramHolding(destination))
            break;
        platform.endProcessesHoldingFile(destination);
        result = platform.replaceFile(item.tempFilePath, destination);
    }
    if (result == Replacement::Done)
        return true;

    QFile::remove(item.tempFilePath);
    if (asking == Asking::Ask)
        questions.fileNotReplaced(destination);
    switch (result) {
    case Replacement::Busy:
        fail(item.item, tr("the file is in use"));
        break;
    case Replacement::FolderInTheWay:
        fail(item.item, tr("a folder is in the way"));
        break;
    case Replacement::NotWritable:
        fail(item.item, tr("cannot write to the folder"));
        break;
    case Replacement::ReadOnly:
        fail(item.item, tr("the file is read-only"));
        break;
    case Replacement::NoSpace:
        fail(item.item, tr("no space left on the disk"));
        break;
    default:
        fail(item.item, tr("cannot replace the file"));
        break;
    }
    return false;
}
