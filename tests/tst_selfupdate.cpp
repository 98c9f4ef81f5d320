#include "gui/mainwindow.h"
#include "support/appfixture.h"
#include "support/recordingplatform.h"
#include "support/storefixture.h"

#include <QDir>
#include <QtTest>

using Repo = FakeRepository;

namespace {

// The file's bytes include the version, so reading setup/setup.exe back tells which installer is
// on disk. Overriding run changes what the version asks to start while its only file stays
// setup/setup.exe, which lets a test make the two disagree.
Repo::Package installer(const QString &ver, const QString &run = "setup/setup.exe")
{
    return {"installer", "the program", {{ver, run, {{"setup/setup.exe", "installer " + ver.toUtf8()}}, {}}}};
}

} // namespace

class TestSelfUpdate : public QObject
{
    Q_OBJECT
private slots:
    void currentVersionInteractiveSaysSoSelfCheckIsSilent()
    {
        {
            // The inner block destroys the first fixture and its repository before the second pair
            // is built, so the silent run leaves nothing behind for the interactive one.
            AppFixture app;
            Repo repo(app.server, {installer(VENDREL_PROGRAM_VERSION)});
            QCOMPARE(app.runProgram(QStringList{"-u"}), 0);
            QVERIFY(app.answerer.shown.isEmpty());
        }
        AppFixture app;
        Repo repo(app.server, {installer(VENDREL_PROGRAM_VERSION)});
        MainWindow window(app.session());
        QVERIFY(app.showCatalogue(window));
        // Queued beforehand because the box appears inside checkSelfUpdate, which returns only
        // after it is answered.
        app.answerer.press(QMessageBox::Ok);
        QCOMPARE(window.checkSelfUpdate(false), 0);
        QCOMPARE(app.answerer.shown.size(), 1);
        QCOMPARE(app.answerer.shown[0].text, QStringLiteral("Alreay newest version " VENDREL_PROGRAM_VERSION));
        QCOMPARE(app.answerer.shown[0].title, window.windowTitle());
        QVERIFY(app.answerer.shown[0].hasParent);
    }

    void newerVersionAcceptedIsDownloadedAndOpened()
    {
        AppFixture app;
        RecordingPlatform platform;
        Repo repo(app.server, {installer(VENDREL_NEXT_VERSION)});
        app.answerer.press(QMessageBox::Ok).press(QMessageBox::Ok); // question, "Finished Download"
        // Code 1 is expected only here, where the installer was fetched and also opened.
        QCOMPARE(app.runProgram(QStringList{"-u"}), 1);
        // value(0) gives a default-made entry when no box was shown, so the comparisons below fail
        // with a message instead of indexing an empty list. The const reference keeps that
        // temporary alive.
        const auto &question = app.answerer.shown.value(0);
        QCOMPARE(question.title, QStringLiteral("Nimbra Package Manager"));
        QCOMPARE(question.text, QStringLiteral("New version found"));
        QCOMPARE(question.informativeText, QStringLiteral("A new version " VENDREL_NEXT_VERSION " found, do you want to update?"));
        QCOMPARE(question.defaultButton, QMessageBox::Ok);
        QCOMPARE(app.base.readFile("setup/setup.exe"), QByteArray("installer " VENDREL_NEXT_VERSION));
        QCOMPARE(platform.calls, QStringList{"open " + app.base.filePath("setup/setup.exe")});
        // The installer is recorded like an ordinary package, at the version just downloaded.
        QCOMPARE(StoreFixture::rows(app.db(), "SELECT name, version FROM pkgs"), (QList<QStringList>{{"installer", VENDREL_NEXT_VERSION}}));
    }

    void selfCheckResults_data()
    {
        QTest::addColumn<QList<Repo::Package>>("catalogue");
        QTest::addColumn<QMessageBox::StandardButton>("answer"); // NoButton: no question expected
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("declined") << QList<Repo::Package>{installer(VENDREL_NEXT_VERSION)} << QMessageBox::Cancel << 2
                                  << QStringList{"New version found"};
        // Relies on VENDREL_PROGRAM_VERSION being no lower than 1.0.9; otherwise the check would
        // ask its question and the row would fail.
        QTest::newRow("older in catalogue") << QList<Repo::Package>{installer("1.0.9")} << QMessageBox::NoButton << 0
                                            << QStringList{};
        // The catalogue still holds a package, so loading it works and only the lookup of
        // "installer" fails. The Ok answers the resulting message, not an update question.
        QTest::newRow("missing from catalogue")
            << QList<Repo::Package>{{"other", "", {}}} << QMessageBox::Ok << 2
            << QStringList{"Cannot get information from server, current version " VENDREL_PROGRAM_VERSION};
        // Here the package is found but offers no version, which ends with 2 as well, yet without
        // a box.
        QTest::newRow("no versions") << QList<Repo::Package>{{"installer", "", {}}} << QMessageBox::NoButton << 2
                                     << QStringList{};
    }
    void selfCheckResults()
    {
        QFETCH(QList<Repo::Package>, catalogue);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(int, code);
        QFETCH(QStringList, texts);
        AppFixture app;
        RecordingPlatform platform;
        Repo repo(app.server, catalogue);
        // With NoButton nothing is queued, so a box that does appear is caught by the comparison
        // of texts below.
        if (answer != QMessageBox::NoButton)
            app.answerer.press(answer);
        QCOMPARE(app.runProgram(QStringList{"-u"}), code);
        QCOMPARE(app.answerer.texts(), texts);
        QVERIFY(!app.answerer.sawUnexpected());
        QVERIFY(platform.calls.isEmpty());
        // None of these rows accepts an update, so no file may even be requested.
        QVERIFY(repo.fileRequests().isEmpty());
    }

    // The installer arrived but the desktop could not open it: the run says so, naming the path,
    // before it ends with 2.
    void installerThatCannotBeOpenedIsReported()
    {
        AppFixture app;
        RecordingPlatform platform;
        platform.opens = false;
        Repo repo(app.server, {installer(VENDREL_NEXT_VERSION)});
        app.answerer.press(QMessageBox::Ok).press(QMessageBox::Ok).press(QMessageBox::Ok);
        QCOMPARE(app.runProgram(QStringList{"-u"}), 2);
        const QString path = app.base.filePath("setup/setup.exe");
        QCOMPARE(platform.calls, QStringList{"open " + path});
        QCOMPARE(app.answerer.shown.last().text, QStringLiteral("The installer %1 could not be opened").arg(QDir::toNativeSeparators(path)));
        QCOMPARE(app.answerer.shown.last().icon, QMessageBox::Warning);
        QVERIFY(!app.answerer.sawUnexpected());
    }

    // Once the running program is signed, an installer is opened only when its publisher signed it
    // too: a catalogue's checksum alone says what the server sent, not who made it.
    void signedProgramOpensOnlyItsPublishersInstaller_data()
    {
        QTest::addColumn<QString>("programSigner");
        QTest::addColumn<QString>("installerSigner");
        QTest::addColumn<int>("code");
        QTest::newRow("program not signed") << QString() << QString() << 1;
        QTest::newRow("same publisher") << "CN=Nimbra" << "CN=Nimbra" << 1;
        QTest::newRow("installer not signed") << "CN=Nimbra" << QString() << 2;
        QTest::newRow("another publisher") << "CN=Nimbra" << "CN=Someone Else" << 2;
    }
    void signedProgramOpensOnlyItsPublishersInstaller()
    {
        QFETCH(QString, programSigner);
        QFETCH(QString, installerSigner);
        QFETCH(int, code);
        AppFixture app;
        RecordingPlatform platform;
        const QString path = app.base.filePath("setup/setup.exe");
        if (!programSigner.isEmpty())
            platform.signers.insert(QCoreApplication::applicationFilePath(), programSigner);
        if (!installerSigner.isEmpty())
            platform.signers.insert(path, installerSigner);
        Repo repo(app.server, {installer(VENDREL_NEXT_VERSION)});
        app.answerer.press(QMessageBox::Ok).press(QMessageBox::Ok).press(QMessageBox::Ok);

        QCOMPARE(app.runProgram(QStringList{"-u"}), code);

        QCOMPARE(app.base.readFile("setup/setup.exe"), QByteArray("installer " VENDREL_NEXT_VERSION));
        QCOMPARE(platform.calls, code == 1 ? QStringList{"open " + path} : QStringList{});
        if (code == 2) {
            QCOMPARE(app.answerer.shown.last().text,
                     QStringLiteral("The installer %1 is not signed by %2, the publisher of this program; it was not opened")
                         .arg(QDir::toNativeSeparators(path), programSigner));
            QCOMPARE(app.answerer.shown.last().icon, QMessageBox::Warning);
        }
        QVERIFY(!app.answerer.sawUnexpected());
    }

    void olderInstallerLyingAtThePathIsNotOpened()
    {
        AppFixture app;
        RecordingPlatform platform;
        Repo repo(app.server, {installer(VENDREL_NEXT_VERSION)});
        // The store says the new installer is in place, so nothing is fetched; the disk holds an old one.
        app.install("installer", VENDREL_PROGRAM_VERSION, 1, {{"setup/setup.exe", "installer " VENDREL_NEXT_VERSION}});
        // Written after the install step, so the old bytes are what the run finds at the path
        // whatever the store says.
        app.base.writeFile("setup/setup.exe", "installer " VENDREL_PROGRAM_VERSION);
        app.answerer.press(QMessageBox::Ok);
        QCOMPARE(app.runProgram(QStringList{"-u"}), 2);
        QVERIFY(repo.fileRequests().isEmpty());
        QVERIFY(platform.calls.isEmpty());
        // The mismatching file is left as it was, neither replaced nor removed.
        QCOMPARE(app.base.readFile("setup/setup.exe"), QByteArray("installer " VENDREL_PROGRAM_VERSION));
    }

    // The same catalogue makes the "-u" run show a message in selfCheckResults; called from the
    // window, the check returns the same 2 without a box.
    void missingPackageIsSilentInteractively()
    {
        AppFixture app;
        Repo repo(app.server, {{"other", "", {}}});
        MainWindow window(app.session());
        QVERIFY(app.showCatalogue(window));
        QCOMPARE(window.checkSelfUpdate(false), 2);
        QVERIFY(app.answerer.shown.isEmpty());
    }

    void nothingIsOpenedWithoutAnAcceptedDownloadOrSafeRun_data()
    {
        QTest::addColumn<QString>("run");
        QTest::addColumn<bool>("cancelDownload");
        // Whether the store holds a package row after the run. A bad run value does not stop the
        // download, so those rows still expect one.
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<int>("code");
        QTest::newRow("empty run") << "" << false << true << 2;
        QTest::newRow("run outside base dir") << "../setup.exe" << false << true << 2;
        QTest::newRow("absolute run") << "/usr/bin/setup" << false << true << 2;
        // This path stays inside the base directory, but the version lists only setup/setup.exe,
        // so being inside is not enough for a file to be opened.
        QTest::newRow("run names no file of the version") << "setup/other.exe" << false << true << 2;
        // Not every file could be installed.
        QTest::newRow("download cancelled") << "setup/setup.exe" << true << false << 4;
    }
    void nothingIsOpenedWithoutAnAcceptedDownloadOrSafeRun()
    {
        QFETCH(QString, run);
        QFETCH(bool, cancelDownload);
        QFETCH(bool, recorded);
        QFETCH(int, code);
        AppFixture app;
        RecordingPlatform platform;
        Repo repo(app.server, {installer("2.0", run)});
        app.answerer.press(QMessageBox::Ok);
        if (cancelDownload) {
            // A reply that never comes keeps the download dialog open long enough to be cancelled.
            HttpTestServer::Reply silent;
            silent.hang = true;
            app.server.on(repo.filePath("installer", "2.0", 0), silent);
            app.answerer.handle("DownloadDialog", [](QWidget *dialog) {
                // The timer rejects the dialog from the event loop, after this handler has
                // returned. Passing the dialog as context drops the call if the dialog is
                // destroyed within the 50 ms.
                QTimer::singleShot(50, dialog, [dialog] { qobject_cast<QDialog *>(dialog)->reject(); });
            });
        } else {
            app.answerer.press(QMessageBox::Ok); // "Finished Download"
        }
        QCOMPARE(app.runProgram(QStringList{"-u"}), code);
        QVERIFY(platform.calls.isEmpty());
        QCOMPARE(StoreFixture::rows(app.db(), "SELECT name FROM pkgs").size(), recorded ? 1 : 0);
        // No answer may be left over, which proves that the question and, in the rows without
        // cancelling, the "Finished Download" box were really shown.
        QCOMPARE(app.answerer.pending(), 0);
    }
};

// The tests create windows and dialogs, so they need the full application object this macro sets
// up.
QTEST_MAIN(TestSelfUpdate)
#include "tst_selfupdate.moc"
