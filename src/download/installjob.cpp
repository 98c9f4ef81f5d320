#include "download/installjob.h"

#include "local/localpackage.h"
#include "server/serverapi.h"

#include <QCoreApplication>
#include <QDebug>

InstallJob::InstallJob(const BaseDir &base, QNetworkAccessManager &network, Questions &questions, QObject *parent)
    : QObject(parent), tokenVerifyManager(network), downloads(base, network, questions)
{
    connect(&tokenVerifyManager, &TokenVerifyManager::finished, this, &InstallJob::tokenAccepted);
    connect(&tokenVerifyManager, &TokenVerifyManager::reportError, this, [this](const QString &reason) {
        if (renewing) {
            // The files go on with the token they had; a file refused again fails as usual.
            renewing = false;
            if (!stopped)
                downloads.resumeWith({});
            return;
        }
        qDebug() << "verify error" << reason;
        unreachedReason = QCoreApplication::translate("DownloadDialog", "failed to verify token");
        emit tokenRefused(reason);
    });
    connect(&downloads, &DownloadManager::infoBeginFilePath, this, &InstallJob::fileStarted);
    connect(&downloads, &DownloadManager::infoDownloadProgress, this, &InstallJob::progress);
    connect(&downloads, &DownloadManager::infoResumedAt, this, &InstallJob::fileResumedAt);
    connect(&downloads, &DownloadManager::reportError, this, [this](const QUrl &, const QString &text) { emit errorText(text); });
    connect(&downloads, &DownloadManager::fileVerified, this, [this](LocalFile *file) {
        renewable = true;
        emit fileVerified(file);
    });
    // A download token can expire before a long batch ends. A file refused after others were
    // accepted under the same token is met by one new verification, and the refused file and the
    // rest are fetched with the new token; a file refused under a token that has fetched nothing
    // yet fails as usual, so a server that refuses everything is not asked for ever.
    downloads.setForbiddenHandler([this] {
        if (!renewable || stopped)
            return false;
        renewable = false;
        renewing = true;
        tokenVerifyManager.verify(token, verifyUrl);
        return true;
    });
    connect(&downloads, &DownloadManager::finishOneFile, this, [this](const QUrl &, LocalFile *file, const QString &) {
        if (!file || inPlace.contains(file))
            return;
        inPlace.insert(file);
        emit fileInPlace(file);
    });
    connect(&downloads, &DownloadManager::fileFailed, this, &InstallJob::fileFailed);
    connect(&downloads, &DownloadManager::finished, this, [this] {
        unreachedReason = QCoreApplication::translate("DownloadDialog", "the download did not reach it");
        emit finished();
    });
    connect(&downloads, &DownloadManager::canceled, this, [this] {
        unreachedReason = QCoreApplication::translate("DownloadDialog", "the download did not reach it");
        emit canceled();
    });
    connect(&downloads, &DownloadManager::placed, this, [this] {
        placingFiles = false;
        emit placed();
    });
    unreachedReason = QCoreApplication::translate("DownloadDialog", "the download was cancelled");
}

InstallJob::~InstallJob() = default;

void InstallJob::setBatch(const LocalTokenPtr &token, const QString &verifyUrl, const QList<LocalFile *> &files)
{
    // A record listed twice would be fetched twice.
    QSet<LocalFile *> seen;
    batch.clear();
    for (LocalFile *file : files) {
        // The first occurrence keeps its place: A, null, B, A becomes A, B.
        if (file && !seen.contains(file)) {
            seen.insert(file);
            batch.append(file);
        }
    }
    this->token = token;
    this->verifyUrl = verifyUrl;
}

void InstallJob::start() { tokenVerifyManager.verify(token, verifyUrl); }

void InstallJob::tokenAccepted()
{
    const QString downloadToken = tokenVerifyManager.downloadToken();
    QHash<const LocalFile *, QUrl> signedUrls;
    for (LocalFile *file : qAsConst(batch))
        signedUrls.insert(file, ServerApi::withDownloadToken(file->url, downloadToken));
    if (renewing) {
        renewing = false;
        if (!stopped)
            downloads.resumeWith(signedUrls);
        return;
    }
    downloads.appendFiles(batch, signedUrls);
}

bool InstallJob::stop()
{
    stopped = true;
    placingFiles = downloads.placeInBackground();
    return placingFiles;
}
