#pragma once

#include "download/downloadmanager.h"
#include "server/localtoken.h"
#include "server/tokenverifymanager.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <memory>

class Questions;
struct LocalFile;

// One install of a list of files, the protocol from end to end: the token is verified, every file
// URL is signed with the download token the server gave, and the list goes to the download queue.
// The job keeps count of which files are in place. It shows nothing and asks through `Questions`;
// a window or an unattended report observes it through its signals.
//
// The signed URLs stay inside the job: the records it was given keep their plain file URLs.
class InstallJob : public QObject
{
    Q_OBJECT
public:
    // Puts files under `base`, verifying and fetching through the run's `network`; its questions go
    // to `questions`. Both must outlive the job.
    InstallJob(const BaseDir &base, QNetworkAccessManager &network, Questions &questions, QObject *parent = nullptr);
    ~InstallJob() override;

    // The list to fetch; a file listed twice is fetched once. Nothing starts before start().
    void setBatch(const LocalTokenPtr &token, const QString &verifyUrl, const QList<LocalFile *> &files);
    // Starts the token verification; everything after it arrives through the event loop.
    void start();

    const QList<LocalFile *> &files() const { return batch; }
    // Whether the queue reported `file` in place, complete and matching its checksum.
    bool isInPlace(LocalFile *file) const { return inPlace.contains(file); }
    // How many files of the list are not in place.
    int missingCount() const { return batch.size() - inPlace.size(); }

    // Why the files the queue never reached are not in place, as far as the job knows now.
    QString notFetchedReason() const { return unreachedReason; }

    // Ends the job early without waiting for the disk: nothing more is fetched or asked, files
    // verified so far go on to their place on a thread of their own. True when some are still on
    // their way; placed() follows once they are in place or reported failed.
    bool stop();
    bool placing() const { return placingFiles; }
    // Puts the files still on their way in place now, on this thread; placed() is emitted before it returns.
    void placeNow() { downloads.placeNow(); }

signals:
    // The server did not accept the token; nothing will be fetched.
    void tokenRefused(QString reason);
    void fileStarted(QString path);
    // The current file goes on from a part a cut-off transfer kept: its first `keptBytes` are there.
    void fileResumedAt(qint64 keptBytes);
    void progress(qint64 bytesReceived, qint64 bytesTotal);
    void fileVerified(LocalFile *file);
    void fileInPlace(LocalFile *file);
    void fileFailed(LocalFile *file, QString reason);
    // A failure worth showing while the job goes on (the file and why, a folder not writable).
    void errorText(QString text);
    // Every file of the list had its turn.
    void finished();
    // A failed file was not tried again: the rest of the list is not fetched.
    void canceled();
    void placed();

private:
    void tokenAccepted();

    TokenVerifyManager tokenVerifyManager;
    DownloadManager downloads;
    LocalTokenPtr token;
    QString verifyUrl;
    QList<LocalFile *> batch;
    QSet<LocalFile *> inPlace;
    QString unreachedReason;
    bool placingFiles = false;
    bool renewable = false; // a file was accepted under the current download token
    bool renewing = false;  // the token is being verified again while the batch waits
    bool stopped = false;
};
