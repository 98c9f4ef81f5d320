#include "download/planning.h"
#include "local/localfileverify.h"

#include "support/httptestserver.h"
#include "support/systemfixtures.h"
#include "support/tempbasedir.h"

#include <QLocalServer>
#include <QtTest>


// Receives the worker's signals on the test's thread, as the dialog does, and writes them down in
// arrival order.
class Recorder : public QObject
{
    Q_OBJECT
public:
    // Has to be built before the worker starts, or the first signals would find no receiver. With
    // the Recorder as context these automatic connections become queued, since the worker emits
    // from another thread; log and files are therefore touched by the test's thread alone and need
    // no lock.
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
    // Reads file->path at delivery, not at emission, so the records must live until the events
    // have been processed.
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
    // Ids count from 1, while the index in the signals counts from 0: the first file has fid 1 and
    // is logged as "file 0".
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
        LocalFileVerify worker(nullptr, packages, BaseDir(baseDir));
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
    // Without packages nothing is begun, yet the end is still announced.
    void emptyListReportsOnlyDone() { QCOMPARE(run({}, TempBaseDir().path()), QStringList({"done"})); }

    void reportsEveryFileInOrder()
    {
        TempBaseDir base;
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        const QByteArray content("installed content");
        // Two full blocks and a partial third: the digest comes out right only if the hash is
        // carried across reads and the last read adds no more than the bytes it really got.
        QByteArray big(LocalFileVerify::blockSize * 2 + LocalFileVerify::blockSize / 2 + 3, Qt::Uninitialized);
        // The second term makes each stretch of 4096 bytes differ from the one before: byte 0 is
        // 0, byte 4096 is 28672 + 1, which as a char is 1. Without it the bytes would repeat every
        // 256 and a misplaced read could go unnoticed.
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
        absoluteFile.write(content); // would verify if it were read
        absoluteFile.close();

        const QString sum = HttpTestServer::sha256Hex(content);
        // "folder" exists on disk just as the parent of folder/inside.txt, which puts a directory
        // where the record expects a file.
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
        // File indexes start again at 0 in each package, and a package without files is still
        // announced. A failed file does not end the run: the missing, unreadable and changed ones
        // are each followed by the next file.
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
        // Begin and outcome each deliver the pointer, hence twice per file: 9 records give 18
        // entries. The comparison is by address, so an equal copy would fail it.
        for (const auto &p : packages)
            for (const auto &f : p->files)
                expected << f.get() << f.get();
        QCOMPARE(received, expected);
    }

    void recordedChecksumIsReadAsHexDigits_data()
    {
        // Digest of the single byte that the test below writes into its file. It has 64 hex
        // digits, and the rows vary that text.
        const QString sum = HttpTestServer::sha256Hex("x");
        QTest::addColumn<QString>("checksum");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("lower case") << sum << "verified";
        QTest::newRow("mixed case") << sum.left(32).toUpper() + sum.mid(32) << "verified";
        // The download accepts no separators either: one rule for both.
        QTest::newRow("separators are not digits") << " " + sum.left(2) + ":" + sum.mid(2, 30) + "-\n" + sum.mid(32) + " " << "mismatch";
        QTest::newRow("empty") << QString() << "mismatch";
        // 62 digits are 31 bytes, the next row's 66 are 33: a match on the common prefix must not
        // be enough, in either direction.
        QTest::newRow("one byte short") << sum.left(62) << "mismatch";
        QTest::newRow("one byte more") << sum + "00" << "mismatch";
        QTest::newRow("one digit short") << sum.mid(1) << "mismatch";
        QTest::newRow("other digest") << HttpTestServer::sha256Hex("y") << "mismatch";
        // Has the right length of 64, so a check of the length alone would not reject it.
        QTest::newRow("only non-hex") << QString(64, QChar('z')) << "mismatch";
    }
    // The file stays the same and the record varies. QByteArray::fromHex() skips characters that
    // are not hex digits, so a checksum decoded by it without a further check would let the row
    // with separators pass.
    void recordedChecksumIsReadAsHexDigits()
    {
        QFETCH(QString, checksum);
        QFETCH(QString, outcome);
        TempBaseDir base;
        base.writeFile("f", "x");
        QCOMPARE(run({package("p", {{"f", checksum}})}, base.path()),
                 QStringList({"package 0 p", "file 0 f", outcome + " 0 f", "done"}));
    }

    // Only regular files inside the base directory are ever opened; anything else that stands at a
    // recorded path counts as damaged without being read (and a pipe cannot make the worker wait).
    void readsOnlyRegularFilesInsideTheBaseDirectory_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("regular file") << "file" << "bin/app.exe" << "verified";
        QTest::newRow("backslash path") << "file" << "bin\\app.exe" << "verified";
        QTest::newRow("link to a file inside") << "link inside" << "linked.exe" << "verified";
        QTest::newRow("link to a folder inside") << "folder link inside" << "alias/app.exe" << "verified";
        QTest::newRow("absolute path to a matching file") << "outside" << "OUTSIDE/app.exe" << "mismatch";
        QTest::newRow("climbing out to a matching file") << "outside" << "../OUTSIDE_NAME/app.exe" << "mismatch";
        QTest::newRow("link to a matching file outside") << "link outside" << "linked.exe" << "mismatch";
        QTest::newRow("folder link to outside") << "folder link outside" << "alias/app.exe" << "mismatch";
        QTest::newRow("link to a device") << "link device" << "linked.exe" << "mismatch";
        QTest::newRow("named pipe") << "fifo" << "bin/app.exe" << "mismatch";
        QTest::newRow("socket") << "socket" << "s" << "mismatch";
        QTest::newRow("device node") << "device" << "bin/app.exe" << "mismatch";
        QTest::newRow("dangling link") << "dangling" << "linked.exe" << "not exists";
        QTest::newRow("reserved device name") << "file" << "bin/CON" << "mismatch";
        QTest::newRow("drive-qualified path") << "file" << "C:bin/app.exe" << "mismatch";
        QTest::newRow("folder in the file's place") << "file" << "bin" << "open failed";
    }
    void readsOnlyRegularFilesInsideTheBaseDirectory()
    {
        QFETCH(QString, setup);
        QFETCH(QString, path);
        QFETCH(QString, outcome);
#ifdef Q_OS_WIN
        if (setup.contains("link") || setup == "dangling" || setup == "fifo" || setup == "socket" || setup == "device")
            QSKIP("symbolic links need a privilege on Windows (QFile::link makes a shell shortcut), and a Windows "
                  "file system holds no pipe, socket or device node");
#endif
        const QByteArray content("installed content");
        TempBaseDir base;
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        const QString outsideFile = outside.filePath("app.exe");
        QFile file(outsideFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        base.writeFile("real/app.exe", content);
        QDir().mkpath(base.filePath("bin"));

        QLocalServer socketServer;
        if (setup == "file")
            base.writeFile("bin/app.exe", content);
        else if (setup == "link inside")
            QVERIFY(QFile::link(base.filePath("real/app.exe"), base.filePath("linked.exe")));
        else if (setup == "folder link inside")
            QVERIFY(QFile::link(base.filePath("real"), base.filePath("alias")));
        else if (setup == "link outside")
            QVERIFY(QFile::link(outsideFile, base.filePath("linked.exe")));
        else if (setup == "folder link outside")
            QVERIFY(QFile::link(outside.path(), base.filePath("alias")));
        else if (setup == "link device")
            QVERIFY(QFile::link("/dev/zero", base.filePath("linked.exe")));
        else if (setup == "dangling")
            QVERIFY(QFile::link(outside.filePath("missing"), base.filePath("linked.exe")));
        else if (setup == "fifo")
            QVERIFY2(SystemFixtures::makeFifo(base.filePath(path)), SystemFixtures::noFifo());
        else if (setup == "socket")
            QVERIFY(socketServer.listen(base.filePath(path)));
        else if (setup == "device" && !SystemFixtures::makeDevice(base.filePath(path)))
            QSKIP("creating a device node needs privileges");
        path.replace("OUTSIDE_NAME", QFileInfo(outside.path()).fileName()).replace("OUTSIDE", outside.path());
        if (path.startsWith("../")) // both folders are in the temporary folder: this leads to the file
            QCOMPARE(QFileInfo(base.path() + "/" + path).canonicalFilePath(), QFileInfo(outsideFile).canonicalFilePath());

        const QStringList log = run({package("p", {{path, HttpTestServer::sha256Hex(content)}})}, base.path());
        QCOMPARE(log, QStringList({"package 0 p", "file 0 " + path, outcome + " 0 " + path, "done"}));
        // The installer check of the self-update and the check after a repair read by the same rule.
        LocalFile record;
        record.path = path;
        record.checksum = HttpTestServer::sha256Hex(content);
        QCOMPARE(DownloadPlanning::onDiskWithChecksum(BaseDir(base.path()), record), outcome == "verified");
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
        LocalFileVerify worker(nullptr, {package("p", files), package("q", files)}, BaseDir(base.path()));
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

// The worker needs no widgets, but the queued signals need the QCoreApplication that this macro
// creates.
QTEST_GUILESS_MAIN(TestLocalFileVerify)
#include "tst_localfileverify.moc"
