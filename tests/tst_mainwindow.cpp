#include "app/mainwindow.h"
#include "app/startup.h"
#include "app/localtabledelegate.h"
#include "download/downloaddialog.h"
#include "local/localfileverifydialog.h"
#include "server/fetchlistdialog.h"
#include "server/pkgtreemodel.h"
#include "support/appfixture.h"
#include "support/recordingplatform.h"
#include "support/storefixture.h"

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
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

const QString verifyTip = "<html><head/><body><p>verify files of packages installed in this computer.</p></body></html>";
const QString downloadTip = "<html><head/><body><p>download selected packges from server.</p></body></html>";

// The text of the button drawn in a local table cell; empty when the cell shows no button.
QString cellButton(MainWindow &window, int row, int column)
{
    return window.localTableModel()->index(row, column).data(LocalTableDelegate::ButtonTextRole).toString();
}

// Clicks a local table cell the way the user does: the left mouse button pressed and released
// over the cell on the view's viewport (the window must be shown).
void clickCell(MainWindow &window, int row, int column)
{
    auto *view = window.findChild<QTableView *>("tableViewLocal");
    const QModelIndex index = window.localTableModel()->index(row, column);
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        loadLanguageTranslators();
        QCOMPARE(languageTranslators[1].size(), 2);
        for (QTranslator *translator : languageTranslators[1])
            QVERIFY(!translator->isEmpty());
    }

    // A window leaves its translators installed when it goes; every test starts in English.
    void init()
    {
        for (QTranslator *translator : languageTranslators[1])
            QCoreApplication::removeTranslator(translator);
    }

    void formHasItsObjectsAndTexts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("check update") << "pushButtonDoUpdate" << "QPushButton" << "Check Update" << "";
        QTest::newRow("verify local") << "pushButtonVerifyLocal" << "QPushButton" << "Verify Local Packages" << verifyTip;
        QTest::newRow("select all") << "checkBoxAll" << "QCheckBox" << "Select All" << "";
        QTest::newRow("detail") << "label" << "QLabel" << "Detail" << "";
        QTest::newRow("refresh") << "pushButtonRefresh" << "QPushButton" << "Check Update" << "";
        QTest::newRow("download") << "pushButtonDownload" << "QPushButton" << "Download" << downloadTip;
        QTest::newRow("verify") << "pushButtonVerify" << "QPushButton" << "Verify" << verifyTip;
        QTest::newRow("table") << "tableViewLocal" << "QTableView" << "" << "";
        QTest::newRow("tree") << "treeViewAbsPkg" << "QTreeView" << "" << "";
        QTest::newRow("detail pane") << "plainTextEdit" << "QPlainTextEdit" << "" << "";
        QTest::newRow("about") << "menuAbout" << "QMenu" << "About" << "";
        QTest::newRow("language") << "menuLanguage" << "QMenu" << "Language" << "";
        QTest::newRow("version") << "actionVersion" << "QAction" << "Version" << "";
        QTest::newRow("chinese") << "actionSimplified_Chinese" << "QAction" << "简体中文" << "";
        QTest::newRow("english") << "actionEnglish" << "QAction" << "English" << "";
        QTest::newRow("import") << "actionImport_Token" << "QAction" << "Import Token" << "";
    }
    void formHasItsObjectsAndTexts()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QString, text);
        QFETCH(QString, toolTip);
        AppFixture app;
        MainWindow window(false, false, app.base.path(), {});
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
        MainWindow window(false, false, app.base.path(), {});
        QCOMPARE(window.windowTitle(), QStringLiteral("Package Manager 1.0.16"));
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Version: 1.0.16"));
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
        QCOMPARE(menus.size(), 2);
        QCOMPARE(menus[0]->menu()->objectName(), QStringLiteral("menuAbout"));
        QCOMPARE(menus[1]->menu()->objectName(), QStringLiteral("menuLanguage"));
        // The import action is offered in a menu.
        QVERIFY(window.findChild<QMenu *>("menuAbout")->actions().contains(window.findChild<QAction *>("actionImport_Token")));
    }

    void localTableShowsInstalledPackages()
    {
        AppFixture app;
        app.install("tool", "1.2.0", 10, {{"bin/tool", "x"}}, "bin/tool");
        app.install("lib", "3.0", 11, {});
        MainWindow window(false, false, app.base.path(), {});
        QStandardItemModel *model = window.localTableModel();
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->columnCount(), 6);
        QStringList headers;
        for (int c = 0; c < 6; ++c)
            headers << model->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList{"Package Name", "Version", "Run", "Show", "Update", "Readme"}));
        QCOMPARE(model->data(model->index(0, 0)).toString(), QStringLiteral("tool"));
        QCOMPARE(model->data(model->index(0, 1)).toString(), QStringLiteral("1.2.0"));
        QCOMPARE(model->data(model->index(0, 5)).toString(), QStringLiteral("readme of tool"));
        QCOMPARE(cellButton(window, 0, 2), QStringLiteral("Run"));
        QCOMPARE(cellButton(window, 0, 3), QStringLiteral("Show"));
        QVERIFY(cellButton(window, 1, 2).isEmpty());
        QVERIFY(cellButton(window, 1, 3).isEmpty());
        // The button cells hold no text of their own.
        QVERIFY(!model->data(model->index(0, 2)).isValid());
        // No widget per cell: the buttons are drawn.
        QVERIFY(window.findChild<QTableView *>("tableViewLocal")->findChildren<QPushButton *>().isEmpty());
        auto *view = window.findChild<QTableView *>("tableViewLocal");
        QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(view->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(view->selectionMode(), QAbstractItemView::SingleSelection);
        QVERIFY(view->horizontalHeader()->stretchLastSection());
    }

    void runAndShowStayInsideBaseDir()
    {
        AppFixture app;
        RecordingPlatform platform;
        app.install("good", "1.0", 1, {}, "bin/good.sh");
        app.install("up", "1.0", 2, {}, "../evil.sh");
        app.install("abs", "1.0", 3, {}, "/bin/sh");
        app.install("none", "1.0", 4, {});
        MainWindow window(false, false, app.base.path(), {});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (int row = 0; row < 4; ++row) {
            clickCell(window, row, 2);
            clickCell(window, row, 3);
        }
        // Cells without a button and the other columns start nothing.
        clickCell(window, 0, 0);
        clickCell(window, 0, 4);
        QCOMPARE(platform.calls, (QStringList{"start " + app.base.filePath("bin/good.sh"),
                                              "show " + app.base.filePath("bin/good.sh")}));
        QVERIFY(app.answerer.shown.isEmpty());
    }

    void updateButtonsFollowVersionOrder_data()
    {
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("offered");
        QTest::addColumn<bool>("button");
        QTest::newRow("1.2 vs 1.2.0") << "1.2" << "1.2.0" << false;
        QTest::newRow("1.10 vs 1.9") << "1.10" << "1.9" << false;
        QTest::newRow("1.9 vs 1.10") << "1.9" << "1.10" << true;
        QTest::newRow("beta vs 0.0.1") << "beta" << "0.0.1" << true;
        QTest::newRow("no versions") << "1.0" << "" << false;
    }
    void updateButtonsFollowVersionOrder()
    {
        QFETCH(QString, installed);
        QFETCH(QString, offered);
        QFETCH(bool, button);
        AppFixture app;
        QList<Repo::Version> versions;
        if (!offered.isEmpty())
            versions.append({offered, "", {{"f", "new"}}, {}});
        Repo repo(app.server, {{"p", "", versions}});
        app.install("p", installed, 1, {{"f", "old"}});
        MainWindow window(false, false, app.base.path(), {});
        QVERIFY(app.showCatalogue(window));
        QCOMPARE(cellButton(window, 0, 4), button ? QStringLiteral("Update %1").arg(offered) : QString());
    }

    // The "Update %1" cell downloads and records that package's newest version.
    void updateButtonDownloadsThatPackage()
    {
        AppFixture app;
        const Repo::File file{"bin/p.exe", "new bytes"};
        Repo repo(app.server, {{"p", "", {{"2.0", "", {file}, {}}, {"1.0", "", {{"bin/p.exe", "old"}}, {}}}},
                               {"q", "", {{"1.0", "", {{"q.txt", "q"}}, {}}}}});
        app.install("q", "1.0", 3, {{"q.txt", "q"}});
        app.install("p", "1.0", 2, {{"bin/p.exe", "old"}});
        MainWindow window(false, false, app.base.path(), {});
        QVERIFY(app.showCatalogue(window));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(cellButton(window, 1, 4), QStringLiteral("Update 2.0"));
        QVERIFY(cellButton(window, 0, 4).isEmpty());
        app.answerer.press(QMessageBox::Ok); // "Finished Download"
        clickCell(window, 1, 4);
        QTRY_COMPARE(app.base.readFile(file.path), file.content);
        QCOMPARE(repo.fileRequests(), QStringList{repo.filePath("p", "2.0", 0)});
        QTRY_COMPARE(StoreFixture::rows(app.db(), "SELECT version FROM pkgs WHERE name = 'p'"),
                     (QList<QStringList>{{"2.0"}}));
        // The refreshed table offers no update any more.
        QTRY_VERIFY(cellButton(window, 1, 4).isEmpty() && cellButton(window, 0, 4).isEmpty());
    }

    // Chinese button texts and headers are longer than the English ones; the columns follow them.
    void columnsFitTheirButtonsInBothLanguages()
    {
        AppFixture app;
        app.install("tool", "1.0", 1, {}, "bin/tool");
        MainWindow window(false, false, app.base.path(), {});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *view = window.findChild<QTableView *>("tableViewLocal");
        const auto fits = [&](int column, const QString &text) {
            return view->columnWidth(column) > view->fontMetrics().horizontalAdvance(text);
        };
        QVERIFY(fits(3, "Show"));
        window.findChild<QAction *>("actionSimplified_Chinese")->trigger();
        QTRY_COMPARE(cellButton(window, 0, 3), QStringLiteral("文件管理器中显示"));
        QVERIFY(fits(3, QStringLiteral("文件管理器中显示")));
        QVERIFY(fits(2, QStringLiteral("执行")));
        QVERIFY(view->columnWidth(3) >= view->horizontalHeader()->sectionSizeHint(3));
    }

    void languageSwitchRetranslates()
    {
        AppFixture app;
        app.install("tool", "1.0", 1, {}, "bin/tool");
        MainWindow window(false, false, app.base.path(), {});
        window.setLanguage(1);
        QTRY_COMPARE(window.windowTitle(), QStringLiteral("软件包管理 1.0.16"));
        QCOMPARE(window.findChild<QTabWidget *>("tabWidget")->tabText(0), QStringLiteral("本地软件包"));
        QCOMPARE(window.findChild<QPushButton *>("pushButtonDoUpdate")->text(), QStringLiteral("检查更新"));
        QCOMPARE(window.findChild<QPushButton *>("pushButtonDownload")->toolTip(),
                 QStringLiteral("<html><head/><body><p>下载选中的软件包</p></body></html>"));
        QCOMPARE(window.findChild<QMenu *>("menuLanguage")->title(), QStringLiteral("Language"));
        QCOMPARE(cellButton(window, 0, 2), QStringLiteral("执行"));
        QCOMPARE(window.localTableModel()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("软件包名"));
        // The status bar message is set once, at construction.
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Version: 1.0.16"));

        window.findChild<QAction *>("actionEnglish")->trigger();
        QTRY_COMPARE(window.windowTitle(), QStringLiteral("Package Manager 1.0.16"));
        QCOMPARE(window.currentLanguage(), 0);
        QCOMPARE(window.findChild<QTabWidget *>("tabWidget")->tabText(0), QStringLiteral("Local Packages"));
        QCOMPARE(cellButton(window, 0, 3), QStringLiteral("Show"));
        QCOMPARE(window.localTableModel()->headerData(5, Qt::Horizontal).toString(), QStringLiteral("Readme"));
    }

    // Menus send an empty status tip whenever the mouse passes over them.
    void versionStaysInTheStatusBar()
    {
        AppFixture app;
        MainWindow window(false, false, app.base.path(), {});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString version = QStringLiteral("Version: 1.0.16");

        QStatusTipEvent empty{QString()};
        QApplication::sendEvent(&window, &empty);
        QCOMPARE(window.statusBar()->currentMessage(), version);

        // A real tip is shown while it lasts; the empty one that ends it brings the version back.
        QStatusTipEvent tip(QStringLiteral("a tip"));
        QApplication::sendEvent(&window, &tip);
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("a tip"));
        QApplication::sendEvent(&window, &empty);
        QCOMPARE(window.statusBar()->currentMessage(), version);

        // The mouse over the menu bar, then over each language in the opened menu.
        QMenuBar *bar = window.menuBar();
        auto *languageMenu = window.findChild<QMenu *>("menuLanguage");
        QTest::mouseMove(bar, bar->actionGeometry(languageMenu->menuAction()).center());
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(languageMenu->menuAction()).center());
        QTRY_VERIFY(languageMenu->isVisible());
        for (QAction *action : languageMenu->actions())
            QTest::mouseMove(languageMenu, languageMenu->actionGeometry(action).center());
        QCOMPARE(window.statusBar()->currentMessage(), version);

        // Switching the language through the menu keeps it too.
        languageMenu->hide();
        window.findChild<QAction *>("actionSimplified_Chinese")->trigger();
        QTRY_COMPARE(window.windowTitle(), QStringLiteral("软件包管理 1.0.16"));
        QApplication::sendEvent(&window, &empty);
        QCOMPARE(window.statusBar()->currentMessage(), version);
    }

    // The toolkit's own texts follow the language menu together with the program's.
    void standardButtonsFollowTheLanguage()
    {
        AppFixture app;
        MainWindow window(false, false, app.base.path(), {});
        const auto buttonTexts = [] {
            QMessageBox box(QMessageBox::Information, "t", "x",
                            QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No | QMessageBox::Retry);
            QStringList texts;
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
        MainWindow window(false, false, app.base.path(), {});
        window.setLanguage(1);
        QCoreApplication::processEvents();
        QCOMPARE(window.windowTitle(), QStringLiteral("软件包管理 1.0.16"));
        window.setLanguage(0);
        QCoreApplication::processEvents();
        QCOMPARE(window.windowTitle(), QStringLiteral("Package Manager 1.0.16"));
    }

    void dialogsTranslateWhenCreated()
    {
        AppFixture app;
        MainWindow window(false, false, app.base.path(), {});
        window.setLanguage(1);
        DownloadDialog download(app.base.path());
        QCOMPARE(download.windowTitle(), QStringLiteral("下载文件"));
        QCOMPARE(download.findChild<QLabel *>("label")->text(), QStringLiteral("全部:"));
        // Texts without a translation stay as they are.
        QCOMPARE(download.findChild<QProgressBar *>("progressBarTotal")->format(), QStringLiteral("%v/%m"));
        QCOMPARE(download.findChild<QLabel *>("labelSpeed")->text(), QStringLiteral("N/A"));
        FetchListDialog fetch;
        QCOMPARE(fetch.windowTitle(), QStringLiteral("正在获取包列表"));
        LocalFileVerifyDialog verify(app.base.path(), app.server.baseUrl());
        QCOMPARE(verify.windowTitle(), QStringLiteral("校验本地文件完整性"));
        window.setLanguage(0);
        DownloadDialog english(app.base.path());
        QCOMPARE(english.windowTitle(), QStringLiteral("Download Files"));
    }

    void versionBoxShowsProgramVersion()
    {
        AppFixture app;
        MainWindow window(false, false, app.base.path(), {});
        app.answerer.press(QMessageBox::Ok);
        window.findChild<QAction *>("actionVersion")->trigger();
        QCOMPARE(app.answerer.shown.size(), 1);
        QCOMPARE(app.answerer.shown[0].title, QStringLiteral("Version"));
        QCOMPARE(app.answerer.shown[0].text, QStringLiteral("Nimbra Package Manager: 1.0.16"));
        QCOMPARE(app.answerer.shown[0].icon, QMessageBox::Information);
    }

    void catalogueActionsNeedACatalogue()
    {
        AppFixture app;
        MainWindow window(false, false, app.base.path(), {});
        window.findChild<QCheckBox *>("checkBoxAll")->setChecked(true);
        window.findChild<QPushButton *>("pushButtonDownload")->click();
        QVERIFY(app.answerer.shown.isEmpty());
        QVERIFY(app.server.requests().isEmpty());
    }

    void treeClickShowsDetailAndSelectAllChecks()
    {
        AppFixture app;
        Repo repo(app.server, {{"p", "pkg readme", {{"2.0", "", {{"f", "x"}}, {}}}}, {"q", "", {}}});
        MainWindow window(false, false, app.base.path(), {});
        QVERIFY(app.showCatalogue(window));
        auto *tree = window.findChild<QTreeView *>("treeViewAbsPkg");
        auto *detail = window.findChild<QPlainTextEdit *>("plainTextEdit");
        QMetaObject::invokeMethod(&window, "on_treeViewAbsPkg_clicked", Q_ARG(QModelIndex, tree->model()->index(0, 0)));
        QCOMPARE(detail->toPlainText(), QStringLiteral("Name: p\nReadme: pkg readme\n"));
        QVERIFY(tree->isExpanded(tree->model()->index(0, 0)));
        QMetaObject::invokeMethod(&window, "on_treeViewAbsPkg_clicked", Q_ARG(QModelIndex, QModelIndex()));
        QCOMPARE(detail->toPlainText(), QStringLiteral("Name: p\nReadme: pkg readme\n"));

        window.findChild<QCheckBox *>("checkBoxAll")->setChecked(true);
        QVERIFY(window.currentCatalogue()[0]->checked && window.currentCatalogue()[0]->vers[0]->checked);
        QVERIFY(window.currentCatalogue()[1]->checked);
        window.findChild<QCheckBox *>("checkBoxAll")->setChecked(false);
        QVERIFY(!window.currentCatalogue()[0]->checked && !window.currentCatalogue()[0]->vers[0]->checked);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
