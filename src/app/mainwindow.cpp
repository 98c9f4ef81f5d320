#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "app/configuration.h"
#include "app/endprocess.h"
#include "app/localtabledelegate.h"
#include "platform/paths.h"
#include "app/startup.h"
#include "app/token.h"
#include "download/planning.h"
#include "local/localdatabase.h"
#include "local/localfileverifydialog.h"
#include "platform/messagebox.h"
#include "platform/network.h"
#include "platform/platform.h"
#include "server/fetchlistdialog.h"
#include "server/fetchlistmanager.h"
#include "server/pkgtreemodel.h"
#include "server/serverapi.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QMap>
#include <QSaveFile>
#include <QSet>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTranslator>

namespace {
// The program's own version as users see it; distinct from the application version.
const QString programVersion = QStringLiteral(VENDREL_PROGRAM_VERSION);
} // namespace

MainWindow::MainWindow(bool selfCheck, bool ignoreMissing, const QString &base, const QStringList &checkPackages,
                       QWidget *parent)
    : QMainWindow(parent), ui(new Ui::MainWindow), checkPackages(checkPackages), selfCheck(selfCheck),
      ignoreMissing(ignoreMissing), startedWithPackages(!checkPackages.isEmpty())
{
    const bool chinese = QLocale::languageToString(QLocale::system().language()) == QLatin1String("Chinese");
    setLanguage(chinese ? 1 : 0);

    // The configuration comes before any network object: the fetch manager takes the configured
    // time-out when it is made.
    bool missing = false;
    baseDir = settleBaseDir(base, &missing);
    if (missing)
        MessageBoxes::warning(this, tr("base dir not exists"), tr("dir %1 not exists").arg(base));
    const Configuration config = readConfiguration(baseDir);
    tokenPath = config.tokenPath;
    serverUrl = config.serverUrl;
    databasePath = config.databasePath;
    catalogueUrl = config.catalogueUrl;
    selfUpdateName = config.selfUpdateName;
    selfUpdateVersion = config.selfUpdateVersion;
    defaultTokenText = config.tokenText;
    defaultTokenPassword = config.tokenPassword;
    NetworkTimeout::setSeconds(config.timeoutSeconds);
    NetworkTls::addCaFile(config.caFile);

    // The start-up fetch manager exists before the form is built, under the name its two slots
    // carry, so that they are connected by name like every other slot of the window.
    fetchManager = new FetchListManager(this);
    fetchManager->setObjectName(QStringLiteral("fetchList"));
    fetchManager->setCacheFile(catalogueCachePath());

    ui->setupUi(this);
    formBuilt = true;
    setWindowTitle(QStringLiteral("%1 %2").arg(windowTitle(), programVersion));
    versionMessage = tr("Version: %1").arg(programVersion);
    ui->statusBar->showMessage(versionMessage);
    // The form leaves the import action in no menu; the About menu is where users look for it.
    ui->menuAbout->insertAction(ui->actionVersion, ui->actionImport_Token);

    database = std::make_unique<LocalDatabase>(databasePath);
    database->open();
    database->createTables();

    localDelegate = new LocalTableDelegate(ui->tableViewLocal);
    ui->tableViewLocal->setItemDelegate(localDelegate);
    connect(localDelegate, &LocalTableDelegate::buttonClicked, this, &MainWindow::localButtonClicked);

    refreshLocalTable();
}

MainWindow::~MainWindow()
{
    // The cell buttons and models hold pointers into the form; let them go first.
    delete treeModel;
    treeModel = nullptr;
    delete localModel;
    localModel = nullptr;
    delete ui;
}

// ---------------------------------------------------------------------------------------------
// Language

void MainWindow::setLanguage(int n)
{
    language = n;
    for (QTranslator *translator : translators)
        QCoreApplication::removeTranslator(translator);
    translators = languageTranslators[n];
    for (QTranslator *translator : translators)
        QCoreApplication::installTranslator(translator);
}

bool MainWindow::event(QEvent *event)
{
    // Menus and actions without a status tip send an empty one when the mouse passes over them,
    // which would wipe the version for good; an empty tip brings the version back instead.
    if (event->type() == QEvent::StatusTip && formBuilt
        && static_cast<QStatusTipEvent *>(event)->tip().isEmpty()) {
        ui->statusBar->showMessage(versionMessage);
        return true;
    }
    return QMainWindow::event(event);
}

void MainWindow::showEvent(QShowEvent *event)
{
    if (localTableStale) {
        refreshLocalTable();
        addUpdateButtons();
    }
    QMainWindow::showEvent(event);
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        if (formBuilt)
            retranslate();
        return;
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::retranslate()
{
    ui->retranslateUi(this);
    // The form's title alone would drop the version after every language change, the first one
    // (delivered after construction) included.
    setWindowTitle(QStringLiteral("%1 %2").arg(windowTitle(), programVersion));
    if (localModel) {
        setLocalHeaders();
        setLocalButtonTexts();
        fitLocalColumns();
    }
}

void MainWindow::on_actionSimplified_Chinese_triggered() { setLanguage(1); }

void MainWindow::on_actionEnglish_triggered() { setLanguage(0); }

// ---------------------------------------------------------------------------------------------
// Local package table

void MainWindow::setLocalHeaders()
{
    const QString headers[] = {tr("Package Name"), tr("Version"), tr("Run"), tr("Show"), tr("Update"), tr("Readme")};
    for (int column = 0; column < 6; ++column)
        localModel->setHeaderData(column, Qt::Horizontal, headers[column], Qt::EditRole);
}

void MainWindow::setLocalButtonTexts()
{
    const QString run = tr("Run");
    const QString show = tr("Show");
    for (int row = 0; row < static_cast<int>(localPackages.size()); ++row) {
        if (localPackages[row]->run.isEmpty())
            continue;
        localModel->item(row, 2)->setData(run, LocalTableDelegate::ButtonTextRole);
        localModel->item(row, 3)->setData(show, LocalTableDelegate::ButtonTextRole);
    }
    for (auto it = updateOffers.constBegin(); it != updateOffers.constEnd(); ++it)
        localModel->item(it.key(), 4)->setData(tr("Update %1").arg(it.value().version->ver),
                                               LocalTableDelegate::ButtonTextRole);
}

// Every column but the stretched last one as wide as its header and its widest cell (buttons
// included), so that no text is clipped in either language.
void MainWindow::fitLocalColumns()
{
    for (int column = 0; column < 5; ++column)
        ui->tableViewLocal->resizeColumnToContents(column);
}

void MainWindow::refreshLocalTable()
{
    // Nothing shows the table of a hidden check-only or self-check window; it is filled if the
    // window is ever shown.
    if (!interactive() && !isVisible()) {
        localTableStale = true;
        return;
    }
    localTableStale = false;

    LocalPackageList packages;
    database->loadPackages(packages);

    // The new table is built whole before the view sees it: one model reset instead of a signal
    // per cell.
    auto *model = new QStandardItemModel(0, 6);
    for (const auto &package : packages) {
        QList<QStandardItem *> cells;
        cells.reserve(6);
        cells << new QStandardItem(package->name) << new QStandardItem(package->version) << new QStandardItem
              << new QStandardItem << new QStandardItem << new QStandardItem(package->readme);
        model->appendRow(cells);
    }
    QStandardItemModel *previous = localModel;
    localModel = model;
    localPackages = std::move(packages);
    updateOffers.clear();
    setLocalHeaders();
    setLocalButtonTexts();

    QTableView *view = ui->tableViewLocal;
    view->setModel(localModel);
    if (previous)
        previous->deleteLater();
    view->horizontalHeader()->setStretchLastSection(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    fitLocalColumns();
}

LocalPackageList MainWindow::installedPackages()
{
    // The table is filled afresh after every change the window makes to the store, so its list
    // is what a new load would return; reading 10 000 packages again would only cost time.
    if (localModel && !localTableStale)
        return localPackages;
    LocalPackageList loaded;
    database->loadPackages(loaded);
    return loaded;
}

void MainWindow::localButtonClicked(const QModelIndex &index)
{
    const int row = index.row();
    if (index.model() != localModel || row < 0 || row >= static_cast<int>(localPackages.size()))
        return;
    const std::shared_ptr<LocalPackage> package = localPackages[row];
    switch (index.column()) {
    case 2:
    case 3: {
        // A program path from the server is started or shown only inside the base directory.
        const QString program = joinInsideBaseDir(baseDir, package->run);
        if (package->run.isEmpty() || program.isEmpty())
            return;
        if (index.column() == 2)
            Platform::instance().startDetached(program);
        else
            LocalFileVerifyDialog::showInExplorer(program);
        return;
    }
    case 4: {
        const UpdateOffer offer = updateOffers.value(row);
        if (!offer.package)
            return;
        if (auto record = DownloadPlanning::makeLocalPackage(offer.package, offer.version))
            downloadPackages({record});
        return;
    }
    default:
        return;
    }
}

void MainWindow::addUpdateButtons()
{
    if (!localModel || localTableStale)
        return;
    // Buttons of an earlier catalogue would offer versions that may no longer be the newest.
    for (auto it = updateOffers.constBegin(); it != updateOffers.constEnd(); ++it)
        localModel->item(it.key(), 4)->setData(QVariant(), LocalTableDelegate::ButtonTextRole);
    updateOffers.clear();

    QHash<QString, QVector<int>> byName;
    byName.reserve(static_cast<int>(catalogue.size()));
    for (int i = 0; i < static_cast<int>(catalogue.size()); ++i)
        byName[catalogue[i]->name].append(i);

    for (int row = 0; row < static_cast<int>(localPackages.size()); ++row) {
        const auto found = byName.constFind(localPackages[row]->name);
        if (found == byName.constEnd())
            continue;
        const PkgVersion installed = PkgVersion::fromString(localPackages[row]->version);
        // With several catalogue entries of one name, the last that offers a newer version wins.
        for (int i : found.value()) {
            const std::shared_ptr<AbsPkgInfo> &package = catalogue[i];
            if (package->vers.empty())
                continue;
            const std::shared_ptr<VerPkgInfo> &newest = package->vers.front();
            if (installed < newest->verNum)
                updateOffers.insert(row, {package, newest});
        }
    }
    for (auto it = updateOffers.constBegin(); it != updateOffers.constEnd(); ++it)
        localModel->item(it.key(), 4)->setData(tr("Update %1").arg(it.value().version->ver),
                                               LocalTableDelegate::ButtonTextRole);
    ui->tableViewLocal->resizeColumnToContents(4);
}

void MainWindow::showCatalogue()
{
    const LocalPackageList installed = installedPackages();
    // Catalogue packages by name, in catalogue order, so that marking thousands of installed
    // packages does not walk the whole catalogue for each of them.
    QHash<QString, QVector<AbsPkgInfo *>> byName;
    byName.reserve(int(catalogue.size()));
    for (const auto &package : catalogue)
        byName[package->name].append(package.get());
    for (const auto &local : installed) {
        for (AbsPkgInfo *package : byName.value(local->name)) {
            for (const auto &version : package->vers) {
                if (version->id == local->vid && version->ver == local->version) {
                    package->checked = true;
                    version->checked = true;
                    break;
                }
            }
        }
    }
    PkgTreeModel *previous = treeModel;
    treeModel = new PkgTreeModel(catalogue, this);
    ui->treeViewAbsPkg->setModel(treeModel);
    // Every row is one line: the view need not measure rows one by one in a large catalogue.
    ui->treeViewAbsPkg->setUniformRowHeights(true);
    ui->treeViewAbsPkg->resizeColumnToContents(0);
    ui->treeViewAbsPkg->resizeColumnToContents(1);
    // The view no longer refers to the old model; it can go once pending events are through.
    if (previous)
        previous->deleteLater();
    addUpdateButtons();
}

// ---------------------------------------------------------------------------------------------
// Slots of the form

void MainWindow::on_pushButtonDownload_clicked()
{
    if (!treeModel)
        return;
    if (!token && !reloadToken())
        return;
    LocalPackageList list;
    for (const auto &package : treeModel->packages()) {
        if (!package->checked)
            continue;
        for (const auto &version : package->vers) {
            if (!version->checked)
                continue;
            if (auto record = DownloadPlanning::makeLocalPackage(package, version))
                list.push_back(record);
        }
    }
    downloadPackages(list);
}

void MainWindow::verifyAllInstalled()
{
    if (!token && !askImportToken())
        return;
    LocalFileVerifyDialog dialog(baseDir, serverUrl, nullptr);
    LocalPackageList packages;
    database->loadPackages(packages);
    dialog.verify(packages, token, false);
}

void MainWindow::on_pushButtonVerify_clicked() { verifyAllInstalled(); }

void MainWindow::on_pushButtonVerifyLocal_clicked() { verifyAllInstalled(); }

void MainWindow::on_treeViewAbsPkg_clicked(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    ui->treeViewAbsPkg->expand(index);
    if (treeModel && index.internalPointer()) {
        ui->plainTextEdit->clear();
        ui->plainTextEdit->appendPlainText(treeModel->detailText(index));
    }
}

void MainWindow::on_checkBoxAll_toggled(bool checked)
{
    if (!treeModel)
        return;
    if (checked)
        treeModel->checkAll();
    else
        treeModel->uncheckAll();
}

void MainWindow::on_actionVersion_triggered()
{
    MessageBoxes::information(this, tr("Version"), tr("Nimbra Package Manager: %1").arg(programVersion));
}

void MainWindow::on_actionImport_Token_triggered() { importToken(); }

// ---------------------------------------------------------------------------------------------
// Access token

namespace {
// A token file holds a few short lines. Anything larger is not one, and reading it whole would
// only cost memory and, for a device that never ends, fill the disk with the copy.
constexpr qint64 tokenFileLimit = 1024 * 1024;

// Copies `source` over `target` through a temporary file in the target's folder, renamed over it
// only once the whole copy is on the disk; returns the error text of the step that failed, or the
// empty string. Whatever fails, the target stays as it was.
QString copyReplacing(const QString &source, const QString &target)
{
    const QFileInfo info(source);
    // A pipe would leave the window waiting for a writer, a device could be read for ever.
    if (!info.isFile())
        return MainWindow::tr("not a regular file");
    const QString tooLarge = MainWindow::tr("the file is larger than %1 KiB").arg(tokenFileLimit / 1024);
    if (info.size() > tokenFileLimit)
        return tooLarge;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    // Read with a bound, since the file may have grown, or been swapped for something else, since
    // it was looked at.
    const QByteArray content = in.read(tokenFileLimit + 1);
    if (in.error() != QFileDevice::NoError)
        return in.errorString();
    if (content.size() > tokenFileLimit)
        return tooLarge;
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return out.errorString();
    // A write that fails only when the buffer is flushed on close would not stop the rename of the
    // save file, nor would one that fails on the way to the disk: both are asked for here, first.
    if (out.write(content) != content.size() || !out.flush()
        || !PlatformFiles::flushAllToDisk({&out}).value(0)) {
        QString error = out.error() == QFileDevice::NoError ? QString() : out.errorString();
        out.cancelWriting();
        if (error.isEmpty()) {
            // A short write says nothing itself; a folder without room for the file is the usual cause.
            const qint64 room = PlatformFiles::freeSpace(QFileInfo(target).absolutePath());
            error = room >= 0 && room < content.size() ? MainWindow::tr("no space left on the disk")
                                                       : MainWindow::tr("cannot write the file");
        }
        return error;
    }
    if (!out.commit())
        return out.errorString();
    return QString();
}
} // namespace

LocalTokenPtr MainWindow::loadTokenFile(const QString &path)
{
    LocalTokenPtr loaded = defaultToken(defaultTokenText, defaultTokenPassword, QDateTime::currentDateTime());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!loaded)
        return {};
    if (loaded->expire < now) {
        MessageBoxes::warning(this, windowTitle(),
                              tr("Token %1 already expired at %2").arg(path, loaded->expire.toString(Qt::TextDate)));
        return {};
    }
    return loaded;
}

bool MainWindow::reloadToken()
{
    token = loadTokenFile(tokenPath);
    return token != nullptr;
}

bool MainWindow::askImportToken()
{
    MessageBoxSpec box;
    box.icon = QMessageBox::Information;
    box.title = windowTitle();
    box.text = tr("You do not have a valid token");
    box.informativeText = tr("Do you want to import token?");
    box.buttons = QMessageBox::Yes | QMessageBox::No;
    box.defaultButton = QMessageBox::Yes;
    // Nobody is there to pick a file.
    box.unattendedAnswer = QMessageBox::No;
    if (MessageBoxes::show(box) != QMessageBox::Yes)
        return false;
    return importToken();
}

bool MainWindow::importToken()
{
    const QString chosen = MessageBoxes::openFileName(this, tr("Select Token File"), QDir::homePath(), tr("Token (*.tk)"));
    if (chosen.isEmpty())
        return false;
    LocalTokenPtr loaded = loadTokenFile(chosen);
    if (!loaded) {
        MessageBoxes::warning(this, windowTitle(), tr("Not a Valid Token %1").arg(chosen));
        return false;
    }
    const QFileInfo source(chosen);
    const QFileInfo target(tokenPath);
    // Importing the active token file onto itself: it is in place already. Removing it first
    // would lose it, since the copy would then have nothing to read.
    const bool sameFile = target.exists() && source.canonicalFilePath() == target.canonicalFilePath();
    if (!sameFile) {
        // The copy is written beside the active file and renamed over it in one step: whatever
        // fails, the old token file stays as it was and no partial copy is left behind.
        const QString error = copyReplacing(chosen, tokenPath);
        if (!error.isEmpty()) {
            MessageBoxes::warning(this, windowTitle(), tr("Import token failed: %1").arg(error));
            return false;
        }
    }
    MessageBoxes::information(this, windowTitle(), tr("Token Imported Successfully"));
    token = loaded;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Update check

bool MainWindow::startFetch()
{
    if (!token)
        return false;
    fetchManager->request(ServerApi::withTokenAndPassword(catalogueUrl, *token));
    return true;
}

void MainWindow::on_fetchList_finished()
{
    catalogue = fetchManager->packages();

    const LocalPackageList installed = installedPackages();
    QSet<QString> names;
    for (const auto &package : catalogue)
        names.insert(package->name);
    LocalPackageList removed;
    for (const auto &package : installed) {
        if (!names.contains(package->name))
            removed.push_back(package);
    }
    for (const auto &package : removed) {
        MessageBoxSpec box;
        box.icon = QMessageBox::Information;
        box.title = tr("Remote Packaged Removed");
        box.text = tr("Package %1 removed, do you want to delete?").arg(package->name);
        box.buttons = QMessageBox::Ok | QMessageBox::Cancel;
        // Unattended, the record stays: a server that stops listing a package, or answers an empty
        // catalogue, must not make a run forget what is installed.
        box.unattendedAnswer = QMessageBox::Cancel;
        if (MessageBoxes::show(box) == QMessageBox::Ok) {
            database->deletePackage(package->name);
            checkPackages.removeAll(package->name);
        }
    }
    if (!removed.empty())
        refreshLocalTable();

    if (selfCheck) {
        const int result = checkSelfUpdate(true);
        endProcess(result);
        return;
    }
    if (interactive()) {
        showCatalogue();
        fetchManager->deleteLater();
        fetchManager = nullptr;
        return;
    }
    checkOnlyComparison();
}

void MainWindow::checkOnlyComparison()
{
    LocalPackageList installedList;
    database->loadPackages(installedList);
    QMap<QString, std::shared_ptr<LocalPackage>> installed;
    for (const auto &package : installedList)
        installed.insert(package->name, package);

    QMap<QString, std::shared_ptr<LocalPackage>> offered;
    for (const auto &package : catalogue) {
        if (package->vers.empty())
            continue;
        if (auto record = DownloadPlanning::makeLocalPackage(package, package->vers.front()))
            offered.insert(package->name, record);
    }

    QStringList notExisting;
    LocalPackageList missing, outdated, current;
    // Installed, but no longer offered by the server: nothing to compare its files with.
    bool unverifiable = false;
    for (const QString &name : checkPackages) {
        const auto local = installed.value(name);
        const auto entry = offered.value(name);
        if (!local && !entry)
            notExisting << name;
        else if (!local)
            missing.push_back(entry);
        else if (!entry)
            unverifiable = true;
        else {
            if (PkgVersion::fromString(local->version) < PkgVersion::fromString(entry->version))
                outdated.push_back(entry);
            else
                current.push_back(local);
        }
    }

    if (!ignoreMissing && !notExisting.isEmpty()) {
        MessageBoxes::warning(nullptr, tr("No such packages"),
                              tr("the following package(s) [%1] not exist").arg(notExisting.join(QLatin1Char(','))));
        endProcess(1);
        return;
    }

    LocalPackageList verifyList;
    bool downloaded = true;
    if (!missing.empty() || !outdated.empty()) {
        QString checkReport;
        if (!missing.empty()) {
            checkReport += tr("Missing:");
            for (const auto &p : missing)
                checkReport += tr("\n%1(%2):%3").arg(p->name, p->readme, p->version);
        }
        if (!outdated.empty()) {
            if (!missing.empty())
                checkReport += QStringLiteral("\n\n");
            checkReport += tr("Need Update:");
            for (const auto &p : outdated)
                checkReport += tr("\n%1(%2):%3").arg(p->name, p->readme, p->version);
        }
        MessageBoxSpec box;
        box.icon = QMessageBox::Information;
        box.title = tr("Nimbra Package Manager");
        box.text = tr("Need to download/update packages");
        box.informativeText = checkReport;
        box.buttons = QMessageBox::Ok | QMessageBox::Cancel;
        box.defaultButton = QMessageBox::Ok;
        if (MessageBoxes::show(box) != QMessageBox::Ok) {
            endProcess(2);
            return;
        }
        LocalPackageList downloadList = missing;
        downloadList.insert(downloadList.end(), outdated.begin(), outdated.end());
        downloaded = downloadPackages(downloadList);
        verifyList = downloadList;
        verifyList.insert(verifyList.end(), current.begin(), current.end());
    } else {
        for (const QString &name : checkPackages) {
            if (const auto local = installed.value(name))
                verifyList.push_back(local);
        }
    }

    // Success means every named package's files are on disk and match: the download put them all in
    // place, and the verification read every file and found no damage or repaired all it found.
    bool intact = false;
    {
        LocalFileVerifyDialog dialog(baseDir, serverUrl, nullptr);
        intact = dialog.verify(verifyList, token, true) == 1 && dialog.unreadableCount() == 0;
    }
    endProcess(downloaded && intact && !unverifiable ? 0 : 4);
}

void MainWindow::on_fetchList_reportError(const QString &reason)
{
    if (interactive())
        return;
    MessageBoxes::warning(this, tr("Check Update Failed"), reason);
    // Unattended, nobody would see the window, and showing it on the screenless platform only
    // makes the toolkit complain on standard error.
    if (!MessageBoxes::unattended())
        show();
    if (askImportToken() && startFetch())
        return;
    fetchManager->deleteLater();
    fetchManager = nullptr;
    endProcess(3);
}

void MainWindow::on_pushButtonDoUpdate_clicked()
{
    if (!token && !askImportToken())
        return;
    FetchListDialog dialog(nullptr);
    dialog.setCacheFile(catalogueCachePath());
    if (dialog.fetch(ServerApi::withTokenAndPassword(catalogueUrl, *token)) == QDialog::Accepted) {
        catalogue = dialog.packages();
        showCatalogue();
        checkSelfUpdate(false);
    }
}

void MainWindow::on_pushButtonRefresh_clicked() { on_pushButtonDoUpdate_clicked(); }

// ---------------------------------------------------------------------------------------------
// Self-update

int MainWindow::checkSelfUpdate(bool reportMissing)
{
    std::shared_ptr<AbsPkgInfo> package;
    for (const auto &candidate : catalogue) {
        if (candidate->name == selfUpdateName) {
            package = candidate;
            break;
        }
    }
    if (!package) {
        if (reportMissing)
            MessageBoxes::warning(this, windowTitle(),
                                  tr("Cannot get information from server, current version %1").arg(selfUpdateVersion));
        return 2;
    }
    // A package without versions offers nothing to compare with: the same as no entry, silently.
    if (package->vers.empty())
        return 2;
    const std::shared_ptr<VerPkgInfo> newest = package->vers.front();
    if (PkgVersion::fromString(selfUpdateVersion) < newest->verNum) {
        MessageBoxSpec box;
        box.icon = QMessageBox::Information;
        box.title = tr("Nimbra Package Manager");
        box.text = tr("New version found");
        box.informativeText = tr("A new version %1 found, do you want to update?").arg(newest->ver);
        box.buttons = QMessageBox::Ok | QMessageBox::Cancel;
        box.defaultButton = QMessageBox::Ok;
        if (MessageBoxes::show(box) != QMessageBox::Ok)
            return 2;
        const auto record = DownloadPlanning::makeLocalPackage(package, newest);
        if (record && !downloadPackages({record}))
            return 4;
        if (newest->run.isEmpty())
            return 2;
        const QString installer = joinInsideBaseDir(baseDir, newest->run);
        if (installer.isEmpty() || !record)
            return 2;
        // Only a file of this version, on disk now with this version's checksum, is started: never an
        // older installer that happens to lie at that path.
        bool verified = false;
        for (const auto &file : record->files) {
            if (joinInsideBaseDir(baseDir, file->path) == installer)
                verified = DownloadPlanning::onDiskWithChecksum(baseDir, *file);
        }
        if (!verified || !Platform::instance().openWithDefaultHandler(installer))
            return 2;
        return 1;
    }
    if (!selfCheck)
        MessageBoxes::information(this, windowTitle(), tr("Alreay newest version %1").arg(selfUpdateVersion));
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Download planning

bool MainWindow::downloadPackages(const LocalPackageList &packages)
{
    const DownloadPlanning::Outcome outcome =
        DownloadPlanning::downloadPackages({baseDir, serverUrl, token, database.get()}, packages);
    // The files are in place but the store could not say so (another copy of the program holding
    // it for longer than the busy time-out, a full disk): without this the run would only fail.
    if (outcome.storeFailed)
        MessageBoxes::warning(this, tr("Failed to record packages"),
                              tr("The local database %1 did not record the download: %2").arg(databasePath, outcome.storeError));
    if (outcome.recorded > 0 || outcome.complete) {
        refreshLocalTable();
        addUpdateButtons();
    }
    return outcome.complete;
}
