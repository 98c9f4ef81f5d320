#pragma once

#include "local/localpackage.h"
#include "server/localtoken.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include "gui/viewthrottle.h"


#include <memory>

namespace Ui {
class LocalFileVerifyDialog;
}
class VerifyJob;
class QNetworkAccessManager;
class MessageBoxQuestions;
class Questions;

// The modal window that shows a verification job over installed packages: what it reads, what it
// finds, and the offer to download missing or damaged files again. Nothing is written to the store.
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
    // The network a repair fetches files through; its own when not set.
    void setNetwork(QNetworkAccessManager *shared) { network = shared; }

    // Shows a file or folder in the file manager; false when the file manager could not be started.
    static bool showInExplorer(const QString &path);

    // Files that could not be opened in the last run: neither listed nor offered for download, and
    // not confirmed either.
    int unreadableCount() const;
    // After verify: each file that is not in place with its checksum, with the reason (see
    // VerifyJob::remainingProblems); a run closed before its end says so in one line.
    QStringList problems() const;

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
    std::unique_ptr<MessageBoxQuestions> boxQuestions;
    Questions *questions = nullptr;
    VerifyJob *job = nullptr; // a child: its worker waits with it when the window goes
    QString baseDir;
    QString serverUrl;
    LocalTokenPtr token;
    QNetworkAccessManager *network = nullptr;
    bool silent = false;
    bool ended = false; // the job went through every file
};
