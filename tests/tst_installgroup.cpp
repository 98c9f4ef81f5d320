#include "download/installgroup.h"
#include "download/stagingfolder.h"
#include "support/recordingplatform.h"
#include "support/scriptedquestions.h"
#include "support/tempbasedir.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

// Needed so that these enums can travel through QTest columns and QFETCH, which store values as
// QVariant.
Q_DECLARE_METATYPE(Platform::Replacement)
Q_DECLARE_METATYPE(InstallGroup::Asking)

namespace {

// Stages `content` for `relative` the way the queue does, written and still open.
StagedFile staged(StagingFolder &staging, LocalFile &item, const QByteArray &content)
{
    // A failed staging comes back with a null file. The result then still names the item and its
    // destination, but has no temporary path and no open file.
    StagingFolder::Staging made = staging.stage(item.path);
    StagedFile file;
    file.item = &item;
    file.destination = made.destination;
    if (!made.file)
        return file;
    // The name is read before the move further down, because made.file is null afterwards.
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
            << QStringList{"end program " + held + " held by holder.exe (process 4242)", "not replaced " + held};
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
        StagingFolder staging(BaseDir(base.path()));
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

    // A batch ended early: the taken files go on to their place after the call returns, group
    // after group, without a question; a busy destination keeps its old content and is reported
    // failed; placed() comes once, after the last of them. placeNow() does the same before it returns.
    void landsInBackgroundWithoutQuestions_data()
    {
        QTest::addColumn<int>("groupFiles");
        QTest::addColumn<bool>("placeNow");
        QTest::newRow("one group, on the disk thread") << int(InstallGroup::maxFiles) << false;
        QTest::newRow("two groups, on the disk thread") << 2 << false;
        QTest::newRow("two groups, placed on this thread") << 2 << true;
    }
    void landsInBackgroundWithoutQuestions()
    {
        QFETCH(int, groupFiles);
        QFETCH(bool, placeNow);
        TempBaseDir base;
        base.writeFile("bin/held.exe", "old content");
        const QString heldPath = QFileInfo(base.filePath("bin/held.exe")).absoluteFilePath();
        RecordingPlatform platform;
        platform.onReplace = [&](const QString &from, const QString &to) {
            return to == heldPath ? Platform::Replacement::Busy : Platform::native().replaceFile(from, to);
        };
        ScriptedQuestions questions;
        StagingFolder staging(BaseDir(base.path()));
        LocalFile first, held, last;
        first.path = "bin/first.txt";
        held.path = "bin/held.exe";
        last.path = "bin/last.txt";

        InstallGroup group(questions);
        group.setLimits(groupFiles, InstallGroup::maxBytes);
        QSignalSpy installed(&group, &InstallGroup::installed);
        QSignalSpy failed(&group, &InstallGroup::failed);
        QSignalSpy placed(&group, &InstallGroup::placed);
        group.add(staged(staging, first, "first"), 5);
        group.add(staged(staging, held, "new content"), 11);
        group.add(staged(staging, last, "last"), 4);
        QVERIFY(group.placeInBackground());
        // Nothing is renamed on the caller's time.
        QVERIFY(!QFileInfo::exists(base.filePath("bin/first.txt")));
        QVERIFY(!QFileInfo::exists(base.filePath("bin/last.txt")));
        QVERIFY(installed.isEmpty());
        QVERIFY(placed.isEmpty());

        if (placeNow)
            group.placeNow();
        else
            QVERIFY(placed.wait(10000));
        QCOMPARE(placed.size(), 1);
        QCOMPARE(installed.size(), 2);
        QCOMPARE(installed[0][1].value<LocalFile *>(), &first);
        QCOMPARE(installed[1][1].value<LocalFile *>(), &last);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].value<LocalFile *>(), &held);
        QCOMPARE(failed[0][1].toString(), QStringLiteral("the file is in use"));
        QVERIFY(questions.asked.isEmpty());
        QCOMPARE(base.readFile("bin/first.txt"), QByteArray("first"));
        QCOMPARE(base.readFile("bin/held.exe"), QByteArray("old content"));
        QCOMPARE(base.readFile("bin/last.txt"), QByteArray("last"));
        QCOMPARE(QDir(base.filePath("bin")).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{"first.txt", "held.exe", "last.txt"}));

        // placed() is final: a late placeNow(), or a second placing with nothing taken, sends nothing more.
        group.placeNow();
        QVERIFY(!group.placeInBackground());
        QCoreApplication::processEvents();
        QCOMPARE(placed.size(), 1);
    }

    // What was taken but never put in place is not left in the destination's folder.
    void droppedGroupLeavesNoTemporaryFiles()
    {
        TempBaseDir base;
        ScriptedQuestions questions;
        StagingFolder staging(BaseDir(base.path()));
        LocalFile item;
        item.path = "f.txt";
        {
            // The inner block ends the group's life while the staging folder is still alive, so
            // the clean-up checked below comes from dropping the group and not from the staging
            // folder's destructor.
            InstallGroup group(questions);
            group.add(staged(staging, item, "content"), 7);
            // The one file is the temporary one, lying next to its future destination f.txt.
            QCOMPARE(QDir(base.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        }
        QVERIFY(QDir(base.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QVERIFY(questions.asked.isEmpty());
    }
};

// Provides a QCoreApplication without a GUI, whose event loop the background rows need. The moc
// include after it is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestInstallGroup)
#include "tst_installgroup.moc"
