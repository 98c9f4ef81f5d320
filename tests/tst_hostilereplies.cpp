// The real program, unattended, against a server whose replies are built to exhaust it: replies
// that inflate far beyond what they may hold and replies that never end. Each is cut short, the run
// ends with the code that tells the truth, nothing false is left on the disk, and the program's
// memory stays near its usual footprint (its peak as the system tells it while it runs: VmHWM on
// Linux, the peak working set on Windows).
#include "server/protocol.h"
#include "support/busyprocesses.h"
#include "support/fakerepository.h"
#include "support/httptestserver.h"
#include "support/storefixture.h"
#include "support/tempbasedir.h"
#include "support/unattendedrun.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>

#include <algorithm>

namespace {

const QString token = QStringLiteral("hostiletoken");
const QString password = QString(64, QLatin1Char('b'));
const QString filePath = QStringLiteral("p/data.txt");
const QByteArray fileContent = "the file as published\n";

constexpr qint64 mebibyte = 1024 * 1024;
// The largest catalogue the program takes in; a catalogue reply may cost this much, and no more.
constexpr qint64 catalogueCap = 512 * mebibyte;

QByteArray lengthPrefixed(const QByteArray &zlibStream, quint32 declared)
{
    QByteArray body;
    for (int shift : {24, 16, 8, 0})
        body += char((declared >> shift) & 0xff);
    return body + zlibStream;
}

// The reply that carries `attack`; a redirect's own target is named in `redirectTarget`.
HttpTestServer::Reply hostileReply(const QString &attack, QString *redirectTarget)
{
    HttpTestServer::Reply reply;
    if (attack == "gzip bomb") {
        reply.body = HttpTestServer::zeroBomb(1024 * mebibyte);
        reply.contentEncoding = "gzip";
    } else if (attack == "deflate bomb") {
        reply.body = HttpTestServer::zeroBomb(1024 * mebibyte, true);
        reply.contentEncoding = "deflate";
    } else if (attack == "gzip then endless") {
        reply.body = HttpTestServer::zeroBomb(mebibyte);
        reply.contentEncoding = "gzip";
        reply.endless = true;
    } else if (attack == "unknown coding") {
        reply.body = FakeRepository::catalogueBody({});
        reply.contentEncoding = "br";
    } else if (attack == "endless") {
        reply.endless = true;
    } else if (attack == "body bomb") {
        reply.body = lengthPrefixed(HttpTestServer::zeroBomb(1024 * mebibyte, true), quint32(fileContent.size()));
    } else if (attack == "body then endless") {
        reply.body = HttpTestServer::compress(fileContent);
        reply.endless = true;
    } else if (attack == "404 endless") {
        reply.status = 404;
        reply.endless = true;
    } else if (attack == "302 endless") {
        reply.status = 302;
        reply.endless = true;
        *redirectTarget = "/moved/data";
    }
    return reply;
}


} // namespace

class TestHostileReplies : public QObject
{
    Q_OBJECT

    qint64 footprintKiB = 0;

    struct Outcome {
        UnattendedResult result;
        QStringList requests;
        QByteArray onDisk;
        bool exists = false;
    };

    // Package p, one file, served by a fake repository in which `endpoint` is replaced by `hostile`.
    Outcome run(const QString &endpoint, const HttpTestServer::Reply &hostile, const QString &redirectTarget = QString())
    {
        HttpTestServer server;
        FakeRepository repository(server, {{"p", "", {{"1.0", "", {{filePath, fileContent}}, {}}}}});
        const QString file = repository.filePath("p", "1.0", 0);
        HttpTestServer::Reply reply = hostile;
        if (!redirectTarget.isEmpty()) {
            // The file itself moves to where the redirect leads.
            HttpTestServer::Reply moved;
            moved.body = HttpTestServer::compress(fileContent);
            server.on(redirectTarget, moved);
            reply.location = server.baseUrl() + redirectTarget;
        }
        if (endpoint == "catalogue")
            server.on(Protocol::cataloguePath, reply);
        else if (endpoint == "verify")
            server.on(Protocol::tokenVerifyPath, reply);
        else if (endpoint == "file")
            server.on(file, reply);
        TempBaseDir base;
        base.writeConfig({{"server/url", server.baseUrl()}, {"token/text", token}, {"token/password", password},
                          {"server/timeout", "20"}});
        Outcome outcome;
        outcome.result = runUnattended(base.path(), {"p"});
        outcome.requests = server.requestedPaths();
        outcome.exists = QFile::exists(base.filePath(filePath));
        outcome.onDisk = base.readFile(filePath);
        for (const HttpTestServer::Request &request : server.requests()) {
            // Compressed replies are asked for where the program inflates them itself, and never
            // for the files, whose bodies compress themselves.
            const bool file = request.path != Protocol::cataloguePath && request.path != Protocol::tokenVerifyPath;
            const QByteArray expected = file ? "identity" : "gzip, deflate";
            if (request.acceptEncoding != expected)
                outcome.requests << QStringLiteral("%1 asked for %2").arg(request.path, QString::fromLatin1(request.acceptEncoding));
        }
        return outcome;
    }

private slots:
    void initTestCase()
    {
        const Outcome normal = run(QString(), HttpTestServer::Reply());
        QVERIFY2(normal.result.code == 0, qPrintable(normal.result.errors));
        QCOMPARE(normal.onDisk, fileContent);
        footprintKiB = normal.result.peakKiB;
        qInfo("usual footprint of an unattended run: %lld KiB", footprintKiB);
        if (footprintKiB == 0)
            QSKIP("the system tells nothing about the memory of a process here");
    }

    void cutsHostileReplyShort_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("attack");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("installed");
        // What the run may hold above its usual footprint, in MiB.
        QTest::addColumn<qint64>("extraMiB");

        const qint64 small = 64;
        const qint64 catalogue = catalogueCap / mebibyte + 64;
        QTest::newRow("catalogue gzip inflating to 1 GiB") << "catalogue" << "gzip bomb" << 3 << false << catalogue;
        QTest::newRow("catalogue deflate inflating to 1 GiB") << "catalogue" << "deflate bomb" << 3 << false << catalogue;
        QTest::newRow("catalogue gzip stream, then bytes without end") << "catalogue" << "gzip then endless" << 3 << false << small;
        QTest::newRow("catalogue in a coding never asked for") << "catalogue" << "unknown coding" << 3 << false << small;
        QTest::newRow("catalogue without end") << "catalogue" << "endless" << 3 << false << catalogue;
        QTest::newRow("verification gzip inflating to 1 GiB") << "verify" << "gzip bomb" << 4 << false << small;
        QTest::newRow("verification without end") << "verify" << "endless" << 4 << false << small;
        QTest::newRow("file gzip-coded, inflating to 1 GiB") << "file" << "gzip bomb" << 4 << false << small;
        QTest::newRow("file body inflating past its length") << "file" << "body bomb" << 4 << false << small;
        QTest::newRow("file body whole, then bytes without end") << "file" << "body then endless" << 4 << false << small;
        QTest::newRow("file body not a zlib stream, without end") << "file" << "endless" << 4 << false << small;
        QTest::newRow("file error status without end") << "file" << "404 endless" << 4 << false << small;
        QTest::newRow("file redirect whose body never ends") << "file" << "302 endless" << 0 << true << small;
    }
    void cutsHostileReplyShort()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, attack);
        QFETCH(int, code);
        QFETCH(bool, installed);
        QFETCH(qint64, extraMiB);

        QString redirectTarget;
        const HttpTestServer::Reply reply = hostileReply(attack, &redirectTarget);
        QVERIFY(!reply.body.isEmpty() || reply.endless);

        const Outcome outcome = run(endpoint, reply, redirectTarget);
        const QString output = QStringLiteral("exit %1, peak %2 KiB\n%3\n%4")
                                   .arg(outcome.result.code)
                                   .arg(outcome.result.peakKiB)
                                   .arg(outcome.requests.join(' '), outcome.result.errors);
        QVERIFY2(outcome.result.code == code, qPrintable(output));
        QVERIFY2(!outcome.requests.join(' ').contains(" asked for "), qPrintable(output));
        // A failed fetch shows no window unattended, so Qt has nothing to complain about.
        QVERIFY2(!outcome.result.errors.contains("propagateSizeHints"), qPrintable(output));
        QCOMPARE(outcome.exists, installed);
        if (installed)
            QCOMPARE(outcome.onDisk, fileContent);
        QVERIFY2(outcome.result.peakKiB > 0, qPrintable(output));
        QVERIFY2(outcome.result.peakKiB < footprintKiB + extraMiB * 1024, qPrintable(output));
        qInfo("peak %lld KiB", outcome.result.peakKiB);
    }

    // The replies without end once more, many runs in a row beside processes that keep every core
    // busy: a busy machine is where a body that arrives faster than it is read had its chance. Every
    // run ends with the truth and stays near the usual footprint.
    void staysBoundedOnABusyMachine_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("attack");
        QTest::addColumn<QString>("notInstalled");

        QTest::newRow("file body whole, then bytes without end")
            << "file" << "body then endless" << "not installed: p/data.txt: the content is longer than it declared";
        QTest::newRow("file error status without end")
            << "file" << "404 endless" << "not installed: p/data.txt: the server answered HTTP 404";
        QTest::newRow("verification without end") << "verify" << "endless" << "not installed: p/data.txt: failed to verify token";
    }
    void staysBoundedOnABusyMachine()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, attack);
        QFETCH(QString, notInstalled);

        const BusyProcesses busy(std::max(2, QThread::idealThreadCount()));
        QVERIFY(busy.size() > 0);
        QString redirectTarget;
        const HttpTestServer::Reply reply = hostileReply(attack, &redirectTarget);
        qint64 worst = 0;
        for (int run = 0; run < 8; ++run) {
            const Outcome outcome = this->run(endpoint, reply);
            const QString output = QStringLiteral("run %1: exit %2, peak %3 KiB\n%4")
                                       .arg(run)
                                       .arg(outcome.result.code)
                                       .arg(outcome.result.peakKiB)
                                       .arg(outcome.result.errors);
            QVERIFY2(outcome.result.code == 4, qPrintable(output));
            QVERIFY2(outcome.result.errors.contains(notInstalled), qPrintable(output));
            // The download and the verification's repair each name the file, for the same reason.
            QVERIFY2(outcome.result.errors.count(QStringLiteral("not installed: ")) == outcome.result.errors.count(notInstalled),
                     qPrintable(output));
            QVERIFY2(!outcome.exists, qPrintable(output));
            QVERIFY2(outcome.result.peakKiB > 0, qPrintable(output));
            QVERIFY2(outcome.result.peakKiB < footprintKiB + 64 * 1024, qPrintable(output));
            worst = std::max(worst, outcome.result.peakKiB);
        }
        qInfo("worst peak of 8 runs beside %d busy processes: %lld KiB", busy.size(), worst);
    }

    // A server that stops listing an installed package, here by answering an empty catalogue, does
    // not make an unattended run forget it: the question is printed, the record kept, and the
    // package is verified as it is on the disk: intact, the run ends 0.
    void keepsRecordsOfPackagesTheServerNoLongerLists()
    {
        HttpTestServer server;
        FakeRepository repository(server, {});
        TempBaseDir base;
        base.writeConfig({{"server/url", server.baseUrl()}, {"token/text", token}, {"token/password", password},
                          {"server/timeout", "20"}});
        base.writeFile(filePath, fileContent);
        StoreFixture::seedPackage(base.filePath("local.db"), "p", "1.0", 100, QString(),
                                  {{1, filePath, HttpTestServer::sha256Hex(fileContent)}});
        const UnattendedResult result = runUnattended(base.path(), {"p"});
        QVERIFY2(result.code == 0, qPrintable(QString::number(result.code) + "\n" + result.errors));
        QVERIFY2(result.errors.contains("Package p removed, do you want to delete?"), qPrintable(result.errors));
        QCOMPARE(StoreFixture::rows(base.filePath("local.db"), "SELECT name, version FROM pkgs"),
                 (QList<QStringList>{{"p", "1.0"}}));
        QCOMPARE(StoreFixture::rows(base.filePath("local.db"), "SELECT path FROM files"), (QList<QStringList>{{filePath}}));
        QCOMPARE(base.readFile(filePath), fileContent);
    }

    // Another copy of the program (here the test) holds the store's write lock for longer than the
    // run waits for it: the files are in place, the record fails, and the run says why.
    void saysWhyWhenAnotherCopyHoldsTheStore()
    {
        HttpTestServer server;
        FakeRepository repository(server, {{"p", "", {{"1.0", "", {{filePath, fileContent}}, {}}}}});
        TempBaseDir base;
        base.writeConfig({{"server/url", server.baseUrl()}, {"token/text", token}, {"token/password", password},
                          {"server/timeout", "20"}});
        StoreFixture::seedPackage(base.filePath("local.db"), "other", "1.0", 1);
        UnattendedResult result;
        {
            QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "other copy");
            other.setDatabaseName(base.filePath("local.db"));
            QVERIFY(other.open());
            QSqlQuery hold(other);
            QVERIFY2(hold.exec("BEGIN IMMEDIATE"), qPrintable(hold.lastError().text()));
            result = runUnattended(base.path(), {"p"});
            hold.exec("ROLLBACK");
        }
        QSqlDatabase::removeDatabase("other copy");
        QVERIFY2(result.code == 4, qPrintable(QString::number(result.code) + "\n" + result.errors));
        QVERIFY2(result.errors.contains("[Failed to record packages] The local database "
                                        + QDir::toNativeSeparators(base.filePath("local.db"))
                                        + " did not record the download: database is locked"),
                 qPrintable(result.errors));
        QCOMPARE(base.readFile(filePath), fileContent);
        QCOMPARE(StoreFixture::rows(base.filePath("local.db"), "SELECT name FROM pkgs"), (QList<QStringList>{{"other"}}));
    }
};

QTEST_GUILESS_MAIN(TestHostileReplies)
#include "tst_hostilereplies.moc"
