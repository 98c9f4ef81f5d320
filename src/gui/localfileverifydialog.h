#pragma once

#include "core/verifyjob.h"
#include "download/planning.h"
#include "gui/viewthrottle.h"
#include "local/localpackage.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace Ui {
class LocalFileVerifyDialog;
}

// The modal window that shows a verification job over installed packages: what it reads, what it
// finds, and the offer to download missing or damaged files again. Nothing is written to the store.
class LocalFileVerifyDialog : public QDialog
{
    Q_OBJECT
public:
    // Verifies under `target`'s base directory; a repair fetches through it and asks its questions.
    explicit LocalFileVerifyDialog(const DownloadPlanning::Target &target, QWidget *parent = nullptr);
    // Waits for a worker that is still running; it has been asked to stop when the dialog closed.
    ~LocalFileVerifyDialog() override;

    // Runs the verification modally; 1 accepted, 0 rejected. `packages` must stay alive and
    // unchanged until this returns. An empty list returns 1 at once without showing anything.
    int verify(const LocalPackageList &packages, bool silent);

    // Shows a file or folder in the file manager; false when the file manager could not be started.
    static bool showInExplorer(const QString &path);

    // Files that could not be opened in the last run: neither listed nor offered for download, and
    // not confirmed either.
    int unreadableCount() const;
    // After verify: each file that is not in place with its checksum, with the reason (see
    // VerifyJob::remainingProblems); a run closed before its end says so in one line.
    QStringList problems() const;
    // The same, file by file.
    QList<VerifyJob::Problem> fileProblems() const;

    // Closing the dialog, by verifyDone or by the user, stops the job first, so that no report
    // arriving later can reach a dialog that has already given its result.
    void done(int result) override;

public slots:
    void verifyDone();

private:
    // Puts what the job gathered since the last tick on the screen in one go.
    void showPending();
    // The failed list shows what is still wrong now, and a box says so; the window stays open so
    // that the list can be read.
    void showRemaining(const QString &text);
    // Rows of the failed list, each whole in its tool tip.
    void addFailedRows(const QStringList &rows);

    // The worker reports several times per file, far faster than a screen can follow: the job
    // keeps what changed, and the window shows it a few times a second, so a run over many files
    // costs about what the worker costs.
    static constexpr int refreshIntervalMs = 200;
    ViewThrottle view{refreshIntervalMs, [this] { showPending(); }};

    std::unique_ptr<Ui::LocalFileVerifyDialog> ui;
    VerifyJob *job = nullptr; // a child: its worker waits with it when the window goes
    DownloadPlanning::Target target;
    bool silent = false;
    bool ended = false; // the job went through every file
};
