#pragma once

#include "download/dependencies.h"
#include "download/planning.h"
#include "gui/localtablemodel.h"
#include "local/localpackage.h"
#include "server/localtoken.h"
#include "server/pkgrecords.h"

#include <QList>
#include <QMainWindow>
#include <QPersistentModelIndex>
#include <QString>
#include <QTimer>

#include <memory>

class EmptyViewNotice;
class CatalogueFetch;
class QLabel;
class LocalFileVerifyDialog;
class LocalTableDelegate;
class PkgTreeModel;
class QTranslator;
class Session;

namespace Ui {
class MainWindow;
}

// The program's window over a session: the installed packages, the current catalogue as a tree,
// and the buttons that start downloads, verifications and update checks.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // `session` must outlive the window.
    explicit MainWindow(Session &session, QWidget *parent = nullptr);
    ~MainWindow() override;

    void setLanguage(int language);
    void refreshLocalTable();
    void addUpdateButtons();
    void showCatalogue();
    void retranslate();
    // Where and how this window's downloads go.
    DownloadPlanning::Target downloadTarget();

    // Access token
    // The configured default token, or none (with a warning when it has expired).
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
    const QString &baseDirectory() const;
    int currentLanguage() const { return language; }
    LocalTokenPtr currentToken() const;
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
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The form's texts with their mnemonics (and the dots of an action that opens a dialog).
    void setKeyboardTexts();
    void verifyAllInstalled();
    void fitLocalColumns();
    void localButtonClicked(const QModelIndex &index);
    // Brings the tree's checks in line with the store after a download from any button.
    void checkInstalledInTree();
    bool installWithDependencies(const Dependencies::Choice &choice);
    // The detail text of the tree row at `index` in the detail pane, in the language now shown.
    void showDetail(const QModelIndex &index);
    // Hides the catalogue's packages whose name and readmes do not hold the filter text.
    void applyFilter();
    // Where the catalogue fetch stands, in the status bar and, while there is no catalogue, in
    // the tree; in the language now shown.
    void showFetchState();
    void fetchFailed(const CatalogueFetch &fetch, const QString &reason);
    // The catalogue tree's columns as wide as their texts, the names' within bounds; once the tree has
    // its width.
    void fitCatalogueColumns();
    // Makes the window fit the screen it opens on.
    void fitIntoScreen();

    Ui::MainWindow *ui;
    Session &session;
    int language = 0;
    QList<QTranslator *> translators;
    PkgTreeModel *treeModel = nullptr;
    // The installed packages as the table shows them, and the newer catalogue version each row offers.
    LocalTableModel *localModel = nullptr;
    LocalTableDelegate *localDelegate = nullptr;
    CatalogueFetch *startupFetch = nullptr;
    PackageList catalogue;
    bool formBuilt = false;
    bool tearingDown = false; // in the destructor: late download outcomes touch no widget
    // The status bar's permanent text, as set at construction.
    QString versionMessage;

    // The catalogue fetch as the window last heard of it.
    struct FetchState {
        enum Kind { Idle, Fetching, Failed };
        Kind kind = Idle;
        QString reason;             // as reported, in the language of the moment
        QString untranslatedReason; // empty when the reply gave the words
        QString networkDetail;
    };
    FetchState fetchState;
    QLabel *fetchStateLabel = nullptr;
    EmptyViewNotice *catalogueNotice = nullptr;
    QPersistentModelIndex detailIndex;
    QTimer filterDelay;
    bool placedOnScreen = false;
    bool catalogueColumnsFitted = false;
};
