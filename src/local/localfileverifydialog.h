#pragma once

#include "local/localpackage.h"
#include "server/localtoken.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <QMutex>
#include <QTimer>

#include <memory>

namespace Ui {
class LocalFileVerifyDialog;
}
class LocalFileVerify;
class MessageBoxQuestions;
class Questions;

// The modal window that runs a LocalFileVerify over installed packages, logs what it finds and
// offers to download missing or damaged files again. Nothing is written to the store.
class LocalFileVerifyDialog : public QDialog
{
    Q_OBJECT
public:
    LocalFileVerifyDialog(const QString &baseDir, const QString &serverUrl, QWidget *parent = nullptr);
    // Waits for a worker that is still running; it has been asked to stop when the dialog closed.
    ~LocalFileVerifyDialog() override;

    // Runs the verification modally; 1 accepted, 0 rejected. `packages` must stay alive and
    // unchanged until this returns. An empty list returns 1 at once without showing anything.
    int verify(const LocalPackageList &packages, const LocalTokenPtr &token, bool silent);

    // Who answers whether to fetch damaged files again; this dialog's message boxes unless set.
    // `questions` must outlive the dialog.
    void setQuestions(Questions &questions);

    // Shows a file or folder in the file manager; false when the file manager could not be started.
    static bool showInExplorer(const QString &path);

    // Files that could not be opened in the last run: neither listed nor offered for download, and
    // not confirmed either.
    int unreadableCount() const { return unreadable; }

    // Closing the dialog, by verifyDone or by the user, detaches the worker first, so that no
    // report arriving later can reach a dialog that has already given its result.
    void done(int result) override;

public slots:
    void beginVerifyPackage(int index, LocalPackage *pkg);
    void beginVerifyFile(int index, LocalFile *file);
    void fileNotExists(int index, LocalFile *file);
    void fileOpenFailed(int index, LocalFile *file);
    void fileChecksumMismatch(int index, LocalFile *localFile);
    void fileVerified(int index, LocalFile *localFile);
    void verifyDone();

private:
    void appendLog(const QString &line);
    void addFailed(LocalFile *file);
    void detachWorker();
    // Puts what the reports gathered since the last tick on the screen in one go.
    void showPending();
    void showReports(const QStringList &pendingLog, const QStringList &pendingFailed, int pendingPkgValue,
                     int pendingFileMaximum, int pendingFileValue);

    // The worker reports several times per file, far faster than a screen can follow: the slots
    // only note what changed, and a timer shows it a few times a second, so a run over many files
    // costs about what the worker costs.
    static constexpr int refreshIntervalMs = 200;
    QTimer refresh;
    QMutex reportLock; // guards the pending reports, the failed list and the unreadable count
    QStringList pendingLog;
    QStringList pendingFailed;
    int pendingPkgValue = 0;
    int pendingFileMaximum = 0;
    int pendingFileValue = 0;

    std::unique_ptr<Ui::LocalFileVerifyDialog> ui;
    std::unique_ptr<MessageBoxQuestions> boxQuestions;
    Questions *questions = nullptr;
    LocalFileVerify *worker = nullptr;
    QList<LocalFile *> failedFiles;
    QString baseDir;
    QString serverUrl;
    LocalTokenPtr token;
    bool silent = false;
    int unreadable = 0;
};
