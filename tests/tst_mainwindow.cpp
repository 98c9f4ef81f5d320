#include "gui/mainwindow.h"
#include "app/startup.h"
#include "gui/localtabledelegate.h"
#include "gui/downloaddialog.h"
#include "gui/localfileverifydialog.h"
#include "core/cataloguefetch.h"
#include "gui/fetchlistdialog.h"
#include "server/pkgtreemodel.h"
#include "support/testnetwork.h"
#include "support/appfixture.h"
#include "support/recordingplatform.h"
#include "support/storefixture.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusTipEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTranslator>
#include <QTreeView>
#include <QtTest>

using Repo = FakeRepository;

namespace {

// Kept with its markup, because toolTip() returns the rich text as it was set and not what the
// user reads. Two rows of the form table share it: pushButtonVerifyLocal and pushButtonVerify.
const QString verifyTip = "<html><head/><body><p>verify files of packages installed in this computer.</p></body></html>";
const QString downloadTip = "<html><head/><body><p>download selected packges from server.</p></body></html>";

// The text of the button drawn in a local table cell; empty when the cell shows no button.
QString cellButton(MainWindow &window, int row, int column)
{
    // A cell without a value for this role gives an invalid QVariant, and toString() turns that
    // into an empty string, so callers can use isEmpty() to ask for "no button".
    return window.localTableModel()->index(row, column).data(LocalTableDelegate::ButtonTextRole).toString();
}

// Clicks a local table cell the way the user does: the left mouse button pressed and released
// over the cell on the view's viewport (the window must be shown).
void clickCell(MainWindow &window, int row, int column)
{
    // The view is found by its object name in the form; renaming it there makes this pointer null
    // and the next lines crash.
    auto *view = window.findChild<QTableView *>("tableViewLocal");
    const QModelIndex index = window.localTableModel()->index(row, column);
    // A cell scrolled out of view has a rectangle outside the viewport, and the click would miss
    // it.
    view->scrollTo(index);
    // visualRect() is in viewport coordinates, so the click goes to the viewport; sent to the view
    // itself it would be off by the headers.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Fills languageTranslators, which init() and the language tests depend on. A failure here
        // stops the whole run, so a missing translation is reported once and not as many wrong
        // texts later.
        loadLanguageTranslators();
        // Entry 1 is the language that setLanguage(1) selects. It needs both translators, and a
        // translator whose file did not load stays empty, which the loop below catches.
        QCOMPARE(languageTranslators[1].size(), 2);
        for (QTranslator *translator : languageTranslators[1])
            QVERIFY(!translator->isEmpty());
    }

    // A window leaves its translators installed when it goes; every test starts in English.
    void init()
    {
        // Removing a translator that is not installed just returns false, so this also works
        // before the first window and after tests that stayed in English.
        for (QTranslator *translator : languageTranslators[1])
            QCoreApplication::removeTranslator(translator);
    }

    void formHasItsObjectsAndTexts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toolTip");
        // The buttons show the specified texts with a mnemonic each.
        QTest::newRow("check update") << "pushButtonDoUpdate" << "QPushButton" << "&Check Update" << "";
        QTest::newRow("verify local") << "pushButtonVerifyLocal" << "QPushButton" << "&Verify Local Packages" << verifyTip;
        QTest::newRow("select all") << "checkBoxAll" << "QCheckBox" << "&Select All" << "";
        QTest::newRow("detail") << "label" << "QLabel" << "Detail" << "";
        QTest::newRow("refresh") << "pushButtonRefresh" << "QPushButton" << "&Check Update" << "";
        QTest::newRow("download") << "pushButtonDownload" << "QPushButton" << "&Download" << downloadTip;
        QTest::newRow("verify") << "pushButtonVerify" << "QPushButton" << "&Verify" << verifyTip;
        QTest::newRow("table") << "tableViewLocal" << "QTableView" << "" << "";
        QTest::newRow("tree") << "treeViewAbsPkg" << "QTreeView" << "" << "";
        QTest::newRow("detail pane") << "plainTextEdit" << "QPlainTextEdit" << "" << "";
        QTest::newRow("about") << "menuAbout" << "QMenu" << "&About" << "";
        QTest::newRow("language") << "menuLanguage" << "QMenu" << "&Language" << "";
        QTest::newRow("version") << "actionVersion" << "QAction" << "Version" << "";
        QTest::newRow("chinese") << "actionSimplified_Chinese" << "QAction" << "简体中文" << "";
        QTest::newRow("english") << "actionEnglish" << "QAction" << "English" << "";
        QTest::newRow("file") << "menuFile" << "QMenu" << "&File" << "";
        QTest::newRow("import") << "actionImport_Token" << "QAction" << QString::fromUtf8("&Import Token\u2026") << "";
    }
    void formHasItsObjectsAndTexts()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QString, text);
        QFETCH(QString, toolTip);
        AppFixture app;
        MainWindow window(app.session());
        QObject *object = window.findChild<QObject *>(name);
        QVERIFY2(object, qPrintable(name));
        QCOMPARE(QString(object->metaObject()->className()), className);
        if (auto *button = qobject_cast<QAbstractButton *>(object))
            QCOMPARE(button->text(), text);
        if (auto *label = qobject_cast<QLabel *>(object))
            QCOMPARE(label->text(), text);
        if (auto *menu = qobject_cast<QMenu *>(object))
            QCOMPARE(menu->title(), text);
        if (auto *action = qobject_cast<QAction *>(object))
            QCOMPARE(action->text(), text);
        if (auto *widget = qobject_cast<QWidget *>(object))
            QCOMPARE(widget->toolTip(), toolTip);
    }

    void windowShowsVersionTabsAndMenus()
    {
        AppFixture app;
        MainWindow window(app.session());
        QCOMPARE(window.windowTitle(), QStringLiteral("Package Manager " VENDREL_PROGRAM_VERSION));
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Version: " VENDREL_PROGRAM_VERSION));
        QCOMPARE(window.size(), QSize(879, 566));
        auto *tabs = window.findChild<QTabWidget *>("tabWidget");
        QCOMPARE(tabs->currentIndex(), 0);
        QCOMPARE(tabs->tabText(0), QStringLiteral("Local Packages"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Update"));
        QCOMPARE(tabs->widget(0)->objectName(), QStringLiteral("tabLocal"));
        auto *detail = window.findChild<QPlainTextEdit *>("plainTextEdit");
        QVERIFY(detail->isReadOnly());
        QCOMPARE(detail->maximumWidth(), 300);
        const QList<QAction *> menus = window.menuBar()->actions();
        QCOMPARE(menus.size(), 3);
        QCOMPARE(menus[0]->menu()->objectName(), QStringLiteral("menuFile"));
        QCOMPARE(menus[1]->menu()->objectName(), QStringLiteral("menuAbout"));
        QCOMPARE(menus[2]->menu()->objectName(), QStringLiteral("menuLanguage"));
        // The import action is offered in the File menu, where a person looks for what opens a file.
        QCOMPARE(window.findChild<QMenu *>("menuFile")->actions(),
                 QList<QAction *>{window.findChild<QAction *>("actionImport_Token")});
    }

    void localTableShowsInstalledPackages()
    {
        AppFixture app;
        // The last argument is the path, relative to the base directory, that Run and Show act on.
        // The package below is installed without one, which is why its row has neither button.
        app.install("tool", "1.2.0", 10, {{"bin/tool", "x"}}, "bin/tool");
        app.install("lib", "3.0", 11, {});
        MainWindow window(app.session());
        QAbstractItemModel *model = window.localTableModel();
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->columnCount(), 6);
        QStringList headers;
        for (int c = 0; c < 6; ++c)
            headers << model->headerData(c, Qt::Horizontal).toString();
        // These positions are used as bare numbers throughout the tests: 2 is Run, 3 is Show, 4 is
        // Update. Inserting a column means changing those calls too.
        QCOMPARE(headers, (QStringList{"Package Name", "Version", "Run", "Show", "Update", "Readme"}));
        // Rows follow the order in which the packages were installed, so "tool" is row 0 and "lib"
        // is row 1.
        QCOMPARE(model->data(model->index(0, 0)).toString(), QStringLiteral("tool"));
        QCOMPARE(model->data(model->index(0, 1)).toString(), QStringLiteral("1.2.0"));
        QCOMPARE(model->data(model->index(0, 5)).toString(), QStringLiteral("readme of tool"));
        // The caption comes from the delegate's own role and not from the display role, which
        // stays invalid for this cell as checked further down.
        QCOMPARE(cellButton(window, 0, 2), QStringLiteral("Run"));
        QCOMPARE(cellButton(window, 0, 3), QStringLiteral("Show"));
        QVERIFY(cellButton(window, 1, 2).isEmpty());
        QVERIFY(cellButton(window, 1, 3).isEmpty());
        // The button cells hold no text of their own.
        QVERIFY(!model->data(model->index(0, 2)).isValid());
        // No widget per cell: the buttons are drawn.
        QVERIFY(window.findChild<QTableView *>("tableViewLocal")->findChildren<QPushButton *>().isEmpty());
        auto *view = window.findChild<QTableView *>("tableViewLocal");
        // Without edit triggers a click or key press on a cell cannot open an editor, which leaves
        // those events free for the drawn buttons.
        QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(view->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(view->selectionMode(), QAbstractItemView::SingleSelection);
        QVERIFY(view->horizontalHeader()->stretchLastSection());
    }

    // One package has a path inside the base directory, one climbs out with "..", one is absolute
    // and one has none. Eight clicks on the Run and Show columns must therefore lead to two
    // platform calls, both for row 0.
    void runAndShowStayInsideBaseDir()
    {
        AppFixture app;
        // Records starts and shows in place of carrying them out. It is not handed to the window,
        // but it has to exist before the first click and outlive the last one.
        RecordingPlatform platform;
        app.install("good", "1.0", 1, {{"bin/good.sh", "#!/bin/sh"}}, "bin/good.sh");
        app.install("up", "1.0", 2, {}, "../evil.sh");
        app.install("abs", "1.0", 3, {}, "/bin/sh");
        app.install("none", "1.0", 4, {});
        MainWindow window(app.session());
        window.show();
        // Cell rectangles are dependable once the window has been laid out and exposed, so tests
        // that click on the table wait for this first.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (int row = 0; row < 4; ++row) {
            clickCell(window, row, 2);
            clickCell(window, row, 3);
        }
        // Cells without a button and the other columns start nothing.
        clickCell(window, 0, 0);
        clickCell(window, 0, 4);
        // The list is compared whole and in order, so an extra call from another row or column
        // fails as surely as a missing one.
        QCOMPARE(platform.calls, (QStringList{"start " + app.base.filePath("bin/good.sh"),
                                              "show " + app.base.filePath("bin/good.sh")}));
        // The paths that lead outside are ignored without a message box.
        QVERIFY(app.answerer.shown.isEmpty());
    }

    // Run and Show that cannot do their work say so in the status bar, then the version returns.
    void runAndShowFailuresShowInTheStatusBar()
    {
        AppFixture app;
        RecordingPlatform platform;
        // Both kinds of call are still recorded but report failure, so the test can tell "asked
        // and refused" from "never asked".
        platform.starts = false;
        platform.shows = false;
        // The path is valid but no such file is installed, which sets this row apart from "stuck",
        // whose file exists.
        app.install("gone", "1.0", 1, {}, "bin/gone.sh");
        app.install("stuck", "1.0", 2, {{"bin/stuck.sh", "#!/bin/sh"}}, "bin/stuck.sh");
        MainWindow window(app.session());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The missing file is noticed before the platform is asked, so this click leaves no entry
        // in platform.calls, as the comparison near the end shows.
        clickCell(window, 0, 3);
        // Messages show the path with native separators, while the recorded calls keep forward
        // slashes; on Windows the two differ.
        QCOMPARE(window.statusBar()->currentMessage(),
                 QStringLiteral("%1 does not exist").arg(QDir::toNativeSeparators(app.base.filePath("bin/gone.sh"))));
        clickCell(window, 1, 2);
        QCOMPARE(window.statusBar()->currentMessage(),
                 QStringLiteral("%1 could not be started").arg(QDir::toNativeSeparators(app.base.filePath("bin/stuck.sh"))));
        clickCell(window, 1, 3);
        QCOMPARE(window.statusBar()->currentMessage(),
                 QStringLiteral("The file manager could not be started to show %1")
                     .arg(QDir::toNativeSeparators(app.base.filePath("bin/stuck.sh"))));
        QCOMPARE(platform.calls,
                 (QStringList{"start " + app.base.filePath("bin/stuck.sh"), "show " + app.base.filePath("bin/stuck.sh")}));
        // Stands in for a message running out. The window reacts to the emptied status bar by
        // putting the version back.
        window.statusBar()->clearMessage();
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Version: " VENDREL_PROGRAM_VERSION));
    }

    // A button is expected when the offered version is strictly newer. The rows cover missing
    // parts counted as zero (1.2 equals 1.2.0), parts compared as numbers (1.10 is above 1.9,
    // though as text it sorts below) and a version that is not a number, which ranks below 0.0.1.
    void updateButtonsFollowVersionOrder_data()
    {
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("offered");
        QTest::addColumn<bool>("button");
        QTest::newRow("1.2 vs 1.2.0") << "1.2" << "1.2.0" << false;
        QTest::newRow("1.10 vs 1.9") << "1.10" << "1.9" << false;
        QTest::newRow("1.9 vs 1.10") << "1.9" << "1.10" << true;
        QTest::newRow("beta vs 0.0.1") << "beta" << "0.0.1" << true;
        // An empty offer is turned into a package with no versions at all, so the table must cope
        // with a catalogue entry that has no newest version.
        QTest::newRow("no versions") << "1.0" << "" << false;
    }
    void updateButtonsFollowVersionOrder()
    {
        QFETCH(QString, installed);
        QFETCH(QString, offered);
        QFETCH(bool, button);
        AppFixture app;
        QList<Repo::Version> versions;
        // The version stays out of the list when nothing is offered; appending it with an empty
        // name would test a different case.
        if (!offered.isEmpty())
            versions.append({offered, "", {{"f", "new"}}, {}});
        Repo repo(app.server, {{"p", "", versions}});
        app.install("p", installed, 1, {{"f", "old"}});
        MainWindow window(app.session());
        // The update cells depend on comparing the store with the catalogue, so they are
        // meaningful after this call has succeeded.
        QVERIFY(app.showCatalogue(window));
        QCOMPARE(cellButton(window, 0, 4), button ? QStringLiteral("Update %1").arg(offered) : QString());
    }

    // The "Update %1" cell downloads and records that package's newest version.
    void updateButtonDownloadsThatPackage()
    {
        AppFixture app;
        // Held in a variable so that the content served and the content expected on disk cannot
        // drift apart.
        const Repo::File file{"bin/p.exe", "new bytes"};
        // Versions are listed newest first, and the cell must offer 2.0 and not the installed 1.0.
        // The second package is already at its newest version and serves as the control.
        Repo repo(app.server, {{"p", "", {{"2.0", "", {file}, {}}, {"1.0", "", {{"bin/p.exe", "old"}}, {}}}},
                               {"q", "", {{"1.0", "", {{"q.txt", "q"}}, {}}}}});
        // Installed first although its id is higher, so it takes row 0 and "p" takes row 1. The
        // clicks below would hit the wrong package if rows were sorted by id or name.
        app.install("q", "1.0", 3, {{"q.txt", "q"}});
        app.install("p", "1.0", 2, {{"bin/p.exe", "old"}});
        MainWindow window(app.session());
        QVERIFY(app.showCatalogue(window));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(cellButton(window, 1, 4), QStringLiteral("Update 2.0"));
        QVERIFY(cellButton(window, 0, 4).isEmpty());
        // Given before the click, because the box may open while the click is still being handled
        // and would then have nobody to answer it.
        app.answerer.press(QMessageBox::Ok); // "Finished Download"
        clickCell(window, 1, 4);
        // The download runs through the event loop, so the result is polled for. File and store
        // row are awaited separately, since one can be in place before the other.
        QTRY_COMPARE(app.base.readFile(file.path), file.content);
        // Exactly one file was requested, so "q" was not fetched again along with its neighbour.
        QCOMPARE(repo.fileRequests(), QStringList{repo.filePath("p", "2.0", 0)});
        QTRY_COMPARE(StoreFixture::rows(app.db(), "SELECT version FROM pkgs WHERE name = 'p'"),
                     (QList<QStringList>{{"2.0"}}));
        // The refreshed table offers no update any more.
        QTRY_VERIFY(cellButton(window, 1, 4).isEmpty() && cellButton(window, 0, 4).isEmpty());
    }

    // Install 1.9.0, update it from the table, then press "Download" in the tree: the tree follows the
    // store, so nothing is put back; checking the older version by hand asks first, and No keeps 2.0.
    void treeDownloadAfterTableUpdateNeverDowngradesSilently()
    {
        AppFixture app;
        const Repo::File newFile{"bin/hello", "hello two"};
        Repo repo(app.server, {{"hello", "", {{"2.0", "", {newFile}, {}}, {"1.9.0", "", {{"bin/hello", "hello old"}}, {}}}}});
        app.install("hello", "1.9.0", repo.versionId("hello", "1.9.0"), {{"bin/hello", "hello old"}});
        MainWindow window(app.session());
        QVERIFY(app.showCatalogue(window));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        app.answerer.press(QMessageBox::Ok); // "All Files Have Been Downloaded"
        clickCell(window, 0, 4);
        QTRY_COMPARE(StoreFixture::rows(app.db(), "SELECT version FROM pkgs"), (QList<QStringList>{{"2.0"}}));
        const auto &hello = window.currentCatalogue()[0];
        QVERIFY(hello->vers[0]->checked && !hello->vers[1]->checked);

        window.findChild<QTabWidget *>("tabWidget")->setCurrentIndex(1);
        auto *download = window.findChild<QPushButton *>("pushButtonDownload");
        // Every checked version is the installed one: nothing is fetched, and the press says so.
        app.answerer.press(QMessageBox::Ok);
        QTest::mouseClick(download, Qt::LeftButton);
        QCOMPARE(app.answerer.shown.size(), 2);
        QCOMPARE(app.answerer.shown[1].text, QStringLiteral("Nothing to download"));
        QCOMPARE(app.answerer.shown[1].informativeText,
                 QStringLiteral("Every checked version is installed already; \"Verify\" checks that their files are intact."));
        QCOMPARE(app.base.readFile(newFile.path), newFile.content);
        QCOMPARE(repo.fileRequests().size(), 1);

        auto *tree = window.findChild<QTreeView *>("treeViewAbsPkg");
        QVERIFY(tree->model()->setData(tree->model()->index(1, 0, tree->model()->index(0, 0)), Qt::Checked,
                                       Qt::CheckStateRole));
        app.answerer.press(QMessageBox::No);
        QTest::mouseClick(download, Qt::LeftButton);
        QTRY_COMPARE(app.answerer.shown.size(), 3);
        const auto &question = app.answerer.shown[2];
        QCOMPARE(question.text, QStringLiteral("hello 2.0 is installed. Replace it with the older version 1.9.0?"));
        QCOMPARE(question.defaultButton, QMessageBox::No);
        QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(StoreFixture::rows(app.db(), "SELECT version FROM pkgs"), (QList<QStringList>{{"2.0"}}));
        QCOMPARE(app.base.readFile(newFile.path), newFile.content);
        QCOMPARE(repo.fileRequests().size(), 1);
        // The tree is back at the installed version.
        QVERIFY(hello->vers[0]->checked && !hello->vers[1]->checked);
        QVERIFY(!app.answerer.sawUnexpected());
    }

    // A row removed from the store while the window is open is gone after "Check Update".
    void checkUpdateReadsTheStoreAfresh()
    {
        AppFixture app;
        Repo repo(app.server, {{"p", "", {{"2.0", "", {{"f", "new"}}, {}}}}});
        app.install("p", "1.0", 1, {{"f", "old"}});
        MainWindow window(app.session());
        QVERIFY(app.showCatalogue(window));
        QCOMPARE(cellButton(window, 0, 4), QStringLiteral("Update 2.0"));
        // Changes the database behind the window's back, so a table that reused its earlier rows
        // would still show the package.
        QVERIFY(StoreFixture::exec(app.db(), "DELETE FROM pkgs"));
        window.findChild<QPushButton *>("pushButtonDoUpdate")->click();
        QCOMPARE(window.localTableModel()->rowCount(), 0);
        // The catalogue entry has to lose its mark as well, otherwise the tree would still show
        // the package as installed.
        QVERIFY(!window.currentCatalogue()[0]->checked);
    }

    // Each row gives the server's packages, what is installed and in which order, the table row to
    // click, and the outcome: either a question or the files fetched.
    void updateButtonFollowsDependencies_data()
    {
        QTest::addColumn<QList<Repo::Package>>("catalogue");
        QTest::addColumn<QStringList>("installed"); // "name ver"
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("question");       // empty: none asked
        QTest::addColumn<QStringList>("fetched");    // "name ver" of every file fetched, in order
        // Needs greetings above 1.0. The bound is strict, so an installed 1.0 does not satisfy it
        // and 1.5 has to be fetched; 1.9.0 below has no such need.
        const Repo::Version hello2{"2.0", "", {{"hello", "2"}}, {{"greetings", ">1.0"}}};
        const Repo::Version hello19{"1.9.0", "", {{"hello", "1"}}, {}};
        const Repo::Package greetings{"greetings", "", {{"1.5", "", {{"greet", "15"}}, {}}, {"1.0", "", {{"greet", "10"}}, {}}}};
        QTest::newRow("missing dependency comes along")
            << QList<Repo::Package>{{"hello", "", {hello2, hello19}}, greetings} << QStringList{"hello 1.9.0"} << 0
            << QString() << QStringList{"hello 2.0", "greetings 1.5"};
        // Greetings is installed first here, which moves hello to row 1, the row that is clicked.
        QTest::newRow("too old dependency is updated with it")
            << QList<Repo::Package>{{"hello", "", {hello2, hello19}}, greetings}
            << QStringList{"greetings 1.0", "hello 1.9.0"} << 1 << QString()
            << QStringList{"hello 2.0", "greetings 1.5"};
        // The installed greetings 1.0 needs fonts below 3, so moving fonts from 2.5 to 3.0.0 would
        // break it. The test answers No, hence the empty list of fetched files.
        QTest::newRow("update that breaks an installed constraint asks first")
            << QList<Repo::Package>{{"fonts", "", {{"3.0.0", "", {{"font", "3"}}, {}}, {"2.5", "", {{"font", "2"}}, {}}}},
                                    {"greetings", "", {{"1.0", "", {{"greet", "10"}}, {{"fonts", "<3"}}}}}}
            << QStringList{"fonts 2.5", "greetings 1.0"} << 0
            << QStringLiteral("Installing fonts 3.0.0 leaves dependencies unmet") << QStringList{};
    }
    void updateButtonFollowsDependencies()
    {
        QFETCH(QList<Repo::Package>, catalogue);
        QFETCH(QStringList, installed);
        QFETCH(int, row);
        QFETCH(QString, question);
        QFETCH(QStringList, fetched);
        AppFixture app;
        Repo repo(app.server, catalogue);
        for (const QString &line : installed) {
            // Splits "hello 1.9.0" into name and version. The package is installed without files,
            // as these rows are about versions and requests and not about file content.
            const QStringList words = line.split(' ');
            app.install(words[0], words[1], repo.versionId(words[0], words[1]), {});
        }
        MainWindow window(app.session());
        QVERIFY(app.showCatalogue(window));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // One answer is given in either case: No for the question, or Ok for the box that ends a
        // successful download.
        if (!question.isEmpty())
            app.answerer.press(QMessageBox::No);
        else
            app.answerer.press(QMessageBox::Ok);
        clickCell(window, row, 4);
        // The count falls to zero once a box has taken the answer, so the checks below do not run
        // before the window has reacted.
        QTRY_COMPARE(app.answerer.pending(), 0);
        QStringList expected;
        for (const QString &line : fetched)
            expected << repo.filePath(line.section(' ', 0, 0), line.section(' ', 1), 0);
        // The order counts: the package that was clicked is fetched before the dependency it
        // brings along.
        QTRY_COMPARE(repo.fileRequests(), expected);
        if (!question.isEmpty()) {
            QCOMPARE(app.answerer.shown[0].text, question);
            // The constraint is written as "<3" in the catalogue but shown in full as "<3.0.0", so
            // the expected text differs from the input.
            QCOMPARE(app.answerer.shown[0].informativeText,
                     QStringLiteral("greetings 1.0 needs fonts <3.0.0, but 3.0.0 would be installed\n\nInstall it anyway?"));
            QCOMPARE(app.answerer.shown[0].defaultButton, QMessageBox::No);
            QCOMPARE(StoreFixture::rows(app.db(), "SELECT version FROM pkgs WHERE name = 'fonts'"),
                     (QList<QStringList>{{"2.5"}}));
        } else {
            // Both packages must be recorded. A dependency that was downloaded but not stored
            // would be fetched again next time.
            QTRY_COMPARE(StoreFixture::rows(app.db(), "SELECT name, version FROM pkgs ORDER BY name"),
                         (QList<QStringList>{{"greetings", "1.5"}, {"hello", "2.0"}}));
        }
    }

    // "Select All" takes every package at its newest version; when they do not fit, the download asks.
    void selectAllWithClashingVersionsWarnsBeforeDownloading()
    {
        AppFixture app;
        // The single version of app needs lib below 2, yet the newest lib is 2.0. Choosing the
        // newest of each therefore gives a clash, although lib 1.0 would fit.
        Repo repo(app.server, {{"app", "", {{"2.0", "", {{"app", "a"}}, {{"lib", "<2"}}}}},
                               {"lib", "", {{"2.0", "", {{"lib", "2"}}, {}}, {"1.0", "", {{"lib", "1"}}, {}}}}});
        MainWindow window(app.session());
        QVERIFY(app.showCatalogue(window));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.findChild<QTabWidget *>("tabWidget")->setCurrentIndex(1);
        auto *selectAll = window.findChild<QCheckBox *>("checkBoxAll");
        // A check box responds on its indicator and text and not over its full width, so a click
        // at the centre of a stretched one can miss. Eight pixels from the left edge lands on the
        // indicator.
        QTest::mouseClick(selectAll, Qt::LeftButton, {}, QPoint(8, selectAll->height() / 2));
        QVERIFY(selectAll->isChecked());
        app.answerer.press(QMessageBox::No);
        QTest::mouseClick(window.findChild<QPushButton *>("pushButtonDownload"), Qt::LeftButton);
        // Compared without polling, so the question has to be asked and answered before the click
        // returns.
        QCOMPARE(app.answerer.shown.size(), 1);
        QCOMPARE(app.answerer.shown[0].icon, QMessageBox::Warning);
        QCOMPARE(app.answerer.shown[0].text, QStringLiteral("The checked versions leave dependencies unmet"));
        QCOMPARE(app.answerer.shown[0].informativeText,
                 QStringLiteral("app 2.0 needs lib <2.0.0, but 2.0 would be installed\n\nDownload anyway?"));
        QCOMPARE(app.answerer.shown[0].defaultButton, QMessageBox::No);
        // The warning comes ahead of the first request; after No the server must not have been
        // asked for a single file.
        QVERIFY(repo.fileRequests().isEmpty());
    }

    // The drawn buttons are reached with the arrow keys and pressed with Space or Enter like real ones, show
    // where the keyboard is, and carry their names for screen readers.
    void cellButtonsWorkFromTheKeyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("space") << int(Qt::Key_Space);
        QTest::newRow("return") << int(Qt::Key_Return);
        QTest::newRow("enter") << int(Qt::Key_Enter);
    }
    void cellButtonsWorkFromTheKeyboard()
    {
        QFETCH(int, key);
        AppFixture app;
        RecordingPlatform platform;
        app.install("tool", "1.0", 1, {{"bin/tool", "#!/bin/sh"}}, "bin/tool");
        MainWindow window(app.session());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *view = window.findChild<QTableView *>("tableViewLocal");
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        view->setCurrentIndex(window.localTableModel()->index(0, 0));
        const QModelIndex run = window.localTableModel()->index(0, 2);
        const QImage unfocused = view->viewport()->grab(view->visualRect(run)).toImage();
        QTest::keyClick(view, Qt::Key_Right);
        QTest::keyClick(view, Qt::Key_Right);
        QCOMPARE(view->currentIndex(), run);
        QTRY_VERIFY(view->viewport()->grab(view->visualRect(run)).toImage() != unfocused);
        QTest::keyClick(view, Qt::Key(key));
        QTest::keyClick(view, Qt::Key_Right);
        QCOMPARE(view->currentIndex().column(), 3);
        QTest::keyClick(view, Qt::Key(key));
        QCOMPARE(platform.calls, (QStringList{"start " + app.base.filePath("bin/tool"),
                                              "show " + app.base.filePath("bin/tool")}));
        QAccessibleInterface *table = QAccessible::queryAccessibleInterface(view);
        QVERIFY(table && table->tableInterface());
        QCOMPARE(table->tableInterface()->cellAt(0, 2)->text(QAccessible::Name), QStringLiteral("Run"));
        QCOMPARE(table->tableInterface()->cellAt(0, 3)->text(QAccessible::Name), QStringLiteral("Show"));
    }

    // The table is one stop of the Tab chain, however many rows it has: Tab and Shift+Tab leave it,
    // Ctrl+Tab and Ctrl+PageDown switch tabs from inside it, and Alt with a letter presses a button.
    void keyboardLeavesTheTableAndReachesEveryButton()
    {
        AppFixture app;
        for (int i = 0; i < 3; ++i)
            app.install(QStringLiteral("tool%1").arg(i), "1.0", i + 1, {}, "bin/tool");
        MainWindow window(app.session());
        window.reloadToken();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QTRY_VERIFY(window.isActiveWindow());
        auto *view = window.findChild<QTableView *>("tableViewLocal");
        auto *checkUpdate = window.findChild<QPushButton *>("pushButtonDoUpdate");
        auto *verifyLocal = window.findChild<QPushButton *>("pushButtonVerifyLocal");
        auto *tabs = window.findChild<QTabWidget *>("tabWidget");
        view->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(view->hasFocus());
        const auto press = [](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
        };
        press(Qt::Key_Down);
        QCOMPARE(view->currentIndex().row(), 1);
        press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), checkUpdate);
        press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), verifyLocal);
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), view);
        QCOMPARE(view->currentIndex().row(), 1);

        press(Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(tabs->currentIndex(), 1);
        press(Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(tabs->currentIndex(), 0);
        press(Qt::Key_PageDown, Qt::ControlModifier);
        QCOMPARE(tabs->currentIndex(), 1);
        press(Qt::Key_PageUp, Qt::ControlModifier);
        QCOMPARE(tabs->currentIndex(), 0);
        press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(tabs->currentIndex(), 1);

        press(Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(tabs->currentIndex(), 0);
        QSignalSpy verifyPressed(verifyLocal, &QPushButton::clicked);
        app.answerer.press(QMessageBox::Ok); // "Verify Done"
        press(Qt::Key_V, Qt::AltModifier);
        // A mnemonic presses its button as a click would, shown for a moment.
        QTRY_COMPARE(verifyPressed.count(), 1);
        QTRY_COMPARE(app.answerer.shown.size(), 1);
        QCOMPARE(app.answerer.shown[0].title, QStringLiteral("Verify Done"));
        QVERIFY(!app.answerer.sawUnexpected());
    }

    void menusOpenFromTheKeyboard()
    {
        AppFixture app;
        MainWindow window(app.session());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QTRY_VERIFY(window.isActiveWindow());
        QTest::keyClick(&window, Qt::Key_F10);
        QTRY_COMPARE(window.menuBar()->activeAction(), window.findChild<QMenu *>("menuFile")->menuAction());
        QTest::keyClick(window.menuBar(), Qt::Key_Escape);
        QTest::keyClick(window.menuBar(), Qt::Key_Escape);
        QTest::keyClick(&window, Qt::Key_L, Qt::AltModifier);
        QTRY_VERIFY(window.findChild<QMenu *>("menuLanguage")->isVisible());
    }

    // Chinese button texts and headers are longer than the English ones; the columns follow them.
    void columnsFitTheirButtonsInBothLanguages()
    {
        AppFixture app;
        app.install("tool", "1.0", 1, {}, "bin/tool");
        MainWindow window(app.session());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *view = window.findChild<QTableView *>("tableViewLocal");
        // The width must be strictly greater than the bare text, as the drawn button needs some
        // room around it.
        const auto fits = [&](int column, const QString &text) {
            return view->columnWidth(column) > view->fontMetrics().horizontalAdvance(text);
        };
        QVERIFY(fits(3, "Show"));
        window.findChild<QAction *>("actionSimplified_Chinese")->trigger();
        // Waits for the new caption first, so the widths are then measured against the text
        // actually drawn.
        QTRY_COMPARE(cellButton(window, 0, 3), QStringLiteral("文件管理器中显示"));
        // The texts follow the language at once; the columns follow when the window hears of it.
        QTRY_VERIFY(fits(3, QStringLiteral("文件管理器中显示")) && fits(2, QStringLiteral("执行"))
                    && view->columnWidth(3) >= view->horizontalHeader()->sectionSizeHint(3));
    }

    // A long package name is cut in the middle; the buttons stay in the window.
    void longNameKeepsTheButtonsInView()
    {
        AppFixture app;
        const QString name = QStringLiteral("vendor-") + QString(300, QLatin1Char('n'));
        app.install(name, "1.0", 1, {{"bin/tool", "#!/bin/sh"}}, "bin/tool");
        MainWindow window(app.session());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *view = window.findChild<QTableView *>("tableViewLocal");
        for (int column : {2, 3})
            QVERIFY(view->viewport()->rect().contains(view->visualRect(window.localTableModel()->index(0, column))));
        QCOMPARE(window.localTableModel()->index(0, 0).data(Qt::ToolTipRole).toString(), name);
        // The readme is cut to its column too, and whole in its tool tip.
        QCOMPARE(window.localTableModel()->index(0, 5).data(Qt::ToolTipRole).toString(), QStringLiteral("readme of ") + name);
        // Cut once, in the middle, on one line.
        QCOMPARE(view->textElideMode(), Qt::ElideMiddle);
        QVERIFY(!view->wordWrap());
    }

    // In the tree as well, one very long name does not push every readme out of view.
    void longNameKeepsReadmesInViewInTheTree()
    {
        AppFixture app;
        const QString name = QStringLiteral("vendor-") + QString(300, QLatin1Char('n'));
        Repo repo(app.server, {{name, "the readme", {{"1.0", "", {{"f", "x"}}, {}}}}, {"q", "short", {}}});
        MainWindow window(app.session());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.findChild<QTabWidget *>("tabWidget")->setCurrentIndex(1);
        QVERIFY(app.showCatalogue(window));
        auto *tree = window.findChild<QTreeView *>("treeViewAbsPkg");
        QVERIFY(tree->viewport()->rect().intersects(tree->visualRect(tree->model()->index(0, 1))));
        QCOMPARE(tree->model()->index(0, 0).data(Qt::ToolTipRole).toString(), name);
        QCOMPARE(tree->textElideMode(), Qt::ElideMiddle);
    }

    // Short names stand whole in the tree, also when the catalogue arrives while the tree is on the
    // tab out of view (as at start, on "Local Packages") and has not been laid out yet.
    void shortNamesStandWholeInTheTree_data()
    {
        QTest::addColumn<bool>("inViewFirst");
        QTest::newRow("tree in view") << true;
        QTest::newRow("tree shown after the catalogue") << false;
    }
    void shortNamesStandWholeInTheTree()
    {
        QFETCH(bool, inViewFirst);
        AppFixture app;
        Repo repo(app.server, {{"greetings", "texts", {{"1.0", "", {{"f", "x"}}, {}}}}, {"starter-kit", "meta", {}}});
        MainWindow window(app.session());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *tabs = window.findChild<QTabWidget *>("tabWidget");
        if (inViewFirst)
            tabs->setCurrentIndex(1);
        QVERIFY(app.showCatalogue(window));
        tabs->setCurrentIndex(1);
        auto *tree = window.findChild<QTreeView *>("treeViewAbsPkg");
        // As wide as its texts need (the view's own measure, reached through its base class).
        QTRY_VERIFY(tree->columnWidth(0) >= static_cast<QAbstractItemView *>(tree)->sizeHintForColumn(0));
        QVERIFY(tree->viewport()->rect().intersects(tree->visualRect(tree->model()->index(1, 1))));
    }

    // The detail pane follows the row the keyboard moves to, and the language.
    void detailFollowsTheKeyboardAndTheLanguage()
    {
        AppFixture app;
        Repo repo(app.server, {{"p", "pkg readme", {{"2.0", "", {{"f", "x"}}, {}}}}, {"q", "other", {}}});
        MainWindow window(app.session());
        QVERIFY(app.showCatalogue(window));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.findChild<QTabWidget *>("tabWidget")->setCurrentIndex(1);
        auto *tree = window.findChild<QTreeView *>("treeViewAbsPkg");
        auto *detail = window.findChild<QPlainTextEdit *>("plainTextEdit");
        tree->setFocus();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(tree->model()->index(0, 1)).center());
        QCOMPARE(detail->toPlainText(), QStringLiteral("Name: p\nReadme: pkg readme\n"));
        QTest::keyClick(tree, Qt::Key_Down); // the version row, expanded by the click
        QCOMPARE(detail->toPlainText(), QStringLiteral("Version: 2.0\nReadme: about p 2.0\n"));
        QTest::keyClick(tree, Qt::Key_Down);
        QCOMPARE(detail->toPlainText(), QStringLiteral("Name: q\nReadme: other\n"));
        window.setLanguage(1);
        QTRY_COMPARE(detail->toPlainText(), QStringLiteral("名称:q\n说明:other\n"));
        window.setLanguage(0);
        QTRY_COMPARE(detail->toPlainText(), QStringLiteral("Name: q\nReadme: other\n"));
    }

    // Typing in the filter hides the packages whose name and readmes lack the text; what is checked
    // stays checked, hidden or not.
    void filterFindsPackagesAndKeepsChecks()
    {
        AppFixture app;
        Repo repo(app.server, {{"hello", "Prints a greeting", {{"1.0", "", {{"h", "x"}}, {}}}},
                               {"fonts", "Greek letters too", {{"2.0", "", {{"f", "y"}}, {}}}},
                               {"notices", QStringLiteral("说明文字"), {}}});
        MainWindow window(app.session());
        QVERIFY(app.showCatalogue(window));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.findChild<QTabWidget *>("tabWidget")->setCurrentIndex(1);
        auto *tree = window.findChild<QTreeView *>("treeViewAbsPkg");
        auto *filter = window.findChild<QLineEdit *>("lineEditFilter");
        QVERIFY(tree->model()->setData(tree->model()->index(0, 0, tree->model()->index(1, 0)), Qt::Checked,
                                       Qt::CheckStateRole));
        const auto shown = [tree] {
            QStringList names;
            for (int row = 0; row < tree->model()->rowCount(); ++row) {
                if (!tree->isRowHidden(row, QModelIndex()))
                    names << tree->model()->index(row, 0).data().toString();
            }
            return names;
        };
        QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(filter->hasFocus());
        QTest::keyClicks(filter, "GRE"); // in the name or the readme, in any case
        QTRY_COMPARE(shown(), (QStringList{"hello", "fonts"}));
        filter->clear();
        QTest::keyClicks(filter, "about fonts 2"); // the readme of one of its versions
        QTRY_COMPARE(shown(), QStringList{"fonts"});
        filter->clear();
        // Chinese arrives through the input method, as typed with one.
        QInputMethodEvent typed;
        typed.setCommitString(QStringLiteral("说明"));
        QApplication::sendEvent(filter, &typed);
        QTRY_COMPARE(shown(), QStringList{"notices"});
        QVERIFY(window.currentCatalogue()[1]->checked && window.currentCatalogue()[1]->vers[0]->checked);
        filter->clear();
        QTRY_COMPARE(shown(), (QStringList{"hello", "fonts", "notices"}));
        QVERIFY(window.currentCatalogue()[1]->vers[0]->checked);
    }

    // A package whose version has no files but brings others is installed like any other: checked in
    // the tree and downloaded, it stands in the local table at its version.
    void metaPackageIsShownInstalled()
    {
        AppFixture app;
        Repo repo(app.server, {{"kit", "brings lib", {{"1.0.0", "", {}, {{"lib", "*"}}}}},
                               {"lib", "", {{"2.0", "", {{"lib.txt", "lib"}}, {}}}}});
        MainWindow window(app.session());
        QVERIFY(app.showCatalogue(window));
        auto *tree = window.findChild<QTreeView *>("treeViewAbsPkg");
        QVERIFY(tree->model()->setData(tree->model()->index(0, 0, tree->model()->index(0, 0)), Qt::Checked,
                                       Qt::CheckStateRole));
        app.answerer.press(QMessageBox::Ok); // "All Files Have Been Downloaded"
        window.findChild<QPushButton *>("pushButtonDownload")->click();
        QTRY_COMPARE(StoreFixture::rows(app.db(), "SELECT name, version FROM pkgs ORDER BY name"),
                     (QList<QStringList>{{"kit", "1.0.0"}, {"lib", "2.0"}}));
        QCOMPARE(app.base.readFile("lib.txt"), QByteArray("lib"));
        QAbstractItemModel *table = window.localTableModel();
        QStringList rows;
        for (int row = 0; row < table->rowCount(); ++row)
            rows << table->index(row, 0).data().toString() + ' ' + table->index(row, 1).data().toString();
        QCOMPARE(rows, (QStringList{"kit 1.0.0", "lib 2.0"}));
        QVERIFY(window.currentCatalogue()[0]->vers[0]->checked);
        QVERIFY(!app.answerer.sawUnexpected());
    }

    // The form's size does not fit every screen (a small one, or a large scale factor): the window
    // opens within the screen's free area.
    void windowOpensWithinTheScreen()
    {
        AppFixture app;
        MainWindow window(app.session());
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        if (available.width() >= 879 + 16 && available.height() >= 566 + 40)
            QSKIP("the screen holds the form's size");
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY2(window.width() <= available.width() && window.height() <= available.height(),
                 qPrintable(QStringLiteral("%1x%2 on %3x%4").arg(window.width()).arg(window.height())
                                .arg(available.width()).arg(available.height())));
        QVERIFY(available.contains(window.geometry().topLeft()));
    }

    void languageSwitchRetranslates()
    {
        AppFixture app;
        app.install("tool", "1.0", 1, {}, "bin/tool");
        MainWindow window(app.session());
        window.setLanguage(1);
        QTRY_COMPARE(window.windowTitle(), QStringLiteral("软件包管理 " VENDREL_PROGRAM_VERSION));
        QCOMPARE(window.findChild<QTabWidget *>("tabWidget")->tabText(0), QStringLiteral("本地软件包"));
        QCOMPARE(window.findChild<QPushButton *>("pushButtonDoUpdate")->text(), QStringLiteral("检查更新(&C)"));
        QCOMPARE(window.findChild<QAction *>("actionImport_Token")->text(), QStringLiteral("导入许可文件(&I)\u2026"));
        QCOMPARE(window.findChild<QPushButton *>("pushButtonDownload")->toolTip(),
                 QStringLiteral("<html><head/><body><p>下载选中的软件包</p></body></html>"));
        QCOMPARE(window.findChild<QMenu *>("menuLanguage")->title(), QStringLiteral("&Language"));
        QCOMPARE(cellButton(window, 0, 2), QStringLiteral("执行"));
        QCOMPARE(window.localTableModel()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("软件包名"));
        // The status bar's version follows the language too.
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("包版本：" VENDREL_PROGRAM_VERSION));

        window.findChild<QAction *>("actionEnglish")->trigger();
        QTRY_COMPARE(window.windowTitle(), QStringLiteral("Package Manager " VENDREL_PROGRAM_VERSION));
        QCOMPARE(window.currentLanguage(), 0);
        QCOMPARE(window.findChild<QTabWidget *>("tabWidget")->tabText(0), QStringLiteral("Local Packages"));
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Version: " VENDREL_PROGRAM_VERSION));
        QCOMPARE(cellButton(window, 0, 3), QStringLiteral("Show"));
        QCOMPARE(window.localTableModel()->headerData(5, Qt::Horizontal).toString(), QStringLiteral("Readme"));
    }

    // Menus send an empty status tip whenever the mouse passes over them.
    void versionStaysInTheStatusBar()
    {
        AppFixture app;
        MainWindow window(app.session());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString version = QStringLiteral("Version: " VENDREL_PROGRAM_VERSION);

        // The braces make this a variable; with parentheses the line could be read as a function
        // declaration.
        QStatusTipEvent empty{QString()};
        QApplication::sendEvent(&window, &empty);
        QCOMPARE(window.statusBar()->currentMessage(), version);

        // A real tip is shown while it lasts; the empty one that ends it brings the version back.
        QStatusTipEvent tip(QStringLiteral("a tip"));
        QApplication::sendEvent(&window, &tip);
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("a tip"));
        // sendEvent() delivers at once and does not take ownership, so the same event on the stack
        // can be sent again.
        QApplication::sendEvent(&window, &empty);
        QCOMPARE(window.statusBar()->currentMessage(), version);

        // The mouse over the menu bar, then over each language in the opened menu.
        QMenuBar *bar = window.menuBar();
        auto *languageMenu = window.findChild<QMenu *>("menuLanguage");
        // Moves before clicking, so the menu bar sees the pointer over the title first, as it
        // would with a real mouse.
        QTest::mouseMove(bar, bar->actionGeometry(languageMenu->menuAction()).center());
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(languageMenu->menuAction()).center());
        QTRY_VERIFY(languageMenu->isVisible());
        // Passing over each entry gives the menu the chance to send its own status tips, which the
        // hand-made events above cannot fully stand for.
        for (QAction *action : languageMenu->actions())
            QTest::mouseMove(languageMenu, languageMenu->actionGeometry(action).center());
        QCOMPARE(window.statusBar()->currentMessage(), version);

        // Switching the language through the menu keeps it too.
        languageMenu->hide();
        window.findChild<QAction *>("actionSimplified_Chinese")->trigger();
        QTRY_COMPARE(window.windowTitle(), QStringLiteral("软件包管理 " VENDREL_PROGRAM_VERSION));
        // Sent after the switch to show that the version brought back is in the new language and
        // not a copy kept from before.
        QApplication::sendEvent(&window, &empty);
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("包版本：" VENDREL_PROGRAM_VERSION));
    }

    // Qt's own texts follow the language menu together with the program's.
    void standardButtonsFollowTheLanguage()
    {
        AppFixture app;
        MainWindow window(app.session());
        // Builds a new box on each call, because the standard buttons get their texts when they
        // are created. The box is never shown, so no answer has to be prepared.
        const auto buttonTexts = [] {
            QMessageBox box(QMessageBox::Information, "t", "x",
                            QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No | QMessageBox::Retry);
            QStringList texts;
            // Reads the buttons in a fixed order, as their order on screen depends on the
            // platform. The expected lists below follow this same order.
            for (auto button : {QMessageBox::Ok, QMessageBox::Cancel, QMessageBox::Yes, QMessageBox::No, QMessageBox::Retry})
                texts << box.button(button)->text();
            return texts;
        };
        window.findChild<QAction *>("actionSimplified_Chinese")->trigger();
        QCOMPARE(buttonTexts(), (QStringList{"确定", "取消", "是(&Y)", "否(&N)", "重试"}));
        window.findChild<QAction *>("actionEnglish")->trigger();
        QCOMPARE(buttonTexts(), (QStringList{"OK", "Cancel", "&Yes", "&No", "Retry"}));
    }

    // The language chosen at construction arrives as a change event after the form is built; the
    // title keeps its version through it.
    void titleKeepsVersionAfterTheFirstLanguageChange()
    {
        AppFixture app;
        MainWindow window(app.session());
        window.setLanguage(1);
        // Delivers the waiting change event so the title is checked after it was handled.
        // Retranslating the form sets the plain title again, and the version has to be added back
        // after that.
        QCoreApplication::processEvents();
        QCOMPARE(window.windowTitle(), QStringLiteral("软件包管理 " VENDREL_PROGRAM_VERSION));
        window.setLanguage(0);
        QCoreApplication::processEvents();
        QCOMPARE(window.windowTitle(), QStringLiteral("Package Manager " VENDREL_PROGRAM_VERSION));
    }

    void dialogsTranslateWhenCreated()
    {
        AppFixture app;
        MainWindow window(app.session());
        window.setLanguage(1);
        InstallJob job(BaseDir(app.base.path()), testNetwork(), app.boxes);
        DownloadDialog download(job);
        QCOMPARE(download.windowTitle(), QStringLiteral("下载文件"));
        QCOMPARE(download.findChild<QLabel *>("label")->text(), QStringLiteral("全部:"));
        // Texts without a translation stay as they are.
        QCOMPARE(download.findChild<QProgressBar *>("progressBarTotal")->format(), QStringLiteral("%v/%m"));
        QCOMPARE(download.findChild<QLabel *>("labelSpeed")->text(), QStringLiteral("N/A"));
        CatalogueFetch catalogueFetch(app.session(), false);
        FetchListDialog fetch(catalogueFetch);
        QCOMPARE(fetch.windowTitle(), QStringLiteral("正在获取包列表"));
        LocalFileVerifyDialog verify(app.session().downloadTarget({}));
        QCOMPARE(verify.windowTitle(), QStringLiteral("校验本地文件完整性"));
        window.setLanguage(0);
        DownloadDialog english(job);
        QCOMPARE(english.windowTitle(), QStringLiteral("Download Files"));
    }

    void versionBoxShowsProgramVersion()
    {
        AppFixture app;
        MainWindow window(app.session());
        // Prepared before the action is triggered, since the box is answered while trigger() is
        // still running.
        app.answerer.press(QMessageBox::Ok);
        window.findChild<QAction *>("actionVersion")->trigger();
        QCOMPARE(app.answerer.shown.size(), 1);
        QCOMPARE(app.answerer.shown[0].title, QStringLiteral("Version"));
        QCOMPARE(app.answerer.shown[0].text, QStringLiteral("Nimbra Package Manager: " VENDREL_PROGRAM_VERSION));
        QCOMPARE(app.answerer.shown[0].icon, QMessageBox::Information);
    }

    // Without showCatalogue() there is no catalogue. Select All and Download must then do nothing:
    // no crash, no box and no request to the server.
    void catalogueActionsNeedACatalogue()
    {
        AppFixture app;
        MainWindow window(app.session());
        window.findChild<QCheckBox *>("checkBoxAll")->setChecked(true);
        window.findChild<QPushButton *>("pushButtonDownload")->click();
        QVERIFY(app.answerer.shown.isEmpty());
        QVERIFY(app.server.requests().isEmpty());
    }

    // A readme of several lines is shown whole in the tree, not cut to its first line.
    void treeShowsMultiLineReadme()
    {
        AppFixture app;
        // The packages have no versions, so each takes a single top-level row and the heights
        // below depend on the readme alone.
        Repo repo(app.server, {{"one", "a single line", {}}, {"many", "first line\nsecond line\nthird line", {}}});
        MainWindow window(app.session());
        QVERIFY(app.showCatalogue(window));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *tree = window.findChild<QTreeView *>("treeViewAbsPkg");
        // The tree is on the second tab and is laid out once that tab is visible, so the row
        // heights are read after the switch.
        window.findChild<QTabWidget *>("tabWidget")->setCurrentIndex(1);
        const int single = tree->visualRect(tree->model()->index(0, 1)).height();
        const int multi = tree->visualRect(tree->model()->index(1, 1)).height();
        // Three lines of text need at least three times the font height; on failure the measured
        // height is printed. The comparison after it rules out that every row is simply tall.
        QVERIFY2(multi >= 3 * tree->fontMetrics().height(), qPrintable(QString::number(multi)));
        QVERIFY(multi > single);
    }

    void treeClickShowsDetailAndSelectAllChecks()
    {
        AppFixture app;
        Repo repo(app.server, {{"p", "pkg readme", {{"2.0", "", {{"f", "x"}}, {}}}}, {"q", "", {}}});
        MainWindow window(app.session());
        QVERIFY(app.showCatalogue(window));
        auto *tree = window.findChild<QTreeView *>("treeViewAbsPkg");
        auto *detail = window.findChild<QPlainTextEdit *>("plainTextEdit");
        // Calls the slot by name through the meta-object, so the window need not be shown and the
        // slot need not be public. Renaming the slot would break this at run time and not at
        // compile time.
        QMetaObject::invokeMethod(&window, "on_treeViewAbsPkg_clicked", Q_ARG(QModelIndex, tree->model()->index(0, 0)));
        QCOMPARE(detail->toPlainText(), QStringLiteral("Name: p\nReadme: pkg readme\n"));
        // A click on a package also opens its branch, which makes its versions visible.
        QVERIFY(tree->isExpanded(tree->model()->index(0, 0)));
        // An invalid index stands for a click on no row; the detail pane must keep the text it
        // had.
        QMetaObject::invokeMethod(&window, "on_treeViewAbsPkg_clicked", Q_ARG(QModelIndex, QModelIndex()));
        QCOMPARE(detail->toPlainText(), QStringLiteral("Name: p\nReadme: pkg readme\n"));

        window.findChild<QCheckBox *>("checkBoxAll")->setChecked(true);
        QVERIFY(window.currentCatalogue()[0]->checked && window.currentCatalogue()[0]->vers[0]->checked);
        // The second package has no versions, yet it is checked as well, so checking cannot rely
        // on a newest version being there.
        QVERIFY(window.currentCatalogue()[1]->checked);
        window.findChild<QCheckBox *>("checkBoxAll")->setChecked(false);
        QVERIFY(!window.currentCatalogue()[0]->checked && !window.currentCatalogue()[0]->vers[0]->checked);
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc file is included after it
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
