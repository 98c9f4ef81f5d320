#include "gui/mainwindow.h"
#include "ui_mainwindow.h"

#include "gui/languages.h"
#include "ask/questions.h"
#include "core/session.h"
#include "core/updatecheck.h"
#include "gui/downloaddialog.h"
#include "gui/emptyviewnotice.h"
#include "gui/fetchlistdialog.h"
#include "gui/localfileverifydialog.h"
#include "gui/localtabledelegate.h"
#include "gui/messagebox.h"
#include "platform/platform.h"
#include "core/cataloguefetch.h"
#include "server/pkgtreemodel.h"

#include <QCoreApplication>
#include <QHash>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTranslator>

namespace {
// The program's own version as users see it; distinct from the application version.
const QString programVersion = QStringLiteral(VENDREL_PROGRAM_VERSION);
// How long a notice stays in the status bar before the version comes back.
const int statusNoticeMs = 10000;
} // namespace

MainWindow::MainWindow(Session &session, QWidget *parent)
    : QMainWindow(parent), ui(new Ui::MainWindow), session(session)
{
    // The questions about a choice made in the window are asked over it.
    session.questions().showOver(this);
    setLanguage(systemLanguage());

    // The start-up fetch exists before the form is built, under the name its two slots carry, so
    // that they are connected by name like every other slot of the window.
    startupFetch = new CatalogueFetch(session, true, this);
    startupFetch->setObjectName(QStringLiteral("fetchList"));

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
    setKeyboardTexts();
    // The table is one stop of the Tab chain (the arrow keys move inside it); these keys move
    // between the tabs from wherever the focus is, as in other tabbed programs.
    const auto switchTab = [this](int step) {
        const int count = ui->tabWidget->count();
        ui->tabWidget->setCurrentIndex((ui->tabWidget->currentIndex() + step + count) % count);
    };
    for (const QKeySequence &next : {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)})
        connect(new QShortcut(next, this), &QShortcut::activated, this, [switchTab] { switchTab(1); });
    for (const QKeySequence &previous :
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), QKeySequence(Qt::CTRL | Qt::Key_PageUp)})
        connect(new QShortcut(previous, this), &QShortcut::activated, this, [switchTab] { switchTab(-1); });
    // F10 opens the menu bar from the keyboard, as it does in most desktop programs.
    auto *menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menuKey, &QShortcut::activated, this, [this] {
        const QList<QAction *> menus = menuBar()->actions();
        if (!menus.isEmpty()) {
            menuBar()->setFocus(Qt::ShortcutFocusReason);
            menuBar()->setActiveAction(menus.first());
        }
    });

    // Where the catalogue fetch stands is seen from either tab; it sits beside the version.
    fetchStateLabel = new QLabel(this);
    fetchStateLabel->setObjectName(QStringLiteral("labelFetchState"));
    fetchStateLabel->hide();
    ui->statusBar->addPermanentWidget(fetchStateLabel);
    catalogueNotice = new EmptyViewNotice(ui->treeViewAbsPkg);
    ui->treeViewAbsPkg->viewport()->installEventFilter(this);
    ui->treeViewAbsPkg->setTextElideMode(Qt::ElideMiddle);

    // A catalogue of thousands of packages is searched by typing; the filter waits for a pause in
    // the typing, and hides rows without touching what is checked.
    filterDelay.setSingleShot(true);
    filterDelay.setInterval(150);
    connect(&filterDelay, &QTimer::timeout, this, &MainWindow::applyFilter);
    connect(ui->lineEditFilter, &QLineEdit::textChanged, &filterDelay, QOverload<>::of(&QTimer::start));
    connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this, [this] {
        ui->tabWidget->setCurrentWidget(ui->tabUpdate);
        ui->lineEditFilter->setFocus(Qt::ShortcutFocusReason);
        ui->lineEditFilter->selectAll();
    });

    localModel = new LocalTableModel(this);
    ui->tableViewLocal->setModel(localModel);
    localDelegate = new LocalTableDelegate(ui->tableViewLocal);
    ui->tableViewLocal->setItemDelegate(localDelegate);
    connect(localDelegate, &LocalTableDelegate::buttonClicked, this, &MainWindow::localButtonClicked);

    refreshLocalTable();
}

MainWindow::~MainWindow()
{
    // Files still on their way from a closed download window are recorded while the store is open.
    tearingDown = true;
    session.finishPendingInstalls();
    session.questions().showOver(nullptr);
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

const QString &MainWindow::baseDirectory() const { return session.baseDir().path(); }

LocalTokenPtr MainWindow::currentToken() const { return session.token(); }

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

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        if (formBuilt)
            retranslate();
        return;
    }
    QMainWindow::changeEvent(event);
}

namespace {

// `text` with the mnemonic `letter`: marked where the text has that letter, else "(&L)" after it,
// as Chinese programs write it. The translation keys stay the plain texts.
QString withMnemonic(const QString &text, QChar letter, bool opensDialog = false)
{
    const QString ellipsis = opensDialog ? QStringLiteral("\u2026") : QString();
    const int at = text.indexOf(letter, 0, Qt::CaseInsensitive);
    if (at >= 0 && text[at].unicode() < 0x80)
        return text.left(at) + QLatin1Char('&') + text.mid(at) + ellipsis;
    return text + QStringLiteral("(&") + letter.toUpper() + QLatin1Char(')') + ellipsis;
}

} // namespace

void MainWindow::setKeyboardTexts()
{
    // Alt and a letter reach every button of the tab in view; the two tabs' buttons share letters,
    // since only the buttons in view take them.
    ui->pushButtonDoUpdate->setText(withMnemonic(ui->pushButtonDoUpdate->text(), QLatin1Char('C')));
    ui->pushButtonVerifyLocal->setText(withMnemonic(ui->pushButtonVerifyLocal->text(), QLatin1Char('V')));
    ui->checkBoxAll->setText(withMnemonic(ui->checkBoxAll->text(), QLatin1Char('S')));
    ui->pushButtonRefresh->setText(withMnemonic(ui->pushButtonRefresh->text(), QLatin1Char('C')));
    ui->pushButtonDownload->setText(withMnemonic(ui->pushButtonDownload->text(), QLatin1Char('D')));
    ui->pushButtonVerify->setText(withMnemonic(ui->pushButtonVerify->text(), QLatin1Char('V')));
    // It opens a file dialog, which the dots promise.
    ui->actionImport_Token->setText(withMnemonic(ui->actionImport_Token->text(), QLatin1Char('I'), true));
}

void MainWindow::retranslate()
{
    ui->retranslateUi(this);
    setKeyboardTexts();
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
    // The detail pane and the fetch's state follow the language like every other text.
    if (detailIndex.isValid())
        showDetail(detailIndex);
    showFetchState();
}

void MainWindow::showEvent(QShowEvent *event)
{
    if (!placedOnScreen) {
        placedOnScreen = true;
        fitIntoScreen();
    }
    QMainWindow::showEvent(event);
}

void MainWindow::fitIntoScreen()
{
    // The form's size is in device-independent pixels; on a small screen, or a large scale factor, it
    // would open past the screen's edges with its buttons out of reach.
    QScreen *where = screen();
    if (!where)
        return;
    const QRect available = where->availableGeometry();
    // Room for the frame the window system adds around the window.
    const QSize frame(16, 40);
    const QSize fitting = size().boundedTo(available.size() - frame).expandedTo(minimumSizeHint());
    if (fitting != size())
        resize(fitting);
    QRect placed(pos(), fitting + frame);
    if (!available.contains(placed)) {
        placed.moveLeft(qBound(available.left(), placed.left(), qMax(available.left(), available.right() - placed.width())));
        placed.moveTop(qBound(available.top(), placed.top(), qMax(available.top(), available.bottom() - placed.height())));
        move(placed.topLeft());
    }
}

void MainWindow::showFetchState()
{
    if (!formBuilt)
        return;
    const QString server = session.configuration().serverUrl;
    QString status;
    QString tip;
    QString tree;
    switch (fetchState.kind) {
    case FetchState::Idle:
        if (treeModel && treeModel->rowCount() == 0)
            tree = tr("The server lists no packages.");
        break;
    case FetchState::Fetching:
        status = tr("Fetching the package list from %1…").arg(server);
        tree = status;
        break;
    case FetchState::Failed: {
        const QString reason = fetchState.untranslatedReason.isEmpty()
                                   ? fetchState.reason
                                   : QCoreApplication::translate("FetchListManager",
                                                                 fetchState.untranslatedReason.toLatin1().constData());
        const Questions::Notice failed = fetchFailedNotice(reason, server, fetchState.networkDetail);
        status = QStringLiteral("%1: %2").arg(failed.title, failed.text);
        tip = failed.title + QLatin1Char('\n') + failed.text + QLatin1Char('\n') + failed.informativeText;
        tree = tip;
        break;
    }
    }
    fetchStateLabel->setText(status);
    fetchStateLabel->setToolTip(tip);
    fetchStateLabel->setVisible(!status.isEmpty());
    catalogueNotice->setText(tree);
}

void MainWindow::fetchFailed(const CatalogueFetch &manager, const QString &reason)
{
    fetchState.kind = FetchState::Failed;
    fetchState.reason = reason;
    fetchState.untranslatedReason = manager.untranslatedError();
    fetchState.networkDetail = manager.networkDetail();
    showFetchState();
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
    // One model reset for the whole table, not a signal per cell.
    localModel->setPackages(session.installedPackages());

    QTableView *view = ui->tableViewLocal;
    view->horizontalHeader()->setStretchLastSection(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setTextElideMode(Qt::ElideMiddle);
    // One line per cell, cut once in the middle: wrapped, a cell's first line was cut in the middle
    // and then again at its end for the lines that did not fit the row.
    view->setWordWrap(false);
    fitLocalColumns();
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
        const QString program = session.baseDir().join(package->run);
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
    if (!localModel)
        return;
    // Buttons of an earlier catalogue would offer versions that may no longer be the newest: the
    // offers are made afresh.
    QHash<int, LocalTableModel::UpdateOffer> updateOffers;
    const LocalPackageList &localPackages = localModel->packages();

    // Looked up from the catalogue's side, so that what is held meanwhile grows with what is
    // installed, not with the catalogue. The names of the store are unique.
    QHash<QString, int> rowsByName;
    QVector<PkgVersion> installed;
    rowsByName.reserve(static_cast<int>(localPackages.size()));
    installed.reserve(static_cast<int>(localPackages.size()));
    for (int row = 0; row < static_cast<int>(localPackages.size()); ++row) {
        rowsByName.insert(localPackages[row]->name, row);
        installed.append(PkgVersion::fromString(localPackages[row]->version));
    }
    // With several catalogue entries of one name, the last that offers a newer version wins.
    for (const std::shared_ptr<AbsPkgInfo> &package : catalogue) {
        const auto found = rowsByName.constFind(package->name);
        if (found == rowsByName.constEnd() || package->vers.empty())
            continue;
        const std::shared_ptr<VerPkgInfo> &newest = package->vers.front();
        if (installed[*found] < newest->verNum)
            updateOffers.insert(*found, {package, newest});
    }
    localModel->setUpdateOffers(std::move(updateOffers));
    ui->tableViewLocal->resizeColumnToContents(4);
}

void MainWindow::showCatalogue()
{
    // The table is read again too: a package removed from the store since it was filled must not
    // show as installed, nor be marked in the new tree.
    refreshLocalTable();
    const LocalPackageList installed = localModel->packages();
    // Installed packages by name (unique in the store), so that marking thousands of them walks the
    // catalogue once, holding nothing that grows with it.
    QHash<QString, const LocalPackage *> installedByName;
    installedByName.reserve(int(installed.size()));
    for (const auto &local : installed)
        installedByName.insert(local->name, local.get());
    for (const auto &package : catalogue) {
        const LocalPackage *local = installedByName.value(package->name);
        if (!local)
            continue;
        for (const auto &version : package->vers) {
            if (version->id == local->vid && version->ver == local->version) {
                package->checked = true;
                version->checked = true;
                break;
            }
        }
    }
    PkgTreeModel *previous = treeModel;
    treeModel = new PkgTreeModel(catalogue, this);
    QItemSelectionModel *previousSelection = ui->treeViewAbsPkg->selectionModel();
    ui->treeViewAbsPkg->setModel(treeModel);
    delete previousSelection;
    // The detail pane follows the row the keyboard moves to as well as the one clicked.
    connect(ui->treeViewAbsPkg->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) { showDetail(current); });
    detailIndex = QPersistentModelIndex();
    ui->plainTextEdit->clear();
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
    // A tree on the tab not in view has not been laid out yet: its columns are fitted once it is.
    catalogueColumnsFitted = false;
    if (ui->treeViewAbsPkg->isVisible())
        fitCatalogueColumns();
    if (!ui->lineEditFilter->text().isEmpty())
        applyFilter();
    showFetchState();
    // The view no longer refers to the old model; it can go once pending events are through.
    if (previous)
        previous->deleteLater();
    addUpdateButtons();
}

void MainWindow::fitCatalogueColumns()
{
    catalogueColumnsFitted = true;
    QTreeView *tree = ui->treeViewAbsPkg;
    tree->resizeColumnToContents(0);
    tree->resizeColumnToContents(1);
    // One very long name must not push every readme out of view: the names take at most two fifths
    // of the tree (or forty characters, where the tree is wide enough for them and a readme beside
    // them), cut in the middle, whole in their tool tips.
    const int viewWidth = tree->viewport()->width();
    const int widest = qMax(viewWidth * 2 / 5, qMin(tree->fontMetrics().averageCharWidth() * 40, viewWidth * 2 / 3));
    if (tree->columnWidth(0) > widest)
        tree->setColumnWidth(0, widest);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->treeViewAbsPkg->viewport() && event->type() == QEvent::Resize && !catalogueColumnsFitted
        && treeModel && ui->treeViewAbsPkg->isVisible())
        fitCatalogueColumns();
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Slots of the form

void MainWindow::on_pushButtonDownload_clicked()
{
    if (!treeModel)
        return;
    if (!session.token() && !reloadToken())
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
    // A press that changes nothing says why, instead of doing nothing visible.
    const LocalPackageList present = session.installedPackages();
    QHash<QString, int> installedIds;
    for (const auto &local : present)
        installedIds.insert(local->name, local->vid);
    bool anythingNew = false;
    for (const Dependencies::Choice &choice : qAsConst(chosen)) {
        const auto found = installedIds.constFind(choice.package->name);
        anythingNew = anythingNew || found == installedIds.constEnd() || *found != choice.version->id;
    }
    if (!anythingNew) {
        Prompt box;
        box.icon = Prompt::Information;
        box.title = windowTitle();
        box.text = tr("Nothing to download");
        box.informativeText = chosen.isEmpty()
                                  ? tr("Check the versions to download in the tree first.")
                                  : tr("Every checked version is installed already; \"Verify\" checks that their "
                                       "files are intact.");
        MessageBoxes::show(box, this);
        return;
    }
    // "Select All" takes every package at its newest version, whatever the others ask for.
    const QList<Dependencies::Conflict> conflicts = Dependencies::conflicts(treeModel->packages(), present, chosen);
    if (!conflicts.isEmpty()) {
        Prompt box;
        box.icon = Prompt::Warning;
        box.title = windowTitle();
        box.text = tr("The checked versions leave dependencies unmet");
        box.informativeText = conflictLines(conflicts) + QStringLiteral("\n\n") + tr("Download anyway?");
        box.buttons = Prompt::Yes | Prompt::No;
        box.defaultButton = Prompt::No;
        if (MessageBoxes::show(box, this) != Prompt::Yes)
            return;
    }
    downloadPackages(list);
}

bool MainWindow::installWithDependencies(const Dependencies::Choice &choice)
{
    bool accepted = false;
    const QList<Dependencies::Choice> plan =
        planWithDependencies(catalogue, choice, session.installedPackages(), session.questions(), &accepted);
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
    if (!session.token() && !askImportToken())
        return;
    session.finishPendingInstalls();
    LocalFileVerifyDialog dialog(downloadTarget(), nullptr);
    dialog.verify(session.installedPackages(), false);
}

void MainWindow::on_pushButtonVerify_clicked() { verifyAllInstalled(); }

void MainWindow::on_pushButtonVerifyLocal_clicked() { verifyAllInstalled(); }

void MainWindow::on_treeViewAbsPkg_clicked(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    ui->treeViewAbsPkg->expand(index);
    showDetail(index);
}

void MainWindow::showDetail(const QModelIndex &index)
{
    if (!treeModel || !index.isValid() || index.model() != treeModel || !index.internalPointer())
        return;
    detailIndex = index;
    ui->plainTextEdit->clear();
    ui->plainTextEdit->appendPlainText(treeModel->detailText(index));
}

void MainWindow::applyFilter()
{
    if (!treeModel)
        return;
    const QString wanted = ui->lineEditFilter->text().trimmed();
    QTreeView *tree = ui->treeViewAbsPkg;
    const PackageList &packages = treeModel->packages();
    for (int row = 0; row < static_cast<int>(packages.size()); ++row) {
        const AbsPkgInfo &package = *packages[static_cast<size_t>(row)];
        bool shown = wanted.isEmpty() || package.name.contains(wanted, Qt::CaseInsensitive)
                     || package.readme.contains(wanted, Qt::CaseInsensitive);
        for (size_t v = 0; !shown && v < package.vers.size(); ++v)
            shown = package.vers[v]->readme.contains(wanted, Qt::CaseInsensitive);
        if (tree->isRowHidden(row, QModelIndex()) == shown)
            tree->setRowHidden(row, QModelIndex(), !shown);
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

LocalTokenPtr MainWindow::loadTokenFile(const QString &path)
{
    QString expired;
    const LocalTokenPtr loaded = session.loadTokenFile(path, &expired);
    if (!expired.isEmpty())
        MessageBoxes::warning(this, windowTitle(), expired);
    return loaded;
}

bool MainWindow::reloadToken()
{
    session.setToken(loadTokenFile(session.configuration().tokenPath));
    return session.token() != nullptr;
}

bool MainWindow::askImportToken() { return session.askImportToken(); }

bool MainWindow::importToken() { return session.importToken(); }

// ---------------------------------------------------------------------------------------------
// Update check

bool MainWindow::startFetch()
{
    if (!startupFetch || !startupFetch->start())
        return false;
    fetchState = FetchState();
    fetchState.kind = FetchState::Fetching;
    showFetchState();
    return true;
}

void MainWindow::on_fetchList_finished()
{
    fetchState = FetchState();
    catalogue = startupFetch->catalogue();
    // The start-up fetch is done once; later ones go through the update window.
    startupFetch->deleteLater();
    startupFetch = nullptr;
    showCatalogue();
}

void MainWindow::on_fetchList_reportError(const QString &reason)
{
    // Seen from either tab: the status bar says it, and the empty tree says it whole.
    fetchFailed(*startupFetch, reason);
}

void MainWindow::on_pushButtonDoUpdate_clicked()
{
    if (!session.token() && !askImportToken())
        return;
    CatalogueFetch fetch(session, false);
    FetchListDialog dialog(fetch);
    if (dialog.run() == QDialog::Accepted) {
        fetchState = FetchState();
        catalogue = fetch.catalogue();
        showCatalogue();
        checkSelfUpdate(false);
    } else if (dialog.failed()) {
        fetchFailed(fetch, dialog.failureReason());
    }
}

void MainWindow::on_pushButtonRefresh_clicked() { on_pushButtonDoUpdate_clicked(); }

// ---------------------------------------------------------------------------------------------
// Self-update

int MainWindow::checkSelfUpdate(bool reportMissing)
{
    return ::checkSelfUpdate(
        catalogue, session, session.questions(), [this](const LocalPackageList &packages) { return downloadPackages(packages); },
        reportMissing, true);
}

// ---------------------------------------------------------------------------------------------
// Download planning

bool MainWindow::downloadPackages(const LocalPackageList &packages)
{
    // Told later when the window was closed with files on their way: nobody waits for it then.
    auto complete = std::make_shared<bool>(false);
    session.install(packages, &DownloadDialog::present, [this, complete](const DownloadPlanning::Outcome &placed) {
        *complete = placed.complete;
        if (tearingDown)
            return;
        if (placed.recorded > 0 || placed.complete) {
            refreshLocalTable();
            addUpdateButtons();
        }
        checkInstalledInTree();
    });
    return *complete;
}

DownloadPlanning::Target MainWindow::downloadTarget() { return session.downloadTarget(&DownloadDialog::present); }

void MainWindow::checkInstalledInTree()
{
    if (!treeModel)
        return;
    QHash<QString, int> installedIds;
    for (const auto &local : session.installedPackages())
        installedIds.insert(local->name, local->vid);
    treeModel->checkInstalled(installedIds);
}
