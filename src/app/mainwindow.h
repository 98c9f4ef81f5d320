#pragma once

#include "download/dependencies.h"
#include "download/planning.h"
#include "app/localtablemodel.h"
#include "local/localpackage.h"
#include "platform/paths.h"
#include "server/localtoken.h"
#include "server/pkgrecords.h"

#include <QHash>
#include <QList>
#include <QDir>
#include <QMainWindow>
#include <QPair>
#include <QStringList>

#include <memory>

class FetchListManager;
class LocalFileVerifyDialog;
class MessageBoxQuestions;
class Questions;
class LocalDatabase;
class PkgTreeModel;
class LocalTableDelegate;
class QStandardItemModel;
class QTranslator;

namespace Ui {
class MainWindow;
}

// The program's window and the owner of the run: configuration, local store, access token and the
// current catalogue. In the check-only and self-check modes it stays hidden and ends the process.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    MainWindow(bool selfCheck, bool ignoreMissing, const QString &base, const QStringList &checkPackages,
               QWidget *parent = nullptr);
    ~MainWindow() override;

    void setLanguage(int language);
    void refreshLocalTable();
    void addUpdateButtons();
    void showCatalogue();
    void retranslate();
    // Who answers the run's questions about the catalogue, the store and the token; the window's
    // message boxes unless set. `questions` must outlive the window.
    void setQuestions(Questions &questions);
    // Where and how this window's downloads go.
    DownloadPlanning::Target downloadTarget();

    // Access token
    LocalTokenPtr loadTokenFile(const QString &path);
    bool reloadToken();
    bool askImportToken();
    bool importToken();

    // Update check and self-update
    bool startFetch();
    int checkSelfUpdate(bool reportMissing);

    // Runs the download planning for `packages` with this window's server, token and store, then
    // rebuilds the local table. Returns true when every package was recorded with all its files in place.
    bool downloadPackages(const LocalPackageList &packages);

    // Read-only views for callers and tests.
    const QString &baseDirectory() const { return baseDir.path(); }
    const QString &serverAddress() const { return serverUrl; }
    const QString &tokenFilePath() const { return tokenPath; }
    const QString &catalogueAddress() const { return catalogueUrl; }
    const QString &databaseFilePath() const { return databasePath; }
    // The last accepted catalogue with its validators, revalidated by every fetch.
    QString catalogueCachePath() const { return QDir(baseDir.path()).filePath(QStringLiteral("catalogue.cache")); }
    const QString &selfUpdatePackageName() const { return selfUpdateName; }
    const QString &selfUpdateInstalledVersion() const { return selfUpdateVersion; }
    const QStringList &packagesToCheck() const { return checkPackages; }
    int currentLanguage() const { return language; }
    LocalTokenPtr currentToken() const { return token; }
    const PackageList &currentCatalogue() const { return catalogue; }
    PkgTreeModel *catalogueModel() const { return treeModel; }
    QAbstractItemModel *localTableModel() const { return localModel; }

public slots:
    void on_pushButtonDownload_clicked();
    void on_pushButtonVerify_clicked();
    void on_treeViewAbsPkg_clicked(const QModelIndex &index);
    void on_checkBoxAll_toggled(bool checked);
    void on_pushButtonVerifyLocal_clicked();
    void on_actionVersion_triggered();
    void on_pushButtonDoUpdate_clicked();
    void on_pushButtonRefresh_clicked();
    void on_fetchList_finished();
    void on_fetchList_reportError(const QString &reason);
    void on_actionImport_Token_triggered();

private slots:
    void on_actionSimplified_Chinese_triggered();
    void on_actionEnglish_triggered();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void checkOnlyComparison();
    void verifyAllInstalled();
    void fitLocalColumns();
    void localButtonClicked(const QModelIndex &index);
    LocalPackageList installedPackages();
    // Brings the tree's checks in line with the store after a download from any button.
    void followStore();
    QString conflictLines(const QList<Dependencies::Conflict> &conflicts) const;
    // `choice` with what its dependencies need; asks before a plan that leaves one unmet and sets
    // `accepted` to the answer (true when nothing had to be asked).
    QList<Dependencies::Choice> planWithDependencies(const Dependencies::Choice &choice,
                                                     const LocalPackageList &installed, bool *accepted);
    bool installWithDependencies(const Dependencies::Choice &choice);
    // Hands the run's answerer, when it is not this window's boxes, to a verification dialog.
    void answerFromHere(LocalFileVerifyDialog &dialog);
    bool interactive() const { return !selfCheck && !startedWithPackages; }

    Ui::MainWindow *ui;
    int language = 0;
    QList<QTranslator *> translators;
    QStringList checkPackages;
    PkgTreeModel *treeModel = nullptr;
    // The installed packages as the table shows them, and the newer catalogue version each row offers.
    LocalTableModel *localModel = nullptr;
    LocalTableDelegate *localDelegate = nullptr;
    // Set while a hidden window has not filled its table; it is filled when the window is shown.
    bool localTableStale = false;
    std::unique_ptr<LocalDatabase> database;
    std::unique_ptr<MessageBoxQuestions> boxQuestions;
    Questions *questions = nullptr;
    FetchListManager *fetchManager = nullptr;
    PackageList catalogue;
    LocalTokenPtr token;
    BaseDir baseDir;
    QString serverUrl;
    QString tokenPath;
    QString selfUpdateName;
    QString selfUpdateVersion;
    QString catalogueUrl;
    bool selfCheck = false;
    bool ignoreMissing = false;

    bool startedWithPackages = false;
    bool formBuilt = false;
    bool tearingDown = false; // in the destructor: late download outcomes touch no widget
    // The status bar's permanent text, as set at construction.
    QString versionMessage;
    QString databasePath;
    QString defaultTokenText;
    QString defaultTokenPassword;
};
