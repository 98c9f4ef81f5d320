#pragma once

#include "download/installgroup.h"
#include "download/payloadpipeline.h"
#include "download/stagingfolder.h"
#include "local/localpackage.h"
#include "platform/network.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class Questions;
class QFile;

// Fetches one batch of files strictly one after another, inflates each body as it arrives, checks
// it against the file's SHA-256 and puts it in place under the base directory.
//
// What the signals promise, per item of the batch:
// - finishOneFile(url, file, fileName) is emitted only when the file is now in place at its
//   destination, complete and matching its checksum. `fileName` is the temporary file it was
//   written to (gone after the rename). Verified files are put in place in groups (see below), so
//   a file's finishOneFile may follow the infoBeginFilePath of the files after it; it always
//   follows its own infoBeginFilePath and comes before finished() or canceled().
// - fileVerified(file) is emitted when the file's content has arrived whole and matched its
//   checksum, before its group goes to the disk; finishOneFile or fileFailed follows for it later.
// - fileFailed(file, reason) is emitted once for each item that will not be in place: dropped (no
//   temporary file could be made), path refused, a folder in the way, a folder that cannot be
//   written or created, no space left, a failed move, and the current item when the user cancels
//   in the retry question (then canceled() follows). `reason` is a short translated text.
// - After canceled(), nothing more is emitted; items still queued are simply not in place.
// - finished() follows the last item when the batch was not cancelled.
//
// Replacement is safe against a crash at any moment: the content goes to a hidden temporary file in
// the destination's own folder (StagingFolder), is forced to the disk and then renamed over the
// destination in one step (InstallGroup), so each destination holds either its old or its new
// complete file. The next item's temporary file may be made while the current reply is on its
// way; one that ends up unused is removed at once, also on cancel. Verified files are put in place
// in groups; before any question to the user and at the end of the batch, whatever has been
// verified is put in place before going on.
//
// A large body is inflated, hashed and written on threads of their own (PayloadPipeline) while this
// thread reads the socket; progress counts the content as installed. When the transfer of a large
// file is cut off (the connection drops, no data arrives in time, the batch is cancelled or the
// manager destroyed), what arrived is kept beside its destination (KeptParts), and the next try, in
// this batch or a later one, asks only for the rest: "Range" from the last resume point, with
// "If-Range" naming the body it came from. A 206 that is exactly that rest is read into the kept
// part; a whole body (200) is read from its first byte instead; a 416 or a 206 that does not fit
// starts the file over at once, without a question. The checksum decides as for any file, and a
// mismatch starts the next try from the first byte.
class DownloadManager : public QObject
{
    Q_OBJECT
public:
    // Puts files under `base`, fetched through the run's `network`; every question of the batch
    // goes to `questions`. Both must outlive the manager.
    DownloadManager(const BaseDir &base, QNetworkAccessManager &network, Questions &questions, QObject *parent = nullptr);
    ~DownloadManager() override;

    // Takes the one batch of this manager, in the order to fetch; the records stay the caller's.
    // Each file is fetched from its entry in `urls` (a signed address the record need not carry),
    // or from the record's own URL where it has none.
    void appendFiles(const QList<LocalFile *> &files, const QHash<const LocalFile *, QUrl> &urls = {});

    // A redirect chain longer than this is a failed download, so that a server that redirects in
    // a circle cannot keep an unattended run busy for ever.
    static constexpr int maxRedirects = 20;

    static constexpr int maxGroupFiles = InstallGroup::maxFiles;
    static constexpr qint64 maxGroupBytes = InstallGroup::maxBytes;
    // Smaller groups than the defaults above (never larger): each group then reaches the disk
    // sooner, at more cost per file.
    void setGroupLimits(int files, qint64 bytes);

    // Puts every file fetched and verified so far in place now, without asking anything (a file a
    // running program holds keeps its old content and is reported failed). For a batch that ends
    // early, so that what has arrived is not thrown away.
    void installVerifiedNow();

    // Ends the batch early without waiting for the disk: nothing more is fetched or asked, and the
    // files verified so far go on to the disk on the thread of their group and are put in place
    // without questions (a file a running program holds keeps its old content and is reported
    // failed). True when some are still on their way; placed() follows when the last of them is in
    // place or reported failed.
    bool placeInBackground();
    // Puts what placeInBackground left on its way in place now, on this thread, and emits placed().
    void placeNow();

    // Whether `fileName` (a name without folder) is one of the temporary files this program writes.
    static bool isTemporaryFileName(const QString &fileName);

    // A file the server refused with 403 (Forbidden): the download token it was signed with may
    // have expired while the batch ran. When `handler` returns true the file goes back to the front
    // of the queue and the batch waits for resumeWith(); otherwise, or without a handler, it fails
    // as any refused file does.
    void setForbiddenHandler(std::function<bool()> handler) { forbidden = std::move(handler); }
    // Goes on with a batch that waits after a 403, each file fetched from its entry in `signedUrls`
    // from now on (or as before where it has none).
    void resumeWith(const QHash<const LocalFile *, QUrl> &signedUrls);

signals:
    void finished();
    void finishOneFile(QUrl url, LocalFile *file, QString fileName);
    void reportError(QUrl url, QString reason);
    void infoDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void infoBeginFilePath(QString filepath);
    // The current file goes on from a part kept of it: its first `keptBytes` of content are there
    // already, and its progress counts from them.
    void infoResumedAt(qint64 keptBytes);
    void canceled();
    void fileFailed(LocalFile *file, QString reason);
    void fileVerified(LocalFile *file);
    void placed();

public slots:
    void startNextDownload();
    void downloadFinished();
    void downloadReadyRead();
    void downloadHeaders();
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);

private:
    bool prepare(LocalFile *item);
    void prepareAhead();
    void discardAhead();
    void sendRequest(const QUrl &url);
    void resetContent();
    void consume(const char *data, qint64 size);
    void emitProgress();
    void bodyFinished();
    void takeKeptPart(LocalFile *item);
    bool keepCutPart();
    bool rangeFits(const QNetworkReply *partial) const;
    static KeptParts::Identity identityOf(const LocalFile *item);
    void stopReceiving();
    void discardTempFile();
    bool askRetry(const QString &reason);
    void keepVerified();
    void fail(LocalFile *item, const QString &reason);
    void stopFetching();
    void dropReply();

    Questions &questions;
    QNetworkAccessManager &network;
    QList<LocalFile *> queue;
    QHash<const LocalFile *, QUrl> urls;
    std::unique_ptr<QFile> file;
    QNetworkReply *reply = nullptr;
    QUrl currentUrl;
    LocalFile *currentFile = nullptr;
    QString tempFilePath;
    BaseDir baseDir;
    QString destination;
    StagingFolder stagingFolder;

    // What the current reply told as it ended, kept until its body is inflated and written.
    struct Ending {
        int status = 0;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorText;
        QUrl url;
        QUrl redirectTarget;
    };
    Ending ending;
    bool waitingForBody = false;

    // A kept part the current file goes on from: where it ends, and how the server named its body.
    bool resuming = false;
    ResumePoint resumePoint;
    // The body whose content is in the temporary file: its validator and whole length (-1: untold).
    KeptParts::Validator contentValidator;
    qint64 bodySize = -1;
    // The server's answer does not fit the kept part: the file is fetched again from its first byte.
    bool restartWhole = false;
    bool redirecting = false; // a redirect, whose body is not read
    bool headTaken = false;   // the current reply's head has been judged
    quint64 requestSerial = 0; // tells the current request from earlier ones
    bool refused = false;     // a reply that is not the file: an error status or a coding not asked for
    QString localFailure; // why the temporary file could not take the content, if it could not
    int redirects = 0;

    std::function<bool()> forbidden;

    // Fetched and verified, waiting under their temporary names to be put in place.
    InstallGroup group;
    // The next item's temporary file, made while the current reply was on its way.
    StagedFile ahead;

    // The body of the current reply: its length prefix, inflated content and checksum. Last, so
    // that its threads end before anything they write to goes.
    PayloadPipeline payload;
};
