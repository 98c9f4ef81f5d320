#include "local/localfileverify.h"

#include "support/httptestserver.h"
#include "support/tempbasedir.h"

#include <QtTest>

// Receives the worker's signals on the test's thread, as the dialog does, and writes them down in
// arrival order.
class Recorder : public QObject
{
    Q_OBJECT
public:
    explicit Recorder(LocalFileVerify *worker)
    {
        connect(worker, &LocalFileVerify::beginVerifyPackage, this,
                [this](int index, LocalPackage *p) { log << QStringLiteral("package %1 %2").arg(index).arg(p->name); });
        connect(worker, &LocalFileVerify::beginVerifyFile, this, [this](int i, LocalFile *f) { add("file", i, f); });
        connect(worker, &LocalFileVerify::fileNotExists, this, [this](int i, LocalFile *f) { add("not exists", i, f); });
        connect(worker, &LocalFileVerify::fileOpenFailed, this, [this](int i, LocalFile *f) { add("open failed", i, f); });
        connect(worker, &LocalFileVerify::fileChecksumMismatch, this, [this](int i, LocalFile *f) { add("mismatch", i, f); });
        connect(worker, &LocalFileVerify::fileVerified, this, [this](int i, LocalFile *f) { add("verified", i, f); });
        connect(worker, &LocalFileVerify::verifyDone, this, [this] { log << QStringLiteral("done"); });
    }
    QStringList log;
    QList<LocalFile *> files; // every pointer received with a file signal

private:
    void add(const char *what, int index, LocalFile *file)
    {
        log << QStringLiteral("%1 %2 %3").arg(QLatin1String(what)).arg(index).arg(file->path);
        files << file;
    }
};

static std::shared_ptr<LocalPackage> package(const QString &name, const QList<QPair<QString, QString>> &files)
{
    auto result = std::make_shared<LocalPackage>();
    result->name = name;
    int fid = 0;
    for (const auto &pathAndChecksum : files) {
        auto file = std::make_shared<LocalFile>();
        file->fid = ++fid;
        file->path = pathAndChecksum.first;
        file->checksum = pathAndChecksum.second;
        result->files.push_back(file);
    }
    return result;
}

class TestLocalFileVerify : public QObject
{
    Q_OBJECT

private:
    // Runs a worker to its end and returns what it reported.
    static QStringList run(const LocalPackageList &packages, const QString &baseDir, QList<LocalFile *> *files = nullptr)
    {
        LocalFileVerify worker(nullptr, packages, baseDir);
        Recorder recorder(&worker);
        worker.start();
        if (!worker.wait(60000))
            return {QStringLiteral("still running")};
        QCoreApplication::processEvents(); // deliver what was queued before the thread ended
        if (files)
            *files = recorder.files;
        return recorder.log;
    }

private slots:
    void emptyListReportsOnlyDone() { QCOMPARE(run({}, TempBaseDir().path()), QStringList({"done"})); }

    void reportsEveryFileInOrder()
    {
        TempBaseDir base;
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        const QByteArray content("installed content");
        QByteArray big(LocalFileVerify::blockSize * 2 + LocalFileVerify::blockSize / 2 + 3, Qt::Uninitialized);
        for (int i = 0; i < big.size(); ++i)
            big[i] = char(i * 7 + i / 4096);
        base.writeFile("bin/app.exe", content);
        base.writeFile("UPPER.txt", content);
        base.writeFile("empty.txt", QByteArray());
        base.writeFile("changed.txt", content + "!");
        base.writeFile("big.bin", big);
        base.writeFile("folder/inside.txt", content);
        base.writeFile("elsewhere.txt", content); // the absolute path below must not be looked up here
        const QString absolute = QDir(outside.path()).filePath("elsewhere.txt");
        QFile absoluteFile(absolute);
        QVERIFY(absoluteFile.open(QIODevice::WriteOnly));
        absoluteFile.write(content + "?");
        absoluteFile.close();

        const QString sum = HttpTestServer::sha256Hex(content);
        const LocalPackageList packages = {
            package("first", {{"bin/app.exe", sum},
                              {"UPPER.txt", sum.toUpper()},
                              {"empty.txt", HttpTestServer::sha256Hex(QByteArray())},
                              {"missing.txt", sum},
                              {"folder", sum},
                              {"changed.txt", sum},
                              {"big.bin", HttpTestServer::sha256Hex(big)}}),
            package("no files", {}),
            package("third", {{absolute, sum}, {"folder/inside.txt", sum}}),
        };

        QList<LocalFile *> received;
        QCOMPARE(run(packages, base.path(), &received),
                 QStringList({"package 0 first",
                              "file 0 bin/app.exe", "verified 0 bin/app.exe",
                              "file 1 UPPER.txt", "verified 1 UPPER.txt",
                              "file 2 empty.txt", "verified 2 empty.txt",
                              "file 3 missing.txt", "not exists 3 missing.txt",
                              "file 4 folder", "open failed 4 folder",
                              "file 5 changed.txt", "mismatch 5 changed.txt",
                              "file 6 big.bin", "verified 6 big.bin",
                              "package 1 no files",
                              "package 2 third",
                              "file 0 " + absolute, "mismatch 0 " + absolute,
                              "file 1 folder/inside.txt", "verified 1 folder/inside.txt",
                              "done"}));
        // Each file's begin and outcome carry the record itself, not a copy.
        QList<LocalFile *> expected;
        for (const auto &p : packages)
            for (const auto &f : p->files)
                expected << f.get() << f.get();
        QCOMPARE(received, expected);
    }

    void recordedChecksumIsReadAsHexDigits_data()
    {
        const QString sum = HttpTestServer::sha256Hex("x");
        QTest::addColumn<QString>("checksum");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("lower case") << sum << "verified";
        QTest::newRow("mixed case") << sum.left(32).toUpper() + sum.mid(32) << "verified";
        QTest::newRow("separators skipped") << " " + sum.left(2) + ":" + sum.mid(2, 30) + "-\n" + sum.mid(32) + " " << "verified";
        QTest::newRow("empty") << QString() << "mismatch";
        QTest::newRow("one byte short") << sum.left(62) << "mismatch";
        QTest::newRow("one byte more") << sum + "00" << "mismatch";
        QTest::newRow("one digit short") << sum.mid(1) << "mismatch";
        QTest::newRow("other digest") << HttpTestServer::sha256Hex("y") << "mismatch";
        QTest::newRow("only non-hex") << QString(64, QChar('z')) << "mismatch";
    }
    void recordedChecksumIsReadAsHexDigits()
    {
        QFETCH(QString, checksum);
        QFETCH(QString, outcome);
        TempBaseDir base;
        base.writeFile("f", "x");
        QCOMPARE(run({package("p", {{"f", checksum}})}, base.path()),
                 QStringList({"package 0 p", "file 0 f", outcome + " 0 f", "done"}));
    }

    void interruptionStopsWithoutFurtherSignals()
    {
        TempBaseDir base;
        const QByteArray content("data");
        QList<QPair<QString, QString>> files;
        for (int i = 0; i < 20; ++i) {
            base.writeFile(QStringLiteral("f%1").arg(i), content);
            files << qMakePair(QStringLiteral("f%1").arg(i), HttpTestServer::sha256Hex(content));
        }
        LocalFileVerify worker(nullptr, {package("p", files), package("q", files)}, base.path());
        Recorder recorder(&worker);
        // Asked to stop on the worker's own thread right after the second file began, so the
        // stopping point does not depend on timing.
        connect(&worker, &LocalFileVerify::beginVerifyFile, &worker,
                [&worker](int index) { if (index == 1) worker.requestInterruption(); }, Qt::DirectConnection);
        worker.start();
        QVERIFY(worker.wait(60000));
        QCoreApplication::processEvents();
        QCOMPARE(recorder.log, QStringList({"package 0 p", "file 0 f0", "verified 0 f0", "file 1 f1"}));
    }
};

QTEST_GUILESS_MAIN(TestLocalFileVerify)
#include "tst_localfileverify.moc"
