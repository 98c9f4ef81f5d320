#include "gui/mainwindow.h"
#include "download/planning.h"
#include "ask/console.h"
#include "ask/unattendedquestions.h"
#include "gui/questionboxes.h"
#include "platform/sha256.h"
#include "server/protocol.h"
#include "local/localdatabase.h"
#include "support/appfixture.h"
#include "support/scriptedquestions.h"
#include "support/storefixture.h"

#include <QPushButton>
#include <QStandardItemModel>
#include <QtTest>

using Repo = FakeRepository;

namespace {

// Published by more than one package: the same path and the same bytes make it one file as far as
// fetching goes.
const Repo::File shared{"lib/shared.dll", "shared bytes"};
// Published by one package per test, so whether it is on disk tells whether that package's file
// arrived.
const Repo::File own{"bin/own.exe", "own bytes"};

// Looks the version up in the catalogue the window holds, so showCatalogue() has to come first.
// The result is null when the name or version is not listed, and also when the version has no
// files, as makeLocalPackage() then gives nothing.
std::shared_ptr<LocalPackage> record(MainWindow &window, const QString &name, const QString &ver)
{
    for (const auto &package : window.currentCatalogue()) {
        if (package->name != name)
            continue;
        for (const auto &version : package->vers) {
            if (version->ver == ver)
                return DownloadPlanning::makeLocalPackage(package, version);
        }
    }
    return {};
}

} // namespace

class TestPlanning : public QObject
{
    Q_OBJECT
private slots:
    void versionWithoutFilesGivesNoPackage()
    {
        auto package = std::make_shared<AbsPkgInfo>(1, "p", "r");
        auto version = std::make_shared<VerPkgInfo>(5, "1.0", "run", "vr");
        // A version without files is refused with a null result; the same version object is
        // accepted below once it has one file.
        QVERIFY(!DownloadPlanning::makeLocalPackage(package, version));
        auto file = std::make_shared<VerPkgFile>();
        file->id = 9;
        file->path = "a/b";
        file->sha256 = "abc";
        version->files.push_back(file);
        const auto made = DownloadPlanning::makeLocalPackage(package, version);
        QVERIFY(made);
        QCOMPARE(made->name, QStringLiteral("p"));
        QCOMPARE(made->readme, QStringLiteral("r"));
        QCOMPARE(made->vreadme, QStringLiteral("vr"));
        QCOMPARE(made->run, QStringLiteral("run"));
        QCOMPARE(made->vid, 5);
        QCOMPARE(made->files.size(), size_t(1));
        // The catalogue file carries no version id of its own here, so the 5 must have been taken
        // from the version, while the file's id 9 becomes fid.
        QCOMPARE(made->files[0]->vid, 5);
        QCOMPARE(made->files[0]->fid, 9);
        QCOMPARE(made->files[0]->checksum, QStringLiteral("abc"));
        // makeLocalPackage() is given no server address, so the url is still empty at this point.
        QVERIFY(made->files[0]->url.isEmpty());
    }

    void filesAlreadyInstalledAreNotFetched()
    {
        AppFixture app;
        Repo repo(app.server, {{"p", "", {{"1.0", "", {shared}, {}}}}});
        app.install("other", "1.0", 999, {shared}); // same path and checksum under another package
        // Queued before the catalogue is shown, since the removal question comes up without any
        // further action of the test.
        app.answerer.press(QMessageBox::Cancel); // keep "other", which the catalogue no longer lists
        MainWindow window(app.session());
        QVERIFY(app.showCatalogue(window));
        // The download succeeds with nothing to fetch, and the package is still recorded.
        QVERIFY(window.downloadPackages({record(window, "p", "1.0")}));
        QVERIFY(repo.fileRequests().isEmpty());
        QCOMPARE(app.answerer.shown.size(), 1); // the removal question only: no download dialog
        QCOMPARE(StoreFixture::rows(app.db(), "SELECT name, version, vid FROM pkgs ORDER BY id"),
                 (QList<QStringList>{{"other", "1.0", "999"}, {"p", "1.0", QString::number(repo.versionId("p", "1.0"))}}));
        // The package gets a file row of its own although the bytes came with "other"; the filter
        // leaves out the row that install() made under version id 999.
        QCOMPARE(StoreFixture::rows(app.db(), "SELECT vid, fid, path FROM files WHERE vid <> 999"),
                 (QList<QStringList>{{QString::number(repo.versionId("p", "1.0")), "1", "lib/shared.dll"}}));
    }

    void sharedFileOfTwoNewVersionsIsFetchedOnce()
    {
        AppFixture app;
        // Package a publishes the shared file at index 0 and its own at index 1; b publishes only
        // the shared one.
        Repo repo(app.server, {{"a", "", {{"1.0", "", {shared, own}, {}}}}, {"b", "", {{"1.0", "", {shared}, {}}}}});
        MainWindow window(app.session());
        QVERIFY(app.showCatalogue(window));
        app.answerer.press(QMessageBox::Ok); // "Finished Download"
        QVERIFY(window.downloadPackages({record(window, "a", "1.0"), record(window, "b", "1.0")}));
        // The shared file is asked for under a, the first package in the list, and never under b.
        QCOMPARE(repo.fileRequests(), (QStringList{repo.filePath("a", "1.0", 0), repo.filePath("a", "1.0", 1)}));
        for (const auto &request : app.server.requests()) {
            // The catalogue's requests are in the same list, so only paths below the file prefix
            // are held to the download token.
            if (request.path.startsWith(QLatin1String(Protocol::filePathPrefix)))
                QCOMPARE(request.query, QStringLiteral("token=dl"));
        }
        QCOMPARE(app.base.readFile("lib/shared.dll"), shared.content);
        // Sharing saves a transfer, not a record: two rows for a and one for b.
        QCOMPARE(StoreFixture::rows(app.db(), "SELECT count(*) FROM files"), (QList<QStringList>{{"3"}}));
    }

    // An installed file is matched by its path and its content; how the checksum is spelled
    // (either case, as every check accepts it) makes no difference.
    void installedFileIsNotFetchedAgain_data()
    {
        // Only the installed side varies; the wanted file is always bin/a.exe with the checksum of
        // "bytes".
        QTest::addColumn<QString>("installedPath");
        QTest::addColumn<QString>("installedChecksum");
        QTest::addColumn<bool>("fetched");
        // toHex() gives lower-case digits, so the upper-case row below differs in spelling alone.
        const QString sum = QString::fromLatin1(Sha256::hash("bytes").toHex());
        QTest::newRow("same path and checksum") << "bin/a.exe" << sum << false;
        QTest::newRow("checksum in upper case") << "bin/a.exe" << sum.toUpper() << false;
        QTest::newRow("other content") << "bin/a.exe" << QString::fromLatin1(Sha256::hash("other").toHex()) << true;
        QTest::newRow("other path") << "bin/b.exe" << sum << true;
    }
    void installedFileIsNotFetchedAgain()
    {
        QFETCH(QString, installedPath);
        QFETCH(QString, installedChecksum);
        QFETCH(bool, fetched);
        // Builds a package of one file with just the fields the comparison needs. fid is 1 on both
        // sides, so an equal file id cannot be what makes two files match.
        const auto packageWith = [](int vid, const QString &path, const QString &checksum) {
            auto file = std::make_shared<LocalFile>();
            file->vid = vid;
            file->fid = 1;
            file->path = path;
            file->checksum = checksum;
            auto package = std::make_shared<LocalPackage>();
            package->vid = vid;
            package->files.push_back(file);
            return package;
        };
        // The version ids differ, 2 against 1, so a match has to come from the path and the
        // checksum.
        const auto wanted = packageWith(2, "bin/a.exe", QString::fromLatin1(Sha256::hash("bytes").toHex()));
        const auto installed = packageWith(1, installedPath, installedChecksum);
        // Planning alone is tested, with no server running behind the address. The result holds
        // plain pointers, and `wanted` keeps its files alive while the list is read.
        const QList<LocalFile *> fetch = DownloadPlanning::filesToFetch({wanted}, {installed}, "http://127.0.0.1:1");
        QCOMPARE(fetch.size(), fetched ? 1 : 0);
    }

    void samePathWithOtherChecksumIsFetched()
    {
        AppFixture app;
        Repo repo(app.server, {{"p", "", {{"2.0", "", {own}, {}}}}});
        // The installed file has the path of the new one but other bytes, so the path alone must
        // not count as installed.
        app.install("p", "1.0", 1, {{own.path, "older bytes"}});
        MainWindow window(app.session());
        QVERIFY(app.showCatalogue(window));
        app.answerer.press(QMessageBox::Ok);
        QVERIFY(window.downloadPackages({record(window, "p", "2.0")}));
        QCOMPARE(repo.fileRequests(), QStringList{repo.filePath("p", "2.0", 0)});
        QCOMPARE(app.base.readFile(own.path), own.content);
        // The package row now names the new version; the old version's file row stays.
        QCOMPARE(StoreFixture::rows(app.db(), "SELECT version, vid FROM pkgs"),
                 (QList<QStringList>{{"2.0", QString::number(repo.versionId("p", "2.0"))}}));
        QCOMPARE(StoreFixture::rows(app.db(), "SELECT count(*) FROM files"), (QList<QStringList>{{"2"}}));
    }

    void twoVersionsOfOnePackageLeaveTheLaterRow()
    {
        AppFixture app;
        // The two versions publish different paths, so neither file stands in for the other and
        // both are fetched.
        Repo repo(app.server, {{"p", "", {{"2.0", "", {{"v2", "two"}}, {}}, {"1.0", "", {{"v1", "one"}}, {}}}}});
        MainWindow window(app.session());
        QVERIFY(app.showCatalogue(window));
        app.answerer.press(QMessageBox::Ok);
        // The order of the list decides: 1.0 comes second and its row is the one that stays,
        // although 2.0 is newer.
        QVERIFY(window.downloadPackages({record(window, "p", "2.0"), record(window, "p", "1.0")}));
        QCOMPARE(repo.fileRequests().size(), 2);
        // The store keeps one row for each package name, so recording the second version replaces
        // the first instead of adding a row.
        QCOMPARE(StoreFixture::rows(app.db(), "SELECT version FROM pkgs"), (QList<QStringList>{{"1.0"}}));
    }

    void cancelledDownloadRecordsNothing()
    {
        AppFixture app;
        Repo repo(app.server, {{"p", "", {{"1.0", "", {own}, {}}}}});
        HttpTestServer::Reply silent;
        // A hanging reply never arrives, so the download cannot finish before the dialog is
        // rejected.
        silent.hang = true;
        app.server.on(repo.filePath("p", "1.0", 0), silent);
        MainWindow window(app.session());
        QVERIFY(app.showCatalogue(window));
        // Rejecting is put off by a timer, so that it happens once the dialog is up and its event
        // loop runs. The timer call is bound to the dialog and is dropped if the dialog goes
        // first.
        app.answerer.handle("DownloadDialog", [](QWidget *dialog) {
            QTimer::singleShot(50, dialog, [dialog] { qobject_cast<QDialog *>(dialog)->reject(); });
        });
        // A cancelled download reports failure, and neither the table nor the store gains a row.
        QVERIFY(!window.downloadPackages({record(window, "p", "1.0")}));
        QCOMPARE(window.localTableModel()->rowCount(), 0);
        QVERIFY(StoreFixture::rows(app.db(), "SELECT name FROM pkgs").isEmpty());
    }

    // Cancel closes the window without waiting for the disk. A package whose files all land
    // afterwards is recorded then; one with a file that never came is not. Whatever comes next
    // (the event loop, another download, the store closing, the window closing) finds the files in
    // place and recorded.
    void cancelledWindowRecordsWhatLandsAfterItClosed_data()
    {
        QTest::addColumn<QString>("next");
        QTest::newRow("event loop") << "events";
        QTest::newRow("another download") << "download";
        QTest::newRow("store closed") << "store";
        QTest::newRow("window closed") << "close";
    }

    void cancelledWindowRecordsWhatLandsAfterItClosed()
    {
        QFETCH(QString, next);
        AppFixture app;
        Repo repo(app.server, {{"a", "", {{"1.0", "", {own}, {}}}}, {"b", "", {{"1.0", "", {shared}, {}}}}});
        HttpTestServer::Reply silent;
        silent.hang = true;
        const QString bFile = repo.filePath("b", "1.0", 0);
        app.server.on(bFile, silent);
        auto window = std::make_unique<MainWindow>(app.session());
        QVERIFY(app.showCatalogue(*window));
        // The person presses Cancel while b's file is on its way, a's checked and waiting for the disk.
        app.answerer.handle("DownloadDialog", [&app, bFile](QWidget *dialog) {
            auto *poll = new QTimer(dialog);
            QObject::connect(poll, &QTimer::timeout, dialog, [&app, bFile, dialog, poll] {
                if (!app.server.requestedPaths().contains(bFile))
                    return;
                poll->stop();
                dialog->findChild<QPushButton *>(QStringLiteral("pushButtonCancel"))->click();
            });
            poll->start(5);
        });
        QVERIFY(!window->downloadPackages({record(*window, "a", "1.0"), record(*window, "b", "1.0")}));
        QVERIFY(StoreFixture::rows(app.db(), "SELECT name FROM pkgs").isEmpty());

        const QList<QStringList> recorded{{"a"}};
        if (next == "events") {
            QTRY_COMPARE_WITH_TIMEOUT(StoreFixture::rows(app.db(), "SELECT name FROM pkgs"), recorded, 10000);
            QCOMPARE(window->localTableModel()->rowCount(), 1);
        } else if (next == "download") {
            QVERIFY(window->downloadPackages({}));
            QCOMPARE(StoreFixture::rows(app.db(), "SELECT name FROM pkgs"), recorded);
            QCOMPARE(window->localTableModel()->rowCount(), 1);
        } else if (next == "store") {
            app.session().closeStore();
            QCOMPARE(StoreFixture::rows(app.db(), "SELECT name FROM pkgs"), recorded);
        } else {
            window.reset();
            QCOMPARE(StoreFixture::rows(app.db(), "SELECT name FROM pkgs"), recorded);
        }
        QCOMPARE(app.base.readFile(own.path), own.content);
        QVERIFY(!QFileInfo::exists(app.base.filePath(shared.path)));
        QCOMPARE(StoreFixture::rows(app.db(), "SELECT path FROM files"), (QList<QStringList>{{own.path}}));
        QVERIFY(!app.answerer.sawUnexpected());
        // The closed window goes with its connection, so the server need not wait for it to time out.
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void onlyPackagesWithEveryFileInPlaceAreRecorded()
    {
        AppFixture app;
        Repo repo(app.server, {{"a", "", {{"1.0", "", {own}, {}}}}, {"b", "", {{"1.0", "", {shared}, {}}}}});
        HttpTestServer::Reply missing;
        // b's file fails for good while a's arrives, which splits one download into a package to
        // record and one to leave out.
        missing.status = 404;
        app.server.on(repo.filePath("b", "1.0", 0), missing);
        MainWindow window(app.session());
        QVERIFY(app.showCatalogue(window));
        // Answers are used up in the order the boxes appear, so the retry question has to be
        // queued before the closing message.
        app.answerer.press(QMessageBox::Cancel); // the retry question for b's file
        app.answerer.press(QMessageBox::Ok);     // "Incomplete Download"
        // One missing file makes the whole call report failure, although a is installed and
        // recorded.
        QVERIFY(!window.downloadPackages({record(window, "a", "1.0"), record(window, "b", "1.0")}));
        QCOMPARE(app.answerer.texts(), (QStringList{"Some file failed to download.", "1 file(s) could not be installed"}));
        QCOMPARE(app.base.readFile(own.path), own.content);
        QCOMPARE(StoreFixture::rows(app.db(), "SELECT name FROM pkgs"), (QList<QStringList>{{"a"}}));
        QCOMPARE(StoreFixture::rows(app.db(), "SELECT path FROM files"), (QList<QStringList>{{own.path}}));
        QCOMPARE(window.localTableModel()->rowCount(), 1);
    }

    void refusedRecordingLeavesTheStoreAsItWas()
    {
        AppFixture app;
        Repo repo(app.server, {{"p", "", {{"1.0", "", {own}, {}}}}});
        // The older version has to be recorded before the trigger exists, as the trigger refuses
        // each later insert of a file row.
        app.install("p", "0.9", 1, {{own.path, "older bytes"}});
        // The store takes the package row but refuses the file row, half-way through the recording.
        StoreFixture::rows(app.db(), "CREATE TRIGGER refuse BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'no'); END");
        MainWindow window(app.session());
        QVERIFY(app.showCatalogue(window));
        // The files have landed by then, so the finished message still appears; the refusal comes
        // with the recording after it.
        app.answerer.press(QMessageBox::Ok); // "Finished Download"
        QVERIFY(!window.downloadPackages({record(window, "p", "1.0")}));
        // The disk already has the new bytes. Only the store goes back: the package row had been
        // changed to 1.0 before the file row was refused, and must read 0.9 again.
        QCOMPARE(app.base.readFile(own.path), own.content);
        QCOMPARE(StoreFixture::rows(app.db(), "SELECT name, version, vid FROM pkgs"),
                 (QList<QStringList>{{"p", "0.9", "1"}}));
    }

    // The question comes through the run's Questions, whoever answers it, once for each package the
    // catalogue no longer lists; only an agreed one loses its record, the rest of the store stays.
    void packageTheCatalogueLeftIsForgottenOnlyWhenAgreed_data()
    {
        // `answers` are given in the order of the questions in `asked`. `kept` is used only as a
        // set, so its order has no meaning.
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QList<bool>>("answers");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("left, agreed") << QStringList{"a", "gone"} << QStringList{"a"} << QList<bool>{true}
                                      << QStringList{"forget gone"} << QStringList{"a"};
        QTest::newRow("left, declined") << QStringList{"a", "gone"} << QStringList{"a"} << QList<bool>{false}
                                        << QStringList{"forget gone"} << QStringList{"a", "gone"};
        // The answers differ so that a mixed-up pairing shows: gone1 is asked about first and
        // stays, gone2 second and goes. Package a is listed and never asked about.
        QTest::newRow("two left, second agreed")
            << QStringList{"gone1", "a", "gone2"} << QStringList{"a"} << QList<bool>{false, true}
            << QStringList{"forget gone1", "forget gone2"} << QStringList{"a", "gone1"};
        // An empty catalogue makes every installed package count as left, and still nothing is
        // removed without consent.
        QTest::newRow("empty catalogue, declined") << QStringList{"a", "b"} << QStringList{} << QList<bool>{false, false}
                                                   << QStringList{"forget a", "forget b"} << QStringList{"a", "b"};
        // b is in the catalogue but not installed, which raises no question.
        QTest::newRow("all listed") << QStringList{"a"} << QStringList{"a", "b"} << QList<bool>{} << QStringList{}
                                    << QStringList{"a"};
    }

    void packageTheCatalogueLeftIsForgottenOnlyWhenAgreed()
    {
        QFETCH(QStringList, installed);
        QFETCH(QStringList, listed);
        QFETCH(QList<bool>, answers);
        QFETCH(QStringList, asked);
        QFETCH(QStringList, kept);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("local.db");
        int vid = 0;
        for (const QString &name : installed) {
            ++vid;
            // Each package gets its own version id, counted from 1, and one file, so that the join
            // below gives one row per package.
            StoreFixture::seedPackage(path, name, "1.0", vid, QString(), {{1, name + "/file", "ab"}});
        }
        PackageList catalogue;
        for (const QString &name : listed)
            catalogue.push_back(std::make_shared<AbsPkgInfo>(static_cast<int>(catalogue.size()) + 1, name, QString()));
        ScriptedQuestions questions;
        for (bool yes : answers)
            questions.answer(yes);
        // Joining on the version id shows a package only together with its file row, so a kept
        // package that lost its files would be missed from the result.
        const QString keptFiles = "SELECT p.name, f.path FROM pkgs p JOIN files f ON f.vid = p.vid ORDER BY p.name";
        QList<QStringList> keptRows;
        // Taken before the call: the rows of the packages to be kept are the exact content
        // expected afterwards.
        for (const QStringList &row : StoreFixture::rows(path, keptFiles)) {
            if (kept.contains(row[0]))
                keptRows << row;
        }

        bool anyAsked = false;
        QStringList forgotten;
        {
            // The block closes the database before the rows are read again through the path.
            LocalDatabase database(path);
            QVERIFY(database.open());
            forgotten = DownloadPlanning::forgetRemovedPackages(database, catalogue, questions, &anyAsked);
        }
        QCOMPARE(questions.asked, asked);
        // No answer may be left over, which would mean that fewer questions were asked than the
        // table has answers for.
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(anyAsked, !asked.isEmpty());
        // The forgotten names come in the order of installation: gone1, a, gone2 without the kept
        // a and gone1 leaves gone2.
        QStringList expectedForgotten = installed;
        for (const QString &name : kept)
            expectedForgotten.removeAll(name);
        QCOMPARE(forgotten, expectedForgotten);
        QCOMPARE(StoreFixture::rows(path, keptFiles), keptRows);
    }

    // With nobody to ask, each question is one line, as a run with --yes prints it, and the answer
    // that keeps what is installed and fetches only what was asked for.
    void unattendedQuestionPrintsOneLineAndTakesItsDefault_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("answer");
        QTest::newRow("forget") << "forget" << "[Remote Packaged Removed] Package gone removed, do you want to delete? => Cancel" << false;
        QTest::newRow("download") << "download"
                                  << "[Nimbra Package Manager] Need to download/update packages -- Missing: | a(ra):1.0 |  | "
                                     "Need Update: | b(rb):2.0 | c():3 => OK"
                                  << true;
        QTest::newRow("download missing only") << "download missing"
                                               << "[Nimbra Package Manager] Need to download/update packages -- Missing: | a(ra):1.0 => OK"
                                               << true;
        QTest::newRow("download with dependencies") << "download with dependencies"
                                                    << "[Nimbra Package Manager] Need to download/update packages -- Missing: | "
                                                       "a(ra):1.0 |  | Needed by them: | d(rd):0.5 => OK"
                                                    << true;
        QTest::newRow("unmet") << "unmet"
                               << "[Package Manager " VENDREL_PROGRAM_VERSION "] Installing fonts 3.0.0 leaves dependencies unmet -- greetings 1.2.0 needs x |  | "
                                  "Install it anyway? => No"
                               << false;
        QTest::newRow("older") << "older" << "[Package Manager " VENDREL_PROGRAM_VERSION "] hello 2.0 is installed. Replace it with the older version 1.9.0? => No" << false;
        QTest::newRow("update") << "update"
                                << "[Nimbra Package Manager] New version found -- A new version 2.0 found, do you want to update? => OK"
                                << true;
        QTest::newRow("token") << "token" << "[Package Manager " VENDREL_PROGRAM_VERSION "] You do not have a valid token -- Do you want to import token? => No" << false;
        QTest::newRow("damaged") << "damaged"
                                 << "[Verify Local Files] Some files have been corrupted -- Do you want to download from server? => OK" << true;
        // Files that are not there were never damaged.
        QTest::newRow("missing files") << "missing files"
                                       << "[Verify Local Files] Some files are missing -- Do you want to download from server? => OK" << true;
        QTest::newRow("missing and damaged files")
            << "missing and damaged files"
            << "[Verify Local Files] Some files are missing or have been corrupted -- Do you want to download from server? => OK" << true;
    }

    void unattendedQuestionPrintsOneLineAndTakesItsDefault()
    {
        QFETCH(QString, question);
        QFETCH(QString, line);
        QFETCH(bool, answer);
        Console::Capture printed;
        UnattendedQuestions questions;
        const QList<Questions::Package> missing{{"a", "ra", "1.0"}};
        const QList<Questions::Package> outdated{{"b", "rb", "2.0"}, {"c", "", "3"}};
        bool given = !answer;
        if (question == "forget")
            given = questions.forgetRemovedPackage("gone");
        else if (question == "download")
            given = questions.downloadNeeded(missing, outdated, {});
        else if (question == "download missing")
            given = questions.downloadNeeded(missing, {}, {});
        else if (question == "download with dependencies")
            given = questions.downloadNeeded(missing, {}, {{"d", "rd", "0.5"}});
        else if (question == "unmet")
            given = questions.installDespiteUnmet("fonts", "3.0.0", "greetings 1.2.0 needs x");
        else if (question == "older")
            given = questions.replaceWithOlder("hello", "2.0", "1.9.0");
        else if (question == "update")
            given = questions.updateProgram("2.0");
        else if (question == "token")
            given = questions.importToken();
        else if (question == "damaged")
            given = questions.downloadDamagedAgain(0, 2);
        else if (question == "missing files")
            given = questions.downloadDamagedAgain(3, 0);
        else if (question == "missing and damaged files")
            given = questions.downloadDamagedAgain(1, 1);
        QCOMPARE(given, answer);
        QCOMPARE(printed.lines, QStringList{line});
    }

    // A check-only run that finds a damaged file asks the run's questions whether to fetch it again; declined, nothing is fetched and the run fails.
    void checkOnlyAsksAboutDamagedFilesThroughQuestions_data()
    {
        QTest::addColumn<bool>("agree");
        QTest::addColumn<int>("code");
        // The run's result is the process exit code: 4 when the damage stays, 0 once the file has
        // been fetched again.
        QTest::newRow("declined") << false << 4;
        QTest::newRow("agreed") << true << 0;
    }

    void checkOnlyAsksAboutDamagedFilesThroughQuestions()
    {
        QFETCH(bool, agree);
        QFETCH(int, code);
        AppFixture app;
        Repo repo(app.server, {{"p", "", {{"1.0", "", {own}, {}}}}});
        app.install("p", "1.0", repo.versionId("p", "1.0"), {own});
        app.base.writeFile(own.path, "damaged bytes");
        ScriptedQuestions questions;
        questions.answer(agree);
        UpdateCheck::Options options;
        options.checkPackages = QStringList{"p"};
        QCOMPARE(app.runCheck(options, questions), code);
        QStringList asked{"download again 0 missing 1 damaged"};
        // Declined, the end names the file and why.
        if (!agree)
            asked << "notice : The check could not put everything in place" << "  " + own.path + " (damaged)";
        QCOMPARE(questions.asked, asked);
        // Without presenters nothing is shown: no verification or download window, no box.
        QVERIFY(app.answerer.shown.isEmpty());
        QCOMPARE(repo.fileRequests(), agree ? QStringList{repo.filePath("p", "1.0", 0)} : QStringList{});
        QCOMPARE(app.base.readFile(own.path), agree ? own.content : QByteArray("damaged bytes"));
    }

    // The window asks through the same interface: declined, the installed newer version stays and
    // nothing is fetched, with no box shown.
    void olderVersionIsAskedThroughQuestions()
    {
        AppFixture app;
        Repo repo(app.server, {{"p", "", {{"1.0", "", {own}, {}}}}});
        app.install("p", "2.0", 1, {{own.path, "newer bytes"}});
        ScriptedQuestions questions;
        questions.answer(false);
        Session session(app.base.path(), questions);
        MainWindow window(session);
        QVERIFY(app.showCatalogue(window));
        QVERIFY(!window.downloadPackages({record(window, "p", "1.0")}));
        QCOMPARE(questions.asked, QStringList{"replace p 2.0 with 1.0"});
        QVERIFY(app.answerer.shown.isEmpty());
        QVERIFY(repo.fileRequests().isEmpty());
        QCOMPARE(app.base.readFile(own.path), QByteArray("newer bytes"));
        QCOMPARE(StoreFixture::rows(app.db(), "SELECT name, version, vid FROM pkgs"), (QList<QStringList>{{"p", "2.0", "1"}}));
    }

    void downloadButtonTakesCheckedVersions()
    {
        AppFixture app;
        Repo repo(app.server, {{"p", "", {{"2.0", "", {{"p2", "2"}}, {}}, {"1.0", "", {{"p1", "1"}}, {}}}},
                               {"q", "", {{"1.0", "", {{"q1", "q"}}, {}}}}});
        MainWindow window(app.session());
        QVERIFY(app.showCatalogue(window));
        // The flags are set on the records the window holds, in place of clicks in the tree.
        // vers[1] is 1.0, as versions keep the published order with 2.0 first.
        window.currentCatalogue()[0]->checked = true;
        window.currentCatalogue()[0]->vers[1]->checked = true;
        app.answerer.press(QMessageBox::Ok);
        // The slot returns nothing, so its effect is read from the requests, the store and the
        // local table.
        window.on_pushButtonDownload_clicked();
        // The checked 1.0 is taken and not the newest version, and q, which is unchecked, is not
        // requested.
        QCOMPARE(repo.fileRequests(), QStringList{repo.filePath("p", "1.0", 0)});
        QCOMPARE(StoreFixture::rows(app.db(), "SELECT name, version FROM pkgs"), (QList<QStringList>{{"p", "1.0"}}));
        QCOMPARE(window.localTableModel()->rowCount(), 1);
    }
};

// These tests open windows and dialogs, so they need the full application object that QTEST_MAIN
// creates.
QTEST_MAIN(TestPlanning)
#include "tst_planning.moc"
