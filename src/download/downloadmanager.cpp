#include "download/downloadmanager.h"

#include "ask/questions.h"
#include "download/failurereasons.h"
#include "local/localpackage.h"
#include "platform/contentdecoder.h"
#include "platform/network.h"
#include "platform/sha256.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

// The reply hands over at most this much at a time, so a fast server cannot pile a large body up
// in memory while the content is being inflated, hashed and written.
constexpr qint64 replyBufferBytes = 1 << 20;

int httpStatus(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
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

// Digits only, as a byte count; -1 for anything else.
qint64 byteCount(const QByteArray &text)
{
    const QByteArray digits = text.trimmed();
    if (digits.isEmpty() || digits.size() > 18)
        return -1;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return -1;
    }
    return digits.toLongLong();
}

// An HTTP date as servers write it ("Sun, 06 Nov 1994 08:49:37 GMT"); invalid for anything else.
QDateTime httpDate(const QByteArray &text)
{
    QDateTime date = QLocale::c().toDateTime(QString::fromLatin1(text.trimmed()), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    date.setTimeSpec(Qt::UTC);
    return date;
}

// What names the body of `reply` well enough for a range request to go on with it: a strong entity
// tag, or else a modification time at least a second older than the reply itself (a file changed
// within its second would otherwise keep its name).
KeptParts::Validator validatorOf(const QNetworkReply *reply)
{
    KeptParts::Validator validator;
    const QByteArray etag = reply->rawHeader("ETag").trimmed();
    if (etag.size() >= 2 && etag.startsWith('"') && etag.endsWith('"')) {
        validator.etag = etag;
        return validator;
    }
    if (!etag.isEmpty())
        return validator; // a weak tag: no range may rest on it
    const QByteArray modified = reply->rawHeader("Last-Modified").trimmed();
    const QDateTime changed = httpDate(modified);
    const QDateTime sent = httpDate(reply->rawHeader("Date"));
    if (changed.isValid() && sent.isValid() && changed.secsTo(sent) >= 1)
        validator.lastModified = modified;
    return validator;
}

} // namespace

DownloadManager::DownloadManager(const BaseDir &base, QNetworkAccessManager &network, Questions &questions, QObject *parent)
    : QObject(parent), questions(questions), network(network), baseDir(base), stagingFolder(base), group(questions),
      payload(this, {[this] {
                         // The body's threads have caught up: what waits in the socket is read now.
                         downloadReadyRead();
                         emitProgress();
                     },
                     [this] { stopReceiving(); }, [this] { bodyFinished(); }})
{
    // The declared length bounds what the file may take on the disk, so a full folder is known
    // before anything is written.
    payload.setDeclaredHandler([this](qint64 declared) {
        if (stagingFolder.hasRoomFor(QFileInfo(tempFilePath).absolutePath(), declared))
            return true;
        localFailure = FailureReasons::noSpace();
        return false;
    });
    connect(&group, &InstallGroup::installed, this, &DownloadManager::finishOneFile);
    connect(&group, &InstallGroup::failed, this, &DownloadManager::fail);
    connect(&group, &InstallGroup::placed, this, &DownloadManager::placed);
}

DownloadManager::~DownloadManager()
{
    // The reply in flight ends here, also on a shared network that goes on serving others; that
    // abort is not a failed download to ask about, and its partial temporary file is of no use to
    // anyone.
    dropReply();
    payload.abandon();
    if (file && !keepCutPart())
        discardTempFile();
    // Verified files that were never put in place go with the group.
    ahead.discard();
}

bool DownloadManager::isTemporaryFileName(const QString &fileName)
{
    return StagingFolder::isTemporaryFileName(fileName);
}

void DownloadManager::appendFiles(const QList<LocalFile *> &files, const QHash<const LocalFile *, QUrl> &signedUrls)
{
    for (auto it = signedUrls.constBegin(); it != signedUrls.constEnd(); ++it)
        urls.insert(it.key(), it.value());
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
        currentUrl = urls.value(item, item->url);
        currentFile = item;
        redirects = 0;
        takeKeptPart(item);
        resetContent();
        sendRequest(currentUrl);
        prepareAhead();
        return;
    }
    group.installAll(InstallGroup::Asking::Ask);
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
    StagingFolder::Staging staging = stagingFolder.stageAhead(item->path);
    if (!staging.file)
        return;
    ahead.item = item;
    ahead.destination = staging.destination;
    ahead.tempFilePath = staging.file->fileName();
    ahead.file = std::move(staging.file);
}

void DownloadManager::discardAhead()
{
    ahead.discard();
    ahead = StagedFile();
}

// Everything that can be known about the destination before its bytes are fetched: a file that
// cannot be put in place is not downloaded at all.
bool DownloadManager::prepare(LocalFile *item)
{
    if (ahead.file && ahead.item == item) {
        destination = ahead.destination;
        tempFilePath = ahead.tempFilePath;
        file = std::move(ahead.file);
        ahead = StagedFile();
        return true;
    }
    discardAhead();
    StagingFolder::Staging staging = stagingFolder.stage(item->path);
    switch (staging.refusal) {
    case StagingFolder::Refusal::None:
        break;
    case StagingFolder::Refusal::PathRefused:
        group.installAll(InstallGroup::Asking::Ask);
        questions.fileNotReplaced(QDir(baseDir.path()).filePath(item->path));
        fail(item, tr("path refused"));
        return false;
    case StagingFolder::Refusal::FolderInTheWay:
        group.installAll(InstallGroup::Asking::Ask);
        questions.fileNotReplaced(staging.destination);
        fail(item, FailureReasons::folderInTheWay());
        return false;
    case StagingFolder::Refusal::FolderNotCreated:
        group.installAll(InstallGroup::Asking::Ask);
        questions.folderNotCreated(staging.folder);
        fail(item, tr("cannot create the folder"));
        return false;
    case StagingFolder::Refusal::NotWritable:
        emit reportError(urls.value(item, item->url), tr("failed to create temporary file for %1").arg(item->path));
        fail(item, FailureReasons::cannotWriteToFolder());
        return false;
    }
    destination = staging.destination;
    file = std::move(staging.file);
    tempFilePath = file->fileName();
    return true;
}

void DownloadManager::sendRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    // Every redirect passes through downloadFinished, where its target is judged.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The body compresses itself; a content coding on top would only be inflated whole by QNetworkAccessManager.
    ContentDecoder::prepare(request, ContentDecoder::Accept::Identity);
    // Only the rest of a kept part is asked for, and only while the body is still the one it came
    // from; every redirect on the way carries the same question.
    if (resuming) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(resumePoint.bodyOffset) + '-');
        request.setRawHeader("If-Range", contentValidator.ifRange());
    }
    reply = network.get(request);
    ++requestSerial;
    headTaken = false;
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
    restartWhole = false;
    localFailure.clear();
    payload.start(file.get());
    // A kept part goes on where it ends once the server has said it still has that body.
    if (resuming)
        return;
    // A fresh file is empty already: nothing to cut off (pos counts what is still buffered too).
    if (file && file->pos() != 0 && (!file->resize(0) || !file->seek(0)))
        localFailure = FailureReasons::cannotWrite();
}

void DownloadManager::takeKeptPart(LocalFile *item)
{
    resuming = false;
    contentValidator = KeptParts::Validator();
    bodySize = -1;
    if (!stagingFolder.keptParts().mayHaveParts())
        return;
    const QString name = StagingFolder::freeTemporaryName(QFileInfo(destination).absolutePath());
    KeptParts::Part part = stagingFolder.keptParts().take(identityOf(item), destination, name);
    if (!part.file)
        return;
    // The fresh temporary file made for it is of no use: the kept part stands in its place.
    discardTempFile();
    tempFilePath = name;
    file = std::move(part.file);
    resumePoint = part.point;
    contentValidator = part.validator;
    bodySize = part.bodySize;
    resuming = true;
    emit infoResumedAt(resumePoint.contentOffset);
}

KeptParts::Identity DownloadManager::identityOf(const LocalFile *item)
{
    // The record's own address, never the signed one: a download token is not kept anywhere.
    return {item->path, item->checksum,
            item->url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString(QUrl::FullyEncoded)};
}

// Keeps what arrived of the current file for a later try, where that is worth it and can be gone
// on with. True when kept; the temporary file is then no longer this run's.
bool DownloadManager::keepCutPart()
{
    if (!file || !currentFile || payload.tooLong() || payload.broken() || payload.writeFailed() || !localFailure.isEmpty())
        return false;
    payload.abandon();
    ResumePoint point = payload.committed();
    // Nothing new arrived since the part was taken: it is kept as it was.
    if (resuming && (!point.isValid() || point.contentOffset <= resumePoint.contentOffset))
        point = resumePoint;
    if (!stagingFolder.keptParts().keep(identityOf(currentFile), destination, *file, tempFilePath, point,
                                        contentValidator, bodySize))
        return false;
    file.reset();
    resuming = false;
    return true;
}

// Whether a 206 is the rest of the kept part's body: the range asked for, to the end of a body of
// the length and name it had.
bool DownloadManager::rangeFits(const QNetworkReply *partial) const
{
    const QByteArray range = partial->rawHeader("Content-Range").trimmed();
    if (!range.startsWith("bytes ") || partial->rawHeader("Content-Type").trimmed().toLower().startsWith("multipart/"))
        return false;
    const int dash = range.indexOf('-');
    const int slash = range.indexOf('/');
    if (dash < 0 || slash < dash)
        return false;
    const qint64 first = byteCount(range.mid(6, dash - 6));
    const qint64 last = byteCount(range.mid(dash + 1, slash - dash - 1));
    const qint64 total = byteCount(range.mid(slash + 1));
    if (first != resumePoint.bodyOffset || last < first || total != last + 1 || (bodySize >= 0 && total != bodySize))
        return false;
    const KeptParts::Validator now = validatorOf(partial);
    return (now.etag.isEmpty() || now.etag == contentValidator.etag)
           && (now.lastModified.isEmpty() || contentValidator.lastModified.isEmpty() || now.lastModified == contentValidator.lastModified);
}

void DownloadManager::downloadReadyRead()
{
    // A reply aborted by the time-out or by stopReceiving is closed: it has nothing more to read.
    if (!reply || !reply->isOpen())
        return;
    // The body of a redirect or of an error is not the file, and is not read.
    if (!successful(httpStatus(reply)))
        return;
    // While the body's threads are behind, the rest stays in the socket: the connection then holds
    // the server back, and nothing piles up here.
    while (reply && reply->bytesAvailable() > 0) {
        const qint64 room = payload.room();
        if (room <= 0)
            break;
        const QByteArray data = reply->read(std::min(room, reply->bytesAvailable()));
        if (data.isEmpty())
            break;
        consume(data.constData(), data.size());
    }
}

void DownloadManager::downloadHeaders()
{
    // The head decides once per reply: a second notice must not start its body over.
    if (!reply || headTaken)
        return;
    headTaken = true;
    const int status = httpStatus(reply);
    if (status == 302) {
        // Followed as soon as it is known; a body that never ends would otherwise hold the run.
        redirecting = true;
    } else if (resuming && status == 416) {
        // The range does not fit the body the server has now: the file starts over.
        restartWhole = true;
    } else if (!successful(status)
               || ContentDecoder::codingOf(reply->rawHeader("Content-Encoding")) != ContentDecoder::Coding::Identity) {
        // A reply that is not the file, or the file in a coding it was not asked for.
        refused = true;
    } else if (resuming && status == 206) {
        if (!rangeFits(reply)) {
            restartWhole = true;
        } else if (!payload.resume(file.get(), resumePoint)) {
            restartWhole = true;
        } else {
            const KeptParts::Validator now = validatorOf(reply);
            if (!now.isEmpty())
                contentValidator = now;
            return;
        }
    } else {
        if (resuming) {
            // The whole body: the server has another one now, or answers no ranges. It is read from
            // its first byte, and what was kept is dropped.
            resuming = false;
            if (!file->resize(0) || !file->seek(0)) {
                localFailure = FailureReasons::cannotWrite();
                stopReceiving();
                return;
            }
            payload.start(file.get());
        }
        contentValidator = validatorOf(reply);
        bodySize = byteCount(reply->rawHeader("Content-Length"));
        return;
    }
    // The head has decided; the body is not waited for: the reply ends on the next turn, and its
    // connection with it.
    const quint64 current = requestSerial;
    QMetaObject::invokeMethod(this, [this, current] {
        if (reply && current == requestSerial)
            downloadFinished();
    }, Qt::QueuedConnection);
}

void DownloadManager::downloadProgress(qint64, qint64)
{
    emitProgress();
}

// The installed content, not the compressed body: what the person waits for is the file.
void DownloadManager::emitProgress()
{
    emit infoDownloadProgress(payload.contentSize(), payload.declaredSize());
}

void DownloadManager::consume(const char *data, qint64 size)
{
    // Nor is a range that does not fit the kept part read into it.
    if (refused || restartWhole || !localFailure.isEmpty())
        return;
    const bool wasStopped = payload.stopped();
    payload.feed(data, size);
    // A body that cannot be the file will not become one: nothing more is waited for.
    if (!wasStopped && (payload.stopped() || !localFailure.isEmpty()))
        stopReceiving();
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
    ending = Ending();
    ending.status = status;
    ending.error = done->error();
    ending.errorText = done->errorString();
    ending.url = done->url();
    if (status == 302)
        ending.redirectTarget = done->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    done->disconnect(this);
    // A reply let go before its end stops here, with its connection: the server may go on sending
    // a body without end, and none of it is to be read or kept.
    if (!done->isFinished())
        done->abort();
    done->deleteLater();
    reply = nullptr;
    // The body's verdict comes once everything that arrived is inflated and written.
    waitingForBody = true;
    if (payload.finish())
        bodyFinished();
}

void DownloadManager::bodyFinished()
{
    if (!waitingForBody)
        return;
    waitingForBody = false;
    const int status = ending.status;
    if (payload.writeFailed() && localFailure.isEmpty())
        localFailure = StagingFolder::failedForSpace(*file, std::max<qint64>(1, payload.declaredSize() - payload.contentSize()))
                           ? FailureReasons::noSpace()
                           : FailureReasons::cannotWrite();

    if (restartWhole) {
        // What was kept is not the start of the body the server has: the file is fetched whole.
        resuming = false;
        resetContent();
        sendRequest(currentUrl);
        return;
    }

    if (!localFailure.isEmpty()) {
        // The folder, not the server, is at fault: asking to fetch again would not help.
        discardTempFile();
        fail(currentFile, localFailure);
        startNextDownload();
        return;
    }

    // A redirect and a stream that broke are cut short on purpose: that abort is no failure of its own.
    const bool stoppedHere = redirecting || (payload.broken() && !refused);
    bool failed = (ending.error != QNetworkReply::NoError && !stoppedHere) || payload.tooLong() || refused;
    if (status == 302 && !failed) {
        const QUrl &target = ending.redirectTarget;
        const QUrl resolved = ending.url.resolved(target);
        if (!target.isEmpty() && followable(ending.url, resolved) && ++redirects <= maxRedirects) {
            // The new body starts from nothing: bytes of the redirect reply are not the file.
            resetContent();
            sendRequest(resolved);
            return;
        }
        failed = true;
    }
    if (failed) {
        // What arrived of a transfer cut off is kept for the next try (a part taken up again stays
        // as it was when the server failed this time); a refused body keeps nothing.
        if (!keepCutPart())
            discardTempFile();
        if (status == 403 && forbidden && forbidden()) {
            // Asked again once the download token has been renewed: no retry question for it.
            queue.prepend(currentFile);
            return;
        }
        QString reason;
        if (payload.tooLong())
            reason = tr("the content is longer than it declared");
        else if (status >= 300)
            reason = tr("the server answered HTTP %1").arg(status);
        else if (refused)
            reason = tr("the file arrived in a content coding it was not asked for");
        else if (ending.error == QNetworkReply::OperationCanceledError)
            reason = tr("no data arrived in time");
        else
            reason = ending.errorText;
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
    emitProgress();
    keepVerified();
    startNextDownload();
}

void DownloadManager::keepVerified()
{
    // Counted before the group can put it in place: its finishOneFile never comes first.
    emit fileVerified(currentFile);
    group.add(StagedFile{currentFile, currentUrl, tempFilePath, destination, std::move(file)}, payload.contentSize());
}

void DownloadManager::resumeWith(const QHash<const LocalFile *, QUrl> &signedUrls)
{
    for (auto it = signedUrls.constBegin(); it != signedUrls.constEnd(); ++it)
        urls.insert(it.key(), it.value());
    if (!queue.isEmpty())
        startNextDownload();
}

void DownloadManager::setGroupLimits(int files, qint64 bytes) { group.setLimits(files, bytes); }

void DownloadManager::installVerifiedNow() { group.installAll(InstallGroup::Asking::Never); }

void DownloadManager::stopFetching()
{
    queue.clear();
    dropReply();
    waitingForBody = false;
    if (!keepCutPart())
        discardTempFile();
    discardAhead();
}

void DownloadManager::dropReply()
{
    if (!reply)
        return;
    QNetworkReply *stopped = reply;
    reply = nullptr;
    stopped->disconnect(this);
    // Ends the transfer and closes its connection now; a reply that has already ended is only let go.
    if (!stopped->isFinished())
        stopped->abort();
    stopped->deleteLater();
}

bool DownloadManager::placeInBackground()
{
    stopFetching();
    return group.placeInBackground();
}

void DownloadManager::placeNow() { group.placeNow(); }

void DownloadManager::discardTempFile()
{
    // The body's threads let go of the file first.
    payload.abandon();
    StagedFile{currentFile, currentUrl, tempFilePath, destination, std::move(file)}.discard();
}

bool DownloadManager::askRetry(const QString &reason)
{
    // What has arrived is in place before the user decides, and Cancel ends everything.
    group.installAll(InstallGroup::Asking::Ask);
    // The person sees which file failed and why, in the question and in the window behind it.
    const QString failure = tr("%1: %2").arg(currentFile->path, reason);
    emit reportError(currentUrl, failure);
    if (questions.retryDownload(currentFile->path, failure)) {
        queue.prepend(currentFile);
        return true;
    }
    fail(currentFile, reason);
    discardAhead();
    emit canceled();
    return false;
}
