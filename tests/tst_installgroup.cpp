#include "download/installgroup.h"
#include "download/stagingfolder.h"
#include "support/recordingplatform.h"
#include "support/scriptedquestions.h"
#include "support/tempbasedir.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

Q_DECLARE_METATYPE(Platform::Replacement)
Q_DECLARE_METATYPE(InstallGroup::Asking)

namespace {

// Stages `content` for `relative` the way the queue does, written and still open.
StagedFile staged(StagingFolder &staging, LocalFile &item, const QByteArray &content)
{
    StagingFolder::Staging made = staging.stage(item.path);
    StagedFile file;
    file.item = &item;
    file.destination = made.destination;
    if (!made.file)
        return file;
    file.tempFilePath = made.file->fileName();
    made.file->write(content);
    file.file = std::move(made.file);
    return file;
}

} // namespace

class TestInstallGroup : public QObject
{
    Q_OBJECT
private slots:
    // A file of the group that cannot be renamed keeps its old content, loses its temporary file
    // and is reported with its reason, while the rest of the group is put in place.
    void failedRenameLeavesTheOldFile_data()
    {
        QTest::addColumn<Platform::Replacement>("result");
        QTest::addColumn<InstallGroup::Asking>("asking");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("asked");
        const QString held = QStringLiteral("HELD");
        QTest::newRow("in use, ending the program declined")
            << Platform::Replacement::Busy << InstallGroup::Asking::Ask << "the file is in use"
            << QStringList{"end program " + held, "not replaced " + held};
        QTest::newRow("in use, nobody to ask") << Platform::Replacement::Busy << InstallGroup::Asking::Never
                                               << "the file is in use" << QStringList{};
        QTest::newRow("read-only") << Platform::Replacement::ReadOnly << InstallGroup::Asking::Ask
                                   << "the file is read-only" << QStringList{"not replaced " + held};
        QTest::newRow("disk full") << Platform::Replacement::NoSpace << InstallGroup::Asking::Ask
                                   << "no space left on the disk" << QStringList{"not replaced " + held};
    }
    void failedRenameLeavesTheOldFile()
    {
        QFETCH(Platform::Replacement, result);
        QFETCH(InstallGroup::Asking, asking);
        QFETCH(QString, reason);
        QFETCH(QStringList, asked);
        TempBaseDir base;
        base.writeFile("bin/held.exe", "old content");
        const QString heldPath = QFileInfo(base.filePath("bin/held.exe")).absoluteFilePath();
        asked.replaceInStrings("HELD", heldPath);

        RecordingPlatform platform;
        platform.onReplace = [&](const QString &from, const QString &to) {
            return to == heldPath ? result : Platform::native().replaceFile(from, to);
        };
        ScriptedQuestions questions;
        questions.answer(false);
        StagingFolder staging(base.path());
        LocalFile held, fresh;
        held.path = "bin/held.exe";
        fresh.path = "bin/fresh.txt";

        InstallGroup group(questions);
        QSignalSpy installed(&group, &InstallGroup::installed);
        QSignalSpy failed(&group, &InstallGroup::failed);
        group.add(staged(staging, held, "new content"), 11);
        group.add(staged(staging, fresh, "fresh content"), 13);
        group.installAll(asking);

        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].value<LocalFile *>(), &held);
        QCOMPARE(failed[0][1].toString(), reason);
        QCOMPARE(installed.size(), 1);
        QCOMPARE(installed[0][1].value<LocalFile *>(), &fresh);
        QCOMPARE(questions.asked, asked);
        QCOMPARE(base.readFile("bin/held.exe"), QByteArray("old content"));
        QCOMPARE(base.readFile("bin/fresh.txt"), QByteArray("fresh content"));
        QCOMPARE(QDir(base.filePath("bin")).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{"fresh.txt", "held.exe"}));
    }

    // What was taken but never put in place is not left in the destination's folder.
    void droppedGroupLeavesNoTemporaryFiles()
    {
        TempBaseDir base;
        ScriptedQuestions questions;
        StagingFolder staging(base.path());
        LocalFile item;
        item.path = "f.txt";
        {
            InstallGroup group(questions);
            group.add(staged(staging, item, "content"), 7);
            QCOMPARE(QDir(base.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        }
        QVERIFY(QDir(base.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QVERIFY(questions.asked.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestInstallGroup)
#include "tst_installgroup.moc"
