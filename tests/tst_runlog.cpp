// The run's log as the window writes it: its downloads' files and requests, and the questions its
// message boxes put, with the answers they got.
#include "app/runlog.h"
#include "download/planning.h"
#include "gui/mainwindow.h"
#include "gui/questionboxes.h"
#include "support/appfixture.h"

#include <QMessageBox>
#include <QRegularExpression>
#include <QtTest>

using Repo = FakeRepository;

class TestRunLog : public QObject
{
    Q_OBJECT
private slots:
    void windowDownloadsAndBoxAnswersAreLogged()
    {
        AppFixture app;
        const Repo::File own{"bin/own.exe", "own bytes"};
        Repo repo(app.server, {{"p", "", {{"1.0", "", {own}, {}}}}});
        app.install("gone", "1.0", 999, {});
        RunLog log;
        QVERIFY(log.open(app.base.filePath("run.log")));
        LoggedQuestions<MessageBoxQuestions> boxes(log);
        Session session(app.base.path(), boxes);
        session.watchInstalls([&log](InstallJob &job) { log.watch(job); });
        session.followRequests([&log](const RequestLog::Entry &entry) { log.request(entry); });
        MainWindow window(session);
        app.answerer.press(QMessageBox::Cancel); // keep "gone", which the catalogue no longer lists
        QVERIFY(app.showCatalogue(window));
        std::shared_ptr<LocalPackage> record;
        for (const auto &package : window.currentCatalogue()) {
            if (package->name == "p")
                record = DownloadPlanning::makeLocalPackage(package, package->vers.front());
        }
        QVERIFY(record);
        app.answerer.press(QMessageBox::Ok); // "Finished Download"
        QVERIFY(window.downloadPackages({record}));

        const QString text = QString::fromUtf8(app.base.readFile("run.log"));
        const QString url = QRegularExpression::escape(app.server.baseUrl());
        for (const QString &pattern :
             {QStringLiteral(" question \\[.*\\] Package gone removed, do you want to delete\\? => Cancel\\n"),
              QStringLiteral(" request GET %1%2 200 ").arg(url, repo.filePath("p", "1.0", 0)),
              QStringLiteral(" placed bin/own\\.exe\\n")})
            QVERIFY2(text.contains(QRegularExpression(pattern)), qPrintable(pattern + " missing in\n" + text));
        QVERIFY2(!text.contains("token=") && !text.contains("password="), qPrintable(text));
    }
};

QTEST_MAIN(TestRunLog)
#include "tst_runlog.moc"
