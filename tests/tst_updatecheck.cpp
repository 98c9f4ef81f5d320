#include "app/endprocess.h"
#include "gui/languages.h"
#include "gui/mainwindow.h"
#include "core/cataloguefetch.h"
#include "server/pkgtreemodel.h"
#include "server/protocol.h"
#include "support/appfixture.h"
#include "support/fakerepository.h"
#include "support/httptestserver.h"
#include "support/modalanswerer.h"
#include "support/scriptedquestions.h"
#include "support/storefixture.h"
#include "support/tempbasedir.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTreeView>
#include <QtTest>

using Repo = FakeRepository;

namespace {

const Repo::File fileA{"a/a.txt", "content of a"};
const Repo::File fileB{"b/b.txt", "content of b"};
const Repo::File fileC{"c/c.bin", "content of c"};

} // namespace

class TestUpdateCheck : public QObject
{
    Q_OBJECT
private slots:
    // The store says 1.0 while the repository offers 1.0.0; they count as the same version, so the
    // check goes straight to the local files, asks nothing and downloads nothing.
    void currentPackageIsVerifiedSilently()
    {
        AppFixture run;
        Repo repo(run.server, {{"alpha", "A", {{"1.0.0", "", {fileA}, {}}}}});
        run.install("alpha", "1.0", repo.versionId("alpha", "1.0.0"), {fileA});
        QCOMPARE(run.runProgram(QStringList{"alpha"}), 0);
        QVERIFY(run.answerer.shown.isEmpty());
        QVERIFY(repo.fileRequests().isEmpty());
    }

    void currentPackageWithAFolderInPlaceOfAFileEndsWithCode4()
    {
        AppFixture run;
        Repo repo(run.server, {{"alpha", "A", {{"1.0.0", "", {fileA}, {}}}}});
        run.install("alpha", "1.0.0", repo.versionId("alpha", "1.0.0"), {fileA});
        QVERIFY(QFile::remove(run.base.filePath(fileA.path)));
        QVERIFY(QDir().mkpath(run.base.filePath(fileA.path)));
        // The verification says so although it was to show nothing when all is well, and keeps
        // its window open on the list; the end names the file and why.
        run.answerer.press(QMessageBox::Ok)
            .handle("LocalFileVerifyDialog", [](QWidget *window) { window->close(); })
            .press(QMessageBox::Ok);
        QCOMPARE(run.runProgram(QStringList{"alpha"}), 4);
        QVERIFY(!run.answerer.sawUnexpected());
        QCOMPARE(run.answerer.shown.size(), 2);
        QCOMPARE(run.answerer.shown[0].informativeText,
                 QStringLiteral("1 file(s) could not be read; they are listed in the window."));
        QCOMPARE(run.answerer.shown[1].text, QStringLiteral("The check could not put everything in place"));
        QCOMPARE(run.answerer.shown[1].informativeText,
                 QStringLiteral("a/a.txt (cannot be read: a folder is in its place)"));
    }

    void removedPackageQuestion_data()
    {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<int>("rowsLeft");
        QTest::addColumn<int>("code");
        QTest::newRow("delete") << QMessageBox::Ok << 0 << 0;
        // Kept, the named package is verified as it is, and is intact.
        QTest::newRow("keep") << QMessageBox::Cancel << 1 << 0;
    }
    void removedPackageQuestion()
    {
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(int, rowsLeft);
        QFETCH(int, code);
        AppFixture run;
        Repo repo(run.server, {{"other", "", {{"1.0", "", {fileB}, {}}}}});
        run.install("gone", "1.0", 7, {fileA});
        run.answerer.press(answer);
        QCOMPARE(run.runProgram(QStringList{"gone"}), code);
        QCOMPARE(run.answerer.shown.size(), 1);
        const auto &box = run.answerer.shown[0];
        QCOMPARE(box.title, QStringLiteral("Remote Packaged Removed"));
        QCOMPARE(box.text, QStringLiteral("Package gone removed, do you want to delete?"));
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QVERIFY(!box.hasParent);
        QCOMPARE(StoreFixture::rows(run.db(), "SELECT name FROM pkgs").size(), rowsLeft);
        // The files rows stay either way.
        QCOMPARE(StoreFixture::rows(run.db(), "SELECT path FROM files").size(), 1);
    }

    // Check-only installs what a named package needs, and leaves out (counting it as not installed) a
    // package whose update would break what an installed one asks for, unless the person agrees.
    void checkOnlyFollowsDependencies_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("named");
        QTest::addColumn<QString>("report");   // the informative text of "Need to download/update packages"
        QTest::addColumn<QString>("conflict"); // the question asked after it, empty when none
        QTest::addColumn<int>("exitCode");
        // What the named package needs is listed apart from it.
        QTest::newRow("absent dependency comes along")
            << QStringList{} << "hello" << "Missing:\nhello():2.0\n\nNeeded by them:\ngreetings():1.5\nfonts():2.5"
            << QString() << 0;
        QTest::newRow("update breaking an installed constraint is skipped")
            << QStringList{"fonts 2.5", "greetings 1.0"} << "fonts" << "Need Update:\nfonts():3.0.0"
            << "Installing fonts 3.0.0 leaves dependencies unmet" << 4;
    }
    void checkOnlyFollowsDependencies()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, named);
        QFETCH(QString, report);
        QFETCH(QString, conflict);
        QFETCH(int, exitCode);
        AppFixture run;
        Repo repo(run.server, {{"hello", "", {{"2.0", "", {fileA}, {{"greetings", ">1.0"}}}}},
                               {"greetings", "", {{"1.5", "", {fileB}, {{"fonts", "<3"}}}, {"1.0", "", {fileB}, {{"fonts", "<3"}}}}},
                               {"fonts", "", {{"3.0.0", "", {fileC}, {}}, {"2.5", "", {fileC}, {}}}}});
        for (const QString &line : installed) {
            const QStringList words = line.split(' ');
            run.install(words[0], words[1], repo.versionId(words[0], words[1]), {});
        }
        // The summary first, then the question about what it would break; the end says what was left out.
        run.answerer.press(QMessageBox::Ok);
        if (!conflict.isEmpty())
            run.answerer.press(QMessageBox::No).press(QMessageBox::Ok);
        else
            run.answerer.press(QMessageBox::Ok);
        QCOMPARE(run.runProgram(QStringList{named}), exitCode);
        QVERIFY(!run.answerer.sawUnexpected());
        QCOMPARE(run.answerer.shown[0].text, QStringLiteral("Need to download/update packages"));
        QCOMPARE(run.answerer.shown[0].informativeText, report);
        if (!conflict.isEmpty()) {
            QCOMPARE(run.answerer.shown.size(), 3);
            QCOMPARE(run.answerer.shown[1].text, conflict);
            QCOMPARE(run.answerer.shown[1].defaultButton, QMessageBox::No);
            QCOMPARE(run.answerer.shown[2].text, QStringLiteral("The check could not put everything in place"));
            QCOMPARE(run.answerer.shown[2].informativeText,
                     QStringLiteral("fonts 3.0.0 (left out: installing it leaves dependencies unmet)"));
            QVERIFY(repo.fileRequests().isEmpty());
        } else {
            // hello needs greetings >1.0: 1.5, which needs fonts <3: 2.5.
            QCOMPARE(StoreFixture::rows(run.db(), "SELECT name, version FROM pkgs ORDER BY name"),
                     (QList<QStringList>{{"fonts", "2.5"}, {"greetings", "1.5"}, {"hello", "2.0"}}));
        }
    }

    // A check that installs what a named package needs verifies that too: a dependency's file that
    // was not fetched again (the store has it at the same path and checksum) but is damaged on the
    // disk is found and mended.
    void dependenciesInstalledByACheckAreVerified()
    {
        AppFixture run;
        const Repo::File shared{"greet/shared.txt", "shared text"};
        Repo repo(run.server, {{"hello", "", {{"2.0", "", {fileA}, {{"greetings", ">1.0"}}}}},
                               {"greetings", "", {{"1.5", "", {shared, fileB}, {}}, {"1.0", "", {shared}, {}}}}});
        run.install("greetings", "1.0", repo.versionId("greetings", "1.0"), {shared});
        run.base.writeFile(shared.path, "damaged");
        ScriptedQuestions questions;
        questions.answer(true).answer(true);
        UpdateCheck::Options options;
        options.checkPackages = QStringList{"hello"};
        QCOMPARE(run.runCheck(options, questions), 0);
        QCOMPARE(questions.asked, (QStringList{"download missing hello 2.0 outdated  needed greetings 1.5",
                                               "download again 0 missing 1 damaged"}));
        QCOMPARE(run.base.readFile(shared.path), shared.content);
    }

    // A package the catalogue no longer lists, kept when asked, is verified like any other: intact
    // it ends 0; what the verification cannot mend ends 4, named.
    void keptPackageEndsByItsVerification_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("end");
        QTest::newRow("intact") << "intact" << 0 << QStringList{};
        QTest::newRow("a folder in a file's place")
            << "folder" << 4
            << QStringList{"notice : The check could not put everything in place",
                           "  a/a.txt (cannot be read: a folder is in its place)"};
    }
    void keptPackageEndsByItsVerification()
    {
        QFETCH(QString, state);
        QFETCH(int, code);
        QFETCH(QStringList, end);
        AppFixture run;
        Repo repo(run.server, {{"other", "", {{"1.0", "", {fileB}, {}}}}});
        run.install("kept", "1.0", 7, {fileA});
        if (state == "folder") {
            QVERIFY(QFile::remove(run.base.filePath(fileA.path)));
            QVERIFY(QDir().mkpath(run.base.filePath(fileA.path)));
        }
        ScriptedQuestions questions;
        questions.answer(false); // keep it
        UpdateCheck::Options options;
        options.checkPackages = QStringList{"kept"};
        QCOMPARE(run.runCheck(options, questions), code);
        QCOMPARE(questions.asked, QStringList{"forget kept"} + end);
    }

    // The names are given as m1, old, m2, but the report groups them: missing packages first, then
    // outdated ones, each group in the order of the command line.
    void checkReportListsMissingThenOutdated()
    {
        AppFixture run;
        Repo repo(run.server, {{"m1", "first", {{"1.0", "", {fileA}, {}}}},
                               {"m2", "second", {{"2.5", "", {fileB}, {}}}},
                               {"old", "aged", {{"3.1", "", {fileC}, {}}, {"3.0", "", {fileC}, {}}}}});
        run.install("old", "3.0", repo.versionId("old", "3.0"), {fileC});
        run.answerer.press(QMessageBox::Cancel);
        // Cancel at the download question ends the run with 2, and no file has been requested by
        // then.
        QCOMPARE(run.runProgram(QStringList{"m1", "old", "m2"}), 2);
        QCOMPARE(run.answerer.shown.size(), 1);
        const auto &box = run.answerer.shown[0];
        QCOMPARE(box.title, QStringLiteral("Nimbra Package Manager"));
        QCOMPARE(box.text, QStringLiteral("Need to download/update packages"));
        QCOMPARE(box.informativeText, QStringLiteral("Missing:\nm1(first):1.0\nm2(second):2.5\n\nNeed Update:\nold(aged):3.1"));
        QCOMPARE(box.defaultButton, QMessageBox::Ok);
        QVERIFY(repo.fileRequests().isEmpty());
    }

    // Version parts compare as numbers: 10 is greater than 9, so 1.10 is newer than 1.9, although
    // a text comparison would put it first. With nothing missing, the report has no "Missing"
    // heading and no blank line before "Need Update".
    void onlyOutdatedStartsWithNeedUpdate()
    {
        AppFixture run;
        Repo repo(run.server, {{"old", "aged", {{"1.10", "", {fileC}, {}}}}});
        run.install("old", "1.9", 5, {fileC});
        run.answerer.press(QMessageBox::Cancel);
        QCOMPARE(run.runProgram(QStringList{"old"}), 2);
        // value(0) gives a default box when none was shown, so the comparison fails cleanly
        // instead of reading past the end of the list.
        QCOMPARE(run.answerer.shown.value(0).informativeText, QStringLiteral("Need Update:\nold(aged):1.10"));
    }

    // A missing last part counts as zero, so 2.0 and 2.0.0 are equal and no update is offered.
    void equalVersionNumbersAreCurrent()
    {
        AppFixture run;
        Repo repo(run.server, {{"p", "", {{"2.0.0", "", {fileA}, {}}}}});
        run.install("p", "2.0", 3, {fileA});
        QCOMPARE(run.runProgram(QStringList{"p"}), 0);
        QVERIFY(run.answerer.shown.isEmpty());
    }

    void unknownNames_data()
    {
        QTest::addColumn<bool>("ignore");
        QTest::addColumn<int>("code");
        QTest::newRow("reported") << false << 1;
        QTest::newRow("ignored") << true << 0;
    }
    // With -i the unknown names are passed over without a box and the run ends with 0; without it
    // they are listed in one box and the run ends with 1.
    void unknownNames()
    {
        QFETCH(bool, ignore);
        QFETCH(int, code);
        AppFixture run;
        Repo repo(run.server, {{"p", "", {{"1.0", "", {fileA}, {}}}}, {"nofiles", "", {{"1.0", "", {}, {}}}}});
        if (!ignore)
            run.answerer.press(QMessageBox::Ok);
        // A package whose newest version has no files has no catalogue entry either.
        QCOMPARE(run.runProgram((ignore ? QStringList{"-i"} : QStringList{}) + QStringList{"x", "nofiles", "x"}), code);
        if (!ignore) {
            QCOMPARE(run.answerer.shown.size(), 1);
            QCOMPARE(run.answerer.shown[0].title, QStringLiteral("No such packages"));
            // The names appear as typed, in order and with the repeated x, so the list is not
            // reduced to distinct names.
            QCOMPARE(run.answerer.shown[0].text, QStringLiteral("the following package(s) [x,nofiles,x] not exist"));
        } else {
            QVERIFY(run.answerer.shown.isEmpty());
        }
    }

    // Follows a successful download through all its results: the files on disk, the package row
    // with the repository's version id and run entry, the file rows numbered from 1, and one
    // request for each file in the listed order.
    void missingPackageIsDownloadedRecordedAndVerified()
    {
        AppFixture run;
        Repo repo(run.server, {{"m", "mm", {{"1.2", "bin/m", {fileA, fileB}, {}}}}});
        run.answerer.press(QMessageBox::Ok);  // download/update question
        run.answerer.press(QMessageBox::Ok);  // "Finished Download"
        QCOMPARE(run.runProgram(QStringList{"m"}), 0);
        QCOMPARE(run.answerer.texts(), (QStringList{"Need to download/update packages", "All Files Have Been Downloaded"}));
        QCOMPARE(run.base.readFile("a/a.txt"), fileA.content);
        QCOMPARE(run.base.readFile("b/b.txt"), fileB.content);
        QCOMPARE(StoreFixture::rows(run.db(), "SELECT name, version, vid, run FROM pkgs"),
                 (QList<QStringList>{{"m", "1.2", QString::number(repo.versionId("m", "1.2")), "bin/m"}}));
        QCOMPARE(StoreFixture::rows(run.db(), "SELECT fid, path FROM files ORDER BY fid"),
                 (QList<QStringList>{{"1", "a/a.txt"}, {"2", "b/b.txt"}}));
        QCOMPARE(repo.fileRequests(), (QStringList{repo.filePath("m", "1.2", 0), repo.filePath("m", "1.2", 1)}));
    }

    void failedDownloadEndsWithCode4AndRecordsNothing()
    {
        AppFixture run;
        Repo repo(run.server, {{"m", "mm", {{"1.2", "", {fileA, fileB}, {}}}}});
        HttpTestServer::Reply missing;
        missing.status = 404;
        run.server.on(repo.filePath("m", "1.2", 1), missing);
        run.answerer.press(QMessageBox::Ok);     // download/update question
        run.answerer.press(QMessageBox::Cancel); // the retry question
        run.answerer.press(QMessageBox::Ok);     // "Incomplete Download"
        run.answerer.press(QMessageBox::Cancel); // the verification's offer to download again
        // The verification window stays on its list until it is closed.
        run.answerer.handle("LocalFileVerifyDialog", [](QWidget *window) { window->close(); });
        run.answerer.press(QMessageBox::Ok);     // the end
        QCOMPARE(run.runProgram(QStringList{"m"}), 4);
        QVERIFY(!run.answerer.sawUnexpected());
        QVERIFY(!run.answerer.texts().contains("All Files Have Been Downloaded"));
        // The download's end box names the file and why; a file never downloaded is missing, not corrupted.
        QCOMPARE(run.answerer.shown[2].informativeText,
                 QStringLiteral("b/b.txt: the server answered HTTP 404"));
        QCOMPARE(run.answerer.shown[3].text, QStringLiteral("Some files are missing"));
        QCOMPARE(run.answerer.shown[4].informativeText,
                 QStringLiteral("m 1.2 (not every file could be installed)\nb/b.txt (missing)"));
        QVERIFY(StoreFixture::rows(run.db(), "SELECT name FROM pkgs").isEmpty());
        QVERIFY(StoreFixture::rows(run.db(), "SELECT path FROM files").isEmpty());
    }

    // Naming a package twice must not double the work: two files give two requests, not four, and
    // the store gets a single row.
    void repeatedNameFetchesEachFileOnce()
    {
        AppFixture run;
        Repo repo(run.server, {{"m", "mm", {{"1.2", "", {fileA, fileB}, {}}}}});
        run.answerer.press(QMessageBox::Ok); // download/update question
        run.answerer.press(QMessageBox::Ok); // "Finished Download"
        QCOMPARE(run.runProgram(QStringList{"m", "m"}), 0);
        QCOMPARE(repo.fileRequests(), (QStringList{repo.filePath("m", "1.2", 0), repo.filePath("m", "1.2", 1)}));
        for (const auto &request : run.server.requests()) {
            // Requests for other paths, such as the catalogue, are left out because the expected
            // query applies to file downloads.
            if (request.path.startsWith(QLatin1String(Protocol::filePathPrefix)))
                QCOMPARE(request.query, QStringLiteral("token=dl"));
        }
        QCOMPARE(StoreFixture::rows(run.db(), "SELECT name FROM pkgs"), (QList<QStringList>{{"m"}}));
    }

    // The check treats a 404 for the catalogue as a refused token, so the error box is followed by
    // the offer to import one. Declining it ends the run with 3.
    void fetchErrorWithoutImportEndsWithCode3()
    {
        AppFixture run;
        HttpTestServer::Reply refused;
        refused.status = 404;
        run.server.on(Protocol::cataloguePath, refused);
        run.answerer.press(QMessageBox::Ok); // "Check Update Failed"
        run.answerer.press(QMessageBox::No); // import question
        QCOMPARE(run.runProgram(QStringList{"p"}), 3);
        QCOMPARE(run.answerer.shown.size(), 2);
        QCOMPARE(run.answerer.shown[0].title, QStringLiteral("Check Update Failed"));
        QCOMPARE(run.answerer.shown[0].text, QStringLiteral("invalid token"));
        // A check has no window to show its boxes over.
        QVERIFY(!run.answerer.shown[0].hasParent);
        // The informative text gives the server address and the HTTP status, so the cause can be
        // told apart from the general message above it.
        QCOMPARE(run.answerer.shown[0].informativeText,
                 QStringLiteral("Server: %1\nthe server answered HTTP 404").arg(run.server.baseUrl()));
        QCOMPARE(run.answerer.shown[1].text, QStringLiteral("You do not have a valid token"));
    }

    // A server that fails without refusing the token is reported with its cause; importing a token
    // would not help, so it is not offered.
    void fetchFailureThatIsNotTheTokenOffersNoImport()
    {
        // The difference from the test before is the status: 500 gives "network error" and a
        // single box, with the same exit code 3. One queued answer is therefore enough.
        AppFixture run;
        run.server.on(Protocol::cataloguePath, [] {
            HttpTestServer::Reply broken;
            broken.status = 500;
            return broken;
        }());
        run.answerer.press(QMessageBox::Ok); // "Check Update Failed"
        QCOMPARE(run.runProgram(QStringList{"p"}), 3);
        QCOMPARE(run.answerer.shown.size(), 1);
        QCOMPARE(run.answerer.shown[0].text, QStringLiteral("network error"));
        QCOMPARE(run.answerer.shown[0].informativeText,
                 QStringLiteral("Server: %1\nthe server answered HTTP 500").arg(run.server.baseUrl()));
    }

    // In the window the fetch's state stands in the status bar, seen from either tab, and in the
    // tree instead of an empty white area: while it is on its way, and what failed.
    void fetchStateAtWindowStartShowsWhereThePersonLooks()
    {
        loadLanguageTranslators();
        AppFixture run;
        HttpTestServer::Reply broken;
        broken.status = 500;
        run.server.on(Protocol::cataloguePath, broken);
        MainWindow window(run.session());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.reloadToken();
        // The reply cannot arrive before the event loop runs again: the window is seen waiting.
        QVERIFY(window.startFetch());
        auto *state = window.findChild<QLabel *>("labelFetchState");
        auto *notice = window.findChild<QTreeView *>("treeViewAbsPkg")->findChild<QLabel *>("labelEmptyViewNotice");
        const QString fetching = QStringLiteral("Fetching the package list from %1…").arg(run.server.baseUrl());
        QCOMPARE(state->text(), fetching);
        QVERIFY(state->isVisible());
        QCOMPARE(notice->text(), fetching);
        // Shown in the tree (on the other tab, which is not in view).
        QVERIFY(!notice->isHidden());
        const QString failed = QStringLiteral("Check Update Failed\nnetwork error\nServer: %1\nthe server answered HTTP 500")
                                   .arg(run.server.baseUrl());
        QTRY_COMPARE(notice->text(), failed);
        QCOMPARE(state->text(), QStringLiteral("Check Update Failed: network error"));
        QCOMPARE(state->toolTip(), failed);
        // The window opens on the local table; the status bar is in view there.
        QCOMPARE(window.findChild<QTabWidget *>("tabWidget")->currentIndex(), 0);
        QVERIFY(state->isVisible());
        // It follows the language like the rest of the window.
        window.setLanguage(1);
        QTRY_COMPARE(state->text(), QStringLiteral("检查更新失败: 网络错误"));
        window.setLanguage(0);
        QTRY_COMPARE(state->text(), QStringLiteral("Check Update Failed: network error"));
        QVERIFY(run.answerer.shown.isEmpty());
    }

    // "Check Update" fails in the same words and with the same detail as the fetch at start, in
    // either language, and the status bar keeps it.
    void interactiveCheckFailureSaysWhatTheStartupFetchSays_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("server");
        QTest::newRow("english") << 0 << "Check Update Failed" << "network error" << "Server: %1";
        QTest::newRow("chinese") << 1 << QStringLiteral("检查更新失败") << QStringLiteral("网络错误") << QStringLiteral("服务器：%1");
    }
    void interactiveCheckFailureSaysWhatTheStartupFetchSays()
    {
        QFETCH(int, language);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, server);
        loadLanguageTranslators();
        AppFixture run;
        run.server.on(Protocol::cataloguePath, [] {
            HttpTestServer::Reply broken;
            broken.status = 503;
            return broken;
        }());
        MainWindow window(run.session());
        window.setLanguage(language);
        window.reloadToken();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        run.answerer.press(QMessageBox::Ok);
        QTest::mouseClick(window.findChild<QPushButton *>("pushButtonDoUpdate"), Qt::LeftButton);
        QTRY_COMPARE(run.answerer.shown.size(), 1);
        const auto &box = run.answerer.shown[0];
        QCOMPARE(box.title, title);
        QCOMPARE(box.text, text);
        QCOMPARE(box.icon, QMessageBox::Warning);
        QVERIFY(box.informativeText.startsWith(server.arg(run.server.baseUrl()) + QLatin1Char('\n')));
        QVERIFY2(box.informativeText.contains(QLatin1String("503")), qPrintable(box.informativeText));
        QTRY_COMPARE(window.findChild<QLabel *>("labelFetchState")->text(), QStringLiteral("%1: %2").arg(title, text));
        window.setLanguage(0);
    }

    // Eighty names to download make a long list; the box keeps its buttons on the screen and the
    // whole list in its details.
    void longCheckReportFitsTheScreen()
    {
        AppFixture run;
        QList<Repo::Package> packages;
        QStringList names;
        for (int i = 0; i < 80; ++i) {
            names << QStringLiteral("package-%1").arg(i, 2, 10, QLatin1Char('0'));
            packages.append({names.last(), "a package of the catalogue", {{"1.0", "", {{names.last() + ".txt", "x"}}, {}}}});
        }
        Repo repo(run.server, packages);
        run.answerer.press(QMessageBox::Cancel);
        QCOMPARE(run.runProgram(names), 2);
        QCOMPARE(run.answerer.shown.size(), 1);
        const auto &box = run.answerer.shown[0];
        QVERIFY2(box.size.height() <= box.screenHeight,
                 qPrintable(QStringLiteral("%1 > %2").arg(box.size.height()).arg(box.screenHeight)));
        QVERIFY(box.informativeText.startsWith(QStringLiteral("Missing:\npackage-00(a package of the catalogue):1.0")));
        QVERIFY2(box.informativeText.contains(QRegularExpression(QStringLiteral("… and \\d+ more, listed under the details$"))),
                 qPrintable(box.informativeText));
        for (const QString &name : names)
            QVERIFY(box.detailedText.contains(QStringLiteral("\n%1(a package of the catalogue):1.0").arg(name)));
    }

    void removalQuestionsComeBeforeSelfCheck()
    {
        AppFixture run;
        // The repository offers the installer in the version of the running program, so the
        // self-check finds nothing newer and shows no box of its own.
        Repo repo(run.server, {{"installer", "", {{VENDREL_PROGRAM_VERSION, "setup.exe", {fileA}, {}}}}});
        run.install("gone1", "1.0", 7, {});
        run.install("gone2", "1.0", 8, {});
        // The answers differ on purpose: Cancel keeps gone1 and Ok deletes gone2, so the remaining
        // row shows that each answer reached its own package.
        run.answerer.press(QMessageBox::Cancel).press(QMessageBox::Ok);
        // The run ends with 0 although "ignored" is not in the repository, so with -u the name is
        // not checked.
        QCOMPARE(run.runProgram(QStringList{"-u", "ignored"}), 0);
        QCOMPARE(run.answerer.texts(), (QStringList{"Package gone1 removed, do you want to delete?",
                                                    "Package gone2 removed, do you want to delete?"}));
        QCOMPARE(StoreFixture::rows(run.db(), "SELECT name FROM pkgs"), (QList<QStringList>{{"gone1"}}));
    }

    // The older of two versions of p is installed, so the package and its second entry, 1.0, must
    // be checked while the newer 2.0 and the package q stay unchecked.
    void interactiveShowsCatalogueWithInstalledVersionsChecked()
    {
        AppFixture run;
        Repo repo(run.server, {{"p", "", {{"2.0", "", {fileA}, {}}, {"1.0", "", {fileB}, {}}}},
                               {"q", "", {{"1.0", "", {fileC}, {}}}}});
        run.install("p", "1.0", repo.versionId("p", "1.0"), {fileB});
        MainWindow window(run.session());
        QVERIFY(run.showCatalogue(window));
        // Packages and versions are addressed by index below, in the order in which the repository
        // lists them.
        const PackageList &catalogue = window.currentCatalogue();
        QCOMPARE(catalogue.size(), size_t(2));
        QVERIFY(catalogue[0]->checked);
        QVERIFY(!catalogue[0]->vers[0]->checked);
        QVERIFY(catalogue[0]->vers[1]->checked);
        QVERIFY(!catalogue[1]->checked);
        // Still -1: showing the catalogue has not ended the program with an exit code.
        QCOMPARE(run.exitCode, -1);
        QVERIFY(run.answerer.shown.isEmpty());
    }

    void interactiveFetchErrorIsSilent()
    {
        AppFixture run;
        MainWindow window(run.session());
        auto *fetch = window.findChild<CatalogueFetch *>();
        QVERIFY(fetch);
        QSignalSpy failed(fetch, &CatalogueFetch::reportError);
        window.reloadToken();
        QVERIFY(window.startFetch());
        QVERIFY(failed.wait(20000));
        QCOMPARE(failed.size(), 1);
        QVERIFY(run.answerer.shown.isEmpty());
        QVERIFY(!window.catalogueModel());
    }

    // With an empty catalogue every installed package counts as removed, and each one gets its own
    // question. Installing b before a shows that the questions follow the order in the store and
    // not the alphabet.
    void emptyCatalogueOffersEveryInstalledPackageInStoreOrder()
    {
        AppFixture run;
        Repo repo(run.server, {});
        run.install("b", "1.0", 1, {});
        run.install("a", "1.0", 2, {});
        run.answerer.press(QMessageBox::Cancel).press(QMessageBox::Cancel);
        MainWindow window(run.session());
        QVERIFY(run.showCatalogue(window));
        QCOMPARE(run.answerer.texts(), (QStringList{"Package b removed, do you want to delete?",
                                                    "Package a removed, do you want to delete?"}));
    }
};

// The windows and message boxes are widgets, so this test needs the main function that creates a
// QApplication.
QTEST_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
