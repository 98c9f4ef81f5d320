#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "app/configuration.h"
#include "app/endprocess.h"
#include "app/localtabledelegate.h"
#include "app/startup.h"
#include "app/token.h"
#include "download/dependencies.h"
#include "download/downloaddialog.h"
#include "download/planning.h"
#include "local/localdatabase.h"
#include "local/localfileverifydialog.h"
#include "platform/messagebox.h"
#include "platform/network.h"
#include "platform/platform.h"
#include "platform/questionboxes.h"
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
#include <QMenuBar>
#include <QSet>
#include <QShortcut>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTranslator>

namespace {
// The program's own version as users see it; distinct from the application version.
const QString programVersion = QStringLiteral(VENDREL_PROGRAM_VERSION);
// How long a notice stays in the status bar before the version comes back.
const int statusNoticeMs = 10000;
} // namespace

MainWindow::MainWindow(bool selfCheck, bool ignoreMissing, const QString &base, const QStringList &checkPackages,
                       QWidget *parent)
    : QMainWindow(parent), ui(new Ui::MainWindow), checkPackages(checkPackages), selfCheck(selfCheck),
      ignoreMissing(ignoreMissing), startedWithPackages(!checkPackages.isEmpty())
{
    // A choice made in the shown window is asked about over it; a hidden run's boxes stand alone.
    boxQuestions = std::make_unique<MessageBoxQuestions>(this, interactive());
    questions = boxQuestions.get();
    const bool chinese = QLocale::languageToString(QLocale::system().language()) == QLatin1String("Chinese");
    setLanguage(chinese ? 1 : 0);

    // The configuration comes before any network object: the fetch manager takes the configured
    // time-out when it is made.
    bool missing = false;
    baseDir = BaseDir(settleBaseDir(base, &missing));
    if (missing)
        MessageBoxes::warning(this, tr("base dir not exists"), tr("dir %1 not exists").arg(base));
    const Configuration config = readConfiguration(baseDir.path());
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
    // A notice shown for a while gives the place back to the version when it expires.
    connect(ui->statusBar, &QStatusBar::messageChanged, this, [this](const QString &message) {
        if (message.isEmpty())
            ui->statusBar->showMessage(versionMessage);
    });
    // The form leaves the import action in no menu; the About menu is where users look for it.
    ui->menuAbout->insertAction(ui->actionVersion, ui->actionImport_Token);
    // F10 opens the menu bar from the keyboard, as it does in most desktop programs.
    auto *menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menuKey, &QShortcut::activated, this, [this] {
        const QList<QAction *> menus = menuBar()->actions();
        if (!menus.isEmpty()) {
            menuBar()->setFocus(Qt::ShortcutFocusReason);
            menuBar()->setActiveAction(menus.first());
        }
    });

    database = std::make_unique<LocalDatabase>(databasePath);
    database->open();
    database->createTables();

    localModel = new LocalTableModel(this);
    ui->tableViewLocal->setModel(localModel);
    localDelegate = new LocalTableDelegate(ui->tableViewLocal);
    ui->tableViewLocal->setItemDelegate(localDelegate);
    connect(localDelegate, &LocalTableDelegate::buttonClicked, this, &MainWindow::localButtonClicked);

    refreshLocalTable();
}

MainWindow::~MainWindow()
{
    // Files still landing from a closed download window are recorded while the store is open.
    tearingDown = true;
    DownloadPlanning::settle();
    // The cell buttons and models hold pointers into the form; let them go first.
    delete treeModel;
    treeModel = nullptr;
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
    // The status bar's version follows the language like every other text of the window.
    const bool showingVersion = ui->statusBar->currentMessage() == versionMessage;
    versionMessage = tr("Version: %1").arg(programVersion);
    if (showingVersion)
        ui->statusBar->showMessage(versionMessage);
    if (localModel) {
        localModel->retranslate();
        fitLocalColumns();
    }
}

void MainWindow::on_actionSimplified_Chinese_triggered() { setLanguage(1); }

void MainWindow::on_actionEnglish_triggered() { setLanguage(0); }

// ---------------------------------------------------------------------------------------------
// Local package table

// Every column but the stretched last one as wide as its header and its widest cell (buttons
// included), so that no text is clipped in either language.
void MainWindow::fitLocalColumns()
{
    QTableView *view = ui->tableViewLocal;
    for (int column = 0; column < 5; ++column)
        view->resizeColumnToContents(column);
    // A very long name must not push the buttons out of the window: the name column takes at most a
    // third of the table, cuts names in the middle and shows them whole as tool tips.
    const int widest = qMax(view->viewport()->width() / 3, view->horizontalHeader()->sectionSizeHint(0));
    if (view->columnWidth(0) > widest)
        view->setColumnWidth(0, widest);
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
    // One model reset for the whole table, not a signal per cell.
    localModel->setPackages(std::move(packages));

    QTableView *view = ui->tableViewLocal;
    view->horizontalHeader()->setStretchLastSection(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setTextElideMode(Qt::ElideMiddle);
    fitLocalColumns();
}

LocalPackageList MainWindow::installedPackages()
{
    // Always the store as it is now: another program, or a person with a database tool, may have
    // changed it since the table was filled, and a stale copy would offer or hide the wrong updates.
    LocalPackageList loaded;
    database->loadPackages(loaded);
    return loaded;
}

void MainWindow::localButtonClicked(const QModelIndex &index)
{
    const int row = index.row();
    if (index.model() != localModel || row < 0 || row >= localModel->rowCount())
        return;
    const std::shared_ptr<LocalPackage> package = localModel->packages()[static_cast<size_t>(row)];
    switch (index.column()) {
    case 2:
    case 3: {
        // A program path from the server is started or shown only inside the base directory.
        const QString program = baseDir.join(package->run);
        if (package->run.isEmpty() || program.isEmpty())
            return;
        // A click that does nothing visible would leave the person guessing: the status bar says why.
        if (!QFileInfo(program).isFile()) {
            ui->statusBar->showMessage(tr("%1 does not exist").arg(QDir::toNativeSeparators(program)), statusNoticeMs);
            return;
        }
        if (index.column() == 2) {
            if (!Platform::instance().startDetached(program))
                ui->statusBar->showMessage(tr("%1 could not be started").arg(QDir::toNativeSeparators(program)),
                                           statusNoticeMs);
        } else if (!LocalFileVerifyDialog::showInExplorer(program)) {
            ui->statusBar->showMessage(tr("The file manager could not be started to show %1")
                                           .arg(QDir::toNativeSeparators(program)),
                                       statusNoticeMs);
        }
        return;
    }
    case 4: {
        const LocalTableModel::UpdateOffer offer = localModel->updateOffer(row);
        if (!offer.package)
            return;
        installWithDependencies({offer.package, offer.version});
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
    // Buttons of an earlier catalogue would offer versions that may no longer be the newest: the
    // offers are made afresh.
    QHash<int, LocalTableModel::UpdateOffer> updateOffers;
    const LocalPackageList &localPackages = localModel->packages();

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
    localModel->setUpdateOffers(std::move(updateOffers));
    ui->tableViewLocal->resizeColumnToContents(4);
}

void MainWindow::showCatalogue()
{
    // The table is read again too: a package removed from the store since it was filled must not
    // show as installed, nor be marked in the new tree.
    refreshLocalTable();
    const LocalPackageList installed = localTableStale ? installedPackages() : localModel->packages();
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
    // Rows of one line need not be measured one by one in a large catalogue; a readme of several
    // lines is shown whole, as the detail of a row is, so then the rows are measured.
    bool multiLine = false;
    for (const auto &package : catalogue) {
        multiLine = package->readme.contains(QLatin1Char('\n'));
        for (const auto &version : package->vers)
            multiLine = multiLine || version->readme.contains(QLatin1Char('\n'));
        if (multiLine)
            break;
    }
    ui->treeViewAbsPkg->setUniformRowHeights(!multiLine);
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
    QList<Dependencies::Choice> chosen;
    for (const auto &package : treeModel->packages()) {
        if (!package->checked)
            continue;
        for (const auto &version : package->vers) {
            if (!version->checked)
                continue;
            chosen.append({package, version});
            if (auto record = DownloadPlanning::makeLocalPackage(package, version))
                list.push_back(record);
        }
    }
    // "Select All" takes every package at its newest version, whatever the others ask for.
    const QList<Dependencies::Conflict> conflicts =
        Dependencies::conflicts(treeModel->packages(), installedPackages(), chosen);
    if (!conflicts.isEmpty()) {
        MessageBoxSpec box;
        box.parent = this;
        box.icon = QMessageBox::Warning;
        box.title = windowTitle();
        box.text = tr("The checked versions leave dependencies unmet");
        box.informativeText = conflictLines(conflicts) + QStringLiteral("\n\n") + tr("Download anyway?");
        box.buttons = QMessageBox::Yes | QMessageBox::No;
        box.defaultButton = QMessageBox::No;
        if (MessageBoxes::show(box) != QMessageBox::Yes)
            return;
    }
    downloadPackages(list);
}

QString MainWindow::conflictLines(const QList<Dependencies::Conflict> &conflicts) const
{
    QStringList lines;
    for (const Dependencies::Conflict &conflict : conflicts) {
        if (conflict.found.isEmpty())
            lines << tr("%1 %2 needs %3, which would not be installed")
                         .arg(conflict.needer, conflict.neederVersion, conflict.wanted);
        else
            lines << tr("%1 %2 needs %3, but %4 would be installed")
                         .arg(conflict.needer, conflict.neederVersion, conflict.wanted, conflict.found);
    }
    return lines.join(QLatin1Char('\n'));
}

QList<Dependencies::Choice> MainWindow::planWithDependencies(const Dependencies::Choice &choice,
                                                             const LocalPackageList &installed, bool *accepted)
{
    const QList<Dependencies::Choice> plan = Dependencies::closure(catalogue, installed, {choice});
    const QList<Dependencies::Conflict> conflicts = Dependencies::conflicts(catalogue, installed, plan);
    *accepted = true;
    if (!conflicts.isEmpty()) {
        *accepted = questions->installDespiteUnmet(choice.package->name, choice.version->ver, conflictLines(conflicts));
    }
    return plan;
}

bool MainWindow::installWithDependencies(const Dependencies::Choice &choice)
{
    bool accepted = false;
    const QList<Dependencies::Choice> plan = planWithDependencies(choice, installedPackages(), &accepted);
    if (!accepted)
        return false;
    LocalPackageList list;
    for (const Dependencies::Choice &step : plan) {
        if (auto record = DownloadPlanning::makeLocalPackage(step.package, step.version))
            list.push_back(record);
    }
    return downloadPackages(list);
}

void MainWindow::verifyAllInstalled()
{
    if (!token && !askImportToken())
        return;
    DownloadPlanning::settle();
    LocalFileVerifyDialog dialog(baseDir.path(), serverUrl, nullptr);
    answerFromHere(dialog);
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
    // A token file readable by its owner alone stays so: the copy takes the source's read and write
    // permissions, never more (and no execute bits, which a token has no use for). The "User" flags
    // describe what this process may do (everything, for an administrator), not the file's mode.
    const QFileDevice::Permissions readWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                               | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    if (!out.setPermissions(in.permissions() & readWrite)) {
        out.cancelWriting();
        return out.errorString();
    }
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
    // The save file keeps its owner's write permission up to the rename; a read-only source gives a
    // read-only copy.
    if (!QFile::setPermissions(target, in.permissions() & readWrite))
        return QFile(target).errorString();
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
    return questions->importToken() && importToken();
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

    bool anyRemoved = false;
    const QStringList forgotten = DownloadPlanning::forgetRemovedPackages(*database, catalogue, *questions, &anyRemoved);
    for (const QString &name : forgotten)
        checkPackages.removeAll(name);
    if (anyRemoved)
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
    QMap<QString, Dependencies::Choice> offeredChoice;
    for (const auto &package : catalogue) {
        if (package->vers.empty())
            continue;
        if (auto record = DownloadPlanning::makeLocalPackage(package, package->vers.front())) {
            offered.insert(package->name, record);
            offeredChoice.insert(package->name, {package, package->vers.front()});
        }
    }

    QStringList notExisting;
    LocalPackageList missing, outdated, current;
    // Installed, but no longer offered by the server: nothing to compare its files with.
    bool unverifiable = false;
    QList<Dependencies::Choice> wanted;
    for (const QString &name : checkPackages) {
        const auto local = installed.value(name);
        const auto entry = offered.value(name);
        if (!local && !entry)
            notExisting << name;
        else if (!local) {
            missing.push_back(entry);
            wanted.append(offeredChoice.value(name));
        } else if (!entry) {
            unverifiable = true;
        } else {
            if (PkgVersion::fromString(local->version) < PkgVersion::fromString(entry->version)) {
                outdated.push_back(entry);
                wanted.append(offeredChoice.value(name));
            } else
                current.push_back(local);
        }
    }

    if (!ignoreMissing && !notExisting.isEmpty()) {
        MessageBoxes::warning(nullptr, tr("No such packages"),
                              tr("the following package(s) [%1] not exist").arg(notExisting.join(QLatin1Char(','))));
        endProcess(1);
        return;
    }

    // Each package comes with what its dependencies need, as the tree would check it; one whose plan
    // leaves a dependency unmet is installed only when the person agrees (unattended: never), and a
    // package left out counts as not installed.
    bool skipped = false;
    if (!wanted.isEmpty()) {
        QSet<QString> planned;
        missing.clear();
        outdated.clear();
        for (const Dependencies::Choice &choice : wanted) {
            // Named twice, or already brought in by an earlier package's dependencies.
            if (planned.contains(choice.package->name))
                continue;
            bool accepted = false;
            const QList<Dependencies::Choice> plan = planWithDependencies(choice, installedList, &accepted);
            if (!accepted) {
                skipped = true;
                continue;
            }
            for (const Dependencies::Choice &step : plan) {
                if (planned.contains(step.package->name))
                    continue;
                planned.insert(step.package->name);
                const auto record = DownloadPlanning::makeLocalPackage(step.package, step.version);
                if (!record)
                    continue;
                if (installed.contains(step.package->name))
                    outdated.push_back(record);
                else
                    missing.push_back(record);
            }
        }
    }

    LocalPackageList verifyList;
    bool downloaded = true;
    if (!missing.empty() || !outdated.empty()) {
        const auto listed = [](const LocalPackageList &packages) {
            QList<Questions::Package> lines;
            for (const auto &p : packages)
                lines.append({p->name, p->readme, p->version});
            return lines;
        };
        if (!questions->downloadNeeded(listed(missing), listed(outdated))) {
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
        LocalFileVerifyDialog dialog(baseDir.path(), serverUrl, nullptr);
        answerFromHere(dialog);
        intact = dialog.verify(verifyList, token, true) == 1 && dialog.unreadableCount() == 0;
    }
    endProcess(downloaded && intact && !unverifiable && !skipped ? 0 : 4);
}

void MainWindow::on_fetchList_reportError(const QString &reason)
{
    // The cause and the server it came from: "network error" alone does not tell a person whether
    // the server is down, the address wrong or the token refused.
    QString cause = tr("Server: %1").arg(serverUrl);
    if (!fetchManager->networkDetail().isEmpty())
        cause += QLatin1Char('\n') + fetchManager->networkDetail();
    if (interactive()) {
        ui->plainTextEdit->setPlainText(tr("Check Update Failed") + QLatin1Char('\n') + reason + QLatin1Char('\n') + cause);
        return;
    }
    MessageBoxSpec box;
    box.parent = this;
    box.icon = QMessageBox::Warning;
    box.title = tr("Check Update Failed");
    box.text = reason;
    box.informativeText = cause;
    MessageBoxes::show(box);
    // Importing a token mends only a refused one; a server that cannot be reached is reported as
    // such, and check-only never shows the main window.
    if (fetchManager->tokenRefused() && askImportToken() && startFetch())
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
        if (!questions->updateProgram(newest->ver))
            return 2;
        const auto record = DownloadPlanning::makeLocalPackage(package, newest);
        if (record && !downloadPackages({record}))
            return 4;
        if (newest->run.isEmpty())
            return 2;
        const QString installer = baseDir.join(newest->run);
        if (installer.isEmpty() || !record)
            return 2;
        // Only a file of this version, on disk now with this version's checksum, is started: never an
        // older installer that happens to lie at that path.
        bool verified = false;
        for (const auto &file : record->files) {
            if (baseDir.join(file->path) == installer)
                verified = DownloadPlanning::onDiskWithChecksum(baseDir.path(), *file);
        }
        if (!verified)
            return 2;
        if (!Platform::instance().openWithDefaultHandler(installer)) {
            // The download succeeded; without this box the run would simply end, and the person would
            // not know that the new version waits at this path to be started by hand.
            MessageBoxes::warning(interactive() ? this : nullptr, windowTitle(),
                                  tr("The installer %1 could not be opened").arg(installer));
            return 2;
        }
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
    // A download whose window was closed may still be putting files in place: this one must see
    // what that one recorded.
    DownloadPlanning::settle();
    // Whatever button chose them, a version older than the installed one replaces it only when the
    // person says so; unattended, the installed version stays.
    QHash<QString, QString> installedVersion;
    for (const auto &local : installedPackages())
        installedVersion.insert(local->name, local->version);
    LocalPackageList list;
    bool keptNewer = false;
    for (const auto &package : packages) {
        const auto installed = installedVersion.constFind(package->name);
        if (installed != installedVersion.constEnd()
            && PkgVersion::fromString(package->version) < PkgVersion::fromString(*installed)) {
            if (!questions->replaceWithOlder(package->name, *installed, package->version)) {
                keptNewer = true;
                continue;
            }
        }
        list.push_back(package);
    }

    auto complete = std::make_shared<bool>(false);
    const auto follow = [this, complete](const DownloadPlanning::Outcome &outcome) {
        *complete = outcome.complete;
        if (tearingDown)
            return;
        // The files are in place but the store could not say so (another copy of the program holding
        // it for longer than the busy time-out, a full disk): without this the run would only fail.
        if (outcome.storeFailed)
            MessageBoxes::warning(this, tr("Failed to record packages"),
                                  tr("The local database %1 did not record the download: %2")
                                      .arg(databasePath, outcome.storeError));
        if (outcome.recorded > 0 || outcome.complete) {
            refreshLocalTable();
            addUpdateButtons();
        }
        followStore();
    };
    const DownloadPlanning::Outcome outcome =
        DownloadPlanning::downloadPackages(downloadTarget(), list, follow);
    if (!outcome.pending)
        follow(outcome);
    else if (!interactive())
        // No window to keep responsive: the run goes on to read the files it has just written.
        DownloadPlanning::settle();
    return *complete && !keptNewer;
}

void MainWindow::setQuestions(Questions &answering) { questions = &answering; }

DownloadPlanning::Target MainWindow::downloadTarget()
{
    DownloadPlanning::Target target;
    target.baseDir = baseDir.path();
    target.serverUrl = serverUrl;
    target.token = token;
    target.database = database.get();
    // The download's own questions (retry, end a program holding a file) are the boxes' or their
    // unattended lines; an unattended run shows no download window either.
    target.questions = &MessageBoxQuestions::instance();
    if (!MessageBoxes::unattended())
        target.present = &DownloadDialog::present;
    return target;
}

void MainWindow::answerFromHere(LocalFileVerifyDialog &dialog)
{
    // The dialog's own boxes carry its title; only answers given somewhere else are passed on.
    if (questions != boxQuestions.get())
        dialog.setQuestions(*questions);
}

void MainWindow::followStore()
{
    if (!treeModel)
        return;
    QHash<QString, int> installedIds;
    for (const auto &local : installedPackages())
        installedIds.insert(local->name, local->vid);
    treeModel->followInstalled(installedIds);
}
