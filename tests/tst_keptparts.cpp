// The parts kept of files cut off: bounded in number, size and age, taken up only for the same
// file, and read or written only as regular files of their own, never through a link.
#include "download/keptparts.h"
#include "download/stagingfolder.h"
#include "platform/paths.h"
#include "support/samplecontent.h"
#include "support/tempbasedir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {

constexpr qint64 partBytes = 2 * 1024 * 1024;
const KeptParts::Validator validator{"\"tag\"", QByteArray()};

KeptParts::Identity identity(const QString &path, const QString &checksum = QStringLiteral("ab12"))
{
    return {path, checksum, QStringLiteral("http://127.0.0.1/pkg/api/get/1/2")};
}

ResumePoint pointAt(qint64 contentOffset)
{
    ResumePoint point;
    point.declared = 4 * 1024 * 1024;
    point.bodyOffset = 1000;
    point.contentOffset = contentOffset;
    point.window = QByteArray(32768, 'w');
    return point;
}

// Writes `bytes` of content for `relative` into a temporary file of its folder and keeps it.
bool keepPart(KeptParts &parts, const TempBaseDir &base, const QString &relative, qint64 bytes = partBytes,
              const KeptParts::Validator &tag = validator, const QString &checksum = QStringLiteral("ab12"))
{
    const QString destination = BaseDir(base.path()).join(relative);
    QDir().mkpath(QFileInfo(destination).absolutePath());
    const QString temp = StagingFolder::freeTemporaryName(QFileInfo(destination).absolutePath());
    QFile file(temp);
    if (!file.open(QIODevice::ReadWrite | QIODevice::NewOnly))
        return false;
    file.write(sampleContent(static_cast<int>(bytes) + 1000, 3));
    const bool kept = parts.keep(identity(relative, checksum), destination, file, temp, pointAt(bytes), tag, 5000000);
    if (!kept) {
        file.close();
        QFile::remove(temp);
    }
    return kept;
}

QString descriptionOf(const TempBaseDir &base, const QString &relative)
{
    const QDir folder(base.filePath(KeptParts::descriptionFolder()));
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly) && QJsonDocument::fromJson(file.readAll()).object().value("path").toString() == relative)
            return folder.filePath(name);
    }
    return QString();
}

// Sets when the part of `relative` was kept, `secondsAgo` before now.
void backdate(const TempBaseDir &base, const QString &relative, qint64 secondsAgo)
{
    QFile file(descriptionOf(base, relative));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    json.insert("kept", static_cast<double>(QDateTime::currentSecsSinceEpoch() - secondsAgo));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(json).toJson());
}

// The kept content files under the base directory, by folder-relative path.
QStringList keptContent(const TempBaseDir &base)
{
    QStringList found;
    QDir root(base.path());
    for (const QString &folder : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        for (const QString &name : QDir(root.filePath(folder)).entryList(QDir::Files | QDir::Hidden)) {
            if (KeptParts::isPartFileName(name))
                found << folder;
        }
    }
    found.sort();
    return found;
}

int descriptions(const TempBaseDir &base)
{
    return QDir(base.filePath(KeptParts::descriptionFolder())).entryList(QDir::Files | QDir::Hidden).size();
}

} // namespace

class KeptPartsTest : public QObject
{
    Q_OBJECT
private slots:
    void keepsOnlyWhatIsWorthGoingOnWith_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("lastModified");
        QTest::addColumn<bool>("kept");
        QTest::newRow("a part with a tag") << partBytes << QByteArray("\"tag\"") << QByteArray() << true;
        QTest::newRow("a part with a date") << partBytes << QByteArray() << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT") << true;
        QTest::newRow("too small to be worth it") << KeptParts::minBytes - 1 << QByteArray("\"tag\"") << QByteArray() << false;
        QTest::newRow("nothing names the body") << partBytes << QByteArray() << QByteArray() << false;
        QTest::newRow("a tag that would end a header") << partBytes << QByteArray("\"a\r\nSet-Cookie: x\"") << QByteArray() << false;
    }
    void keepsOnlyWhatIsWorthGoingOnWith()
    {
        QFETCH(qint64, bytes);
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, lastModified);
        QFETCH(bool, kept);
        TempBaseDir base;
        KeptParts parts{BaseDir(base.path())};
        QCOMPARE(keepPart(parts, base, QStringLiteral("a/file"), bytes, KeptParts::Validator{etag, lastModified}), kept);
        QCOMPARE(keptContent(base), kept ? QStringList{"a"} : QStringList());
        QCOMPARE(descriptions(base), kept ? 1 : 0);
    }

    // A part goes on only for the same file: same path, same checksum, same address.
    void takenOnlyForTheSameFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("checksum");
        QTest::addColumn<bool>("taken");
        QTest::newRow("the same file") << "a/file" << "ab12" << true;
        QTest::newRow("the same file, spelt otherwise") << "A\\\\FILE" << "ab12" << true;
        QTest::newRow("another checksum") << "a/file" << "cd34" << false;
    }
    void takenOnlyForTheSameFile()
    {
        QFETCH(QString, path);
        QFETCH(QString, checksum);
        QFETCH(bool, taken);
        TempBaseDir base;
        KeptParts parts{BaseDir(base.path())};
        QVERIFY(keepPart(parts, base, QStringLiteral("a/file")));
        const QString destination = BaseDir(base.path()).join(QStringLiteral("a/file"));
        const QString temp = StagingFolder::freeTemporaryName(base.filePath("a"));
        const KeptParts::Part part = parts.take(identity(path, checksum), destination, temp);
        QCOMPARE(bool(part.file), taken);
        // Taken or not, nothing is kept for that destination any more: the part is this run's now,
        // or of no use to anyone.
        QCOMPARE(keptContent(base), QStringList());
        QCOMPARE(descriptions(base), 0);
        if (taken) {
            QCOMPARE(part.file->size(), partBytes);
            QCOMPARE(part.file->pos(), partBytes);
            QCOMPARE(part.point.contentOffset, partBytes);
            QCOMPARE(part.validator.etag, validator.etag);
            QVERIFY(part.file->readAll().isEmpty());
            QVERIFY(QFileInfo::exists(temp));
        } else {
            QVERIFY(!QFileInfo::exists(temp));
        }
    }

    // The newest parts stay, up to the cap; older ones, stale ones and halves go.
    void sweepKeepsTheNewestWithinTheCaps()
    {
        TempBaseDir base;
        KeptParts parts{BaseDir(base.path())};
        const int count = KeptParts::maxParts + 2;
        for (int i = 0; i < count; ++i) {
            QVERIFY(keepPart(parts, base, QStringLiteral("p%1/file").arg(i)));
            backdate(base, QStringLiteral("p%1/file").arg(i), 100 * (count - i));
        }
        parts.sweep();
        QStringList newest;
        for (int i = count - KeptParts::maxParts; i < count; ++i)
            newest << QStringLiteral("p%1").arg(i);
        QCOMPARE(keptContent(base), newest);
        QCOMPARE(descriptions(base), KeptParts::maxParts);

        backdate(base, newest.first() + "/file", qint64(KeptParts::maxAgeDays) * 86400 + 60);
        QVERIFY(QFile::remove(descriptionOf(base, newest.at(1) + "/file")));
        base.writeFile(newest.at(2) + "/.vendrel-kept-" + QFileInfo(descriptionOf(base, newest.at(2) + "/file")).baseName() + ".part",
                       "shorter than described");
        parts.sweep();
        // The stale one, the one whose description went, the one changed on the disk: gone, or
        // left only as content without a description, which the staging folder clears.
        QCOMPARE(descriptions(base), 1);
        StagingFolder staging{BaseDir(base.path())};
        for (const QString &folder : newest)
            staging.stage(folder + "/other");
        QCOMPARE(keptContent(base), QStringList{newest.at(3)});
    }

#ifndef Q_OS_WIN
    // Nothing kept is read or written through a link, and a link is removed, never what it leads to.
    void neverFollowsALink_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("the kept content") << "content";
        QTest::newRow("the kept content as a second name of a file") << "hard link";
        QTest::newRow("the description") << "description";
    }
    void neverFollowsALink()
    {
        QFETCH(QString, where);
        TempBaseDir base;
        QTemporaryDir outside;
        const QString victim = outside.filePath("victim");
        {
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(partBytes, 'v'));
        }
        KeptParts parts{BaseDir(base.path())};
        QVERIFY(keepPart(parts, base, QStringLiteral("a/file")));
        const QString description = descriptionOf(base, "a/file");
        const QString content = base.filePath("a/.vendrel-kept-" + QFileInfo(description).baseName() + ".part");
        if (where == "content") {
            QVERIFY(QFile::remove(content));
            QVERIFY(QFile::link(victim, content));
        } else if (where == "hard link") {
            QVERIFY(QFile::remove(content));
            QCOMPARE(::link(QFile::encodeName(victim).constData(), QFile::encodeName(content).constData()), 0);
        } else {
            QVERIFY(QFile::rename(description, outside.filePath("description")));
            QVERIFY(QFile::link(outside.filePath("description"), description));
        }
        const QString temp = StagingFolder::freeTemporaryName(base.filePath("a"));
        const KeptParts::Part part = parts.take(identity("a/file"), BaseDir(base.path()).join("a/file"), temp);
        QVERIFY(!part.file);
        parts.sweep();
        QCOMPARE(QFileInfo(victim).size(), partBytes);
        QFile file(victim);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == QByteArray(partBytes, 'v'));
        QVERIFY(QFileInfo::exists(outside.filePath("description")) == (where == "description"));
        QCOMPARE(descriptions(base), 0);
    }

    void descriptionFolderThatIsALinkIsNotUsed()
    {
        TempBaseDir base;
        QTemporaryDir outside;
        QVERIFY(QFile::link(outside.path(), base.filePath(KeptParts::descriptionFolder())));
        KeptParts parts{BaseDir(base.path())};
        QVERIFY(!keepPart(parts, base, QStringLiteral("a/file")));
        QCOMPARE(QDir(outside.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(keptContent(base), QStringList());
    }
#endif
};

QTEST_GUILESS_MAIN(KeptPartsTest)
#include "tst_keptparts.moc"
