#include "platform/paths.h"
#include "support/tempbasedir.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestPaths : public QObject
{
    Q_OBJECT
private slots:
    // Every server path is judged as Windows would judge it, whatever platform runs the test.
    void judgesServerPathsByWindowsRules_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("acceptable");

        QTest::newRow("plain file") << "tool.exe" << true;
        QTest::newRow("nested") << "bin/tool.exe" << true;
        QTest::newRow("backslash nested") << "bin\\sub\\tool.exe" << true;
        QTest::newRow("mixed separators") << "bin\\sub/tool.exe" << true;
        // Parent steps are fine as long as the path never climbs above its start: here the depth
        // goes 1, 0, 1, 1, 2.
        QTest::newRow("dot segments inside") << "bin/../lib/./x" << true;
        QTest::newRow("doubled separator") << "bin//tool.exe" << true;
        QTest::newRow("leading dot folder") << ".config/x" << true;
        QTest::newRow("dots inside a name") << "a.b.c/lib.so.1" << true;
        QTest::newRow("space inside a name") << "Program Files/x y.txt" << true;
        // A device name counts only when it is the whole name before the first dot, so "console"
        // is not taken for CON.
        QTest::newRow("device name inside a word") << "console/connect.txt" << true;
        // Only a single digit after COM or LPT makes a device.
        QTest::newRow("COM10 is no device") << "COM10" << true;
        QTest::newRow("LPT with letter") << "LPTX.txt" << true;
        QTest::newRow("non-latin name") << QString::fromUtf8("程序/说明.txt") << true;
        // These two halves form one valid surrogate pair, U+1F600. The rows with lone or swapped
        // halves further down are the refused counterpart.
        QTest::newRow("character beyond the first plane") << (QStringLiteral("icons/") + QChar(0xd83d) + QChar(0xde00) + QStringLiteral(".png")) << true;
        // The longest name allowed; the last row, one character longer, is refused.
        QTest::newRow("255 characters") << QString(255, QLatin1Char('a')) << true;
        QTest::newRow("percent and ampersand") << "100%/a&b.txt" << true;

        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        // This resolves to the base directory itself, as "." does, and so names no file in it.
        QTest::newRow("folder then parent") << "bin/.." << false;
        QTest::newRow("parent") << "../x" << false;
        QTest::newRow("parent after folder") << "bin/../../x" << false;
        QTest::newRow("parent with backslash") << "..\\x" << false;
        // The depth goes 1, 0, -1. Climbing out is refused at that point, even if the next name
        // happened to lead back into the base directory.
        QTest::newRow("parent in the middle, back inside") << "a/../../base/x" << false;
        QTest::newRow("absolute unix") << "/etc/passwd" << false;
        QTest::newRow("rooted backslash") << "\\Windows\\x" << false;
        QTest::newRow("drive absolute") << "C:\\Windows\\x" << false;
        QTest::newRow("drive absolute slash") << "C:/Windows/x" << false;
        // On Windows this is relative to the current directory of drive C, so it would ignore the
        // base directory although it has no leading separator.
        QTest::newRow("drive relative") << "C:x" << false;
        QTest::newRow("lower-case drive") << "d:x" << false;
        QTest::newRow("UNC") << "\\\\host\\share\\x" << false;
        QTest::newRow("UNC with slashes") << "//host/share/x" << false;
        QTest::newRow("device namespace") << "\\\\?\\C:\\x" << false;
        QTest::newRow("device namespace dot") << "\\\\.\\PhysicalDrive0" << false;
        // On NTFS a colon after a file name selects another stream of that file.
        QTest::newRow("alternate data stream") << "bin/tool.exe:hidden" << false;
        QTest::newRow("data stream type") << "tool.exe::$DATA" << false;
        // Half a pair is not valid UTF-16 and has no proper UTF-8 form, so the name could not be
        // passed on unchanged.
        QTest::newRow("lone high surrogate") << (QStringLiteral("a") + QChar(0xd800) + QStringLiteral(".txt")) << false;
        QTest::newRow("lone low surrogate at the end") << (QStringLiteral("bin/x") + QChar(0xdc00)) << false;
        QTest::newRow("surrogates in the wrong order") << (QStringLiteral("x") + QChar(0xde00) + QChar(0xd83d)) << false;
        QTest::newRow("CON") << "CON" << false;
        QTest::newRow("con lower case") << "con" << false;
        // Windows ignores the extension when it looks for a device, so this opens NUL and not a
        // file.
        QTest::newRow("NUL with extension") << "bin/nul.txt" << false;
        QTest::newRow("NUL with two extensions") << "NUL.tar.gz" << false;
        // The rule holds for each part of the path, not just the last one.
        QTest::newRow("PRN in folder position") << "prn/x" << false;
        QTest::newRow("AUX mixed case") << "Aux.log" << false;
        QTest::newRow("COM1") << "COM1" << false;
        QTest::newRow("com9 extension") << "com9.dat" << false;
        QTest::newRow("COM0") << "COM0" << false;
        QTest::newRow("LPT1") << "lpt1" << false;
        // Windows counts the superscript digits one to three as digits in device names.
        QTest::newRow("COM superscript one") << QString::fromUtf8("COM\u00b9") << false;
        QTest::newRow("LPT superscript three") << QString::fromUtf8("lpt\u00b3.txt") << false;
        QTest::newRow("CONIN$") << "conin$" << false;
        QTest::newRow("CONOUT$") << "CONOUT$.x" << false;
        // Spaces before the dot are ignored too, which leaves plain CON.
        QTest::newRow("device name then spaces") << "CON  .txt" << false;
        // Windows drops dots and spaces at the end of a name, so this would reach "tool", a
        // different name from the one that was judged.
        QTest::newRow("trailing dot") << "bin/tool." << false;
        QTest::newRow("trailing dot on folder") << "bin./tool" << false;
        QTest::newRow("trailing space") << "bin/tool " << false;
        QTest::newRow("trailing space on folder") << "bin /tool" << false;
        QTest::newRow("three dots") << "..." << false;
        QTest::newRow("trailing separator") << "bin/" << false;
        QTest::newRow("trailing backslash") << "bin\\" << false;
        QTest::newRow("newline") << "bin/a\nb" << false;
        QTest::newRow("tab") << "a\tb" << false;
        // An escape character in a name could drive the terminal it is printed on.
        QTest::newRow("escape") << "a\x1b[2Jb" << false;
        QTest::newRow("delete") << "a\x7f" << false;
        QTest::newRow("C1 control") << QString::fromUtf8("a\u0085b") << false;
        // Built from a QChar because a string literal would end at the nul and the row would test
        // an empty path instead.
        QTest::newRow("nul character") << QString(QChar(0)) + "x" << false;
        QTest::newRow("wildcard star") << "a*.txt" << false;
        QTest::newRow("wildcard question") << "a?.txt" << false;
        QTest::newRow("angle bracket") << "a<b" << false;
        QTest::newRow("pipe") << "a|b" << false;
        QTest::newRow("double quote") << "a\"b" << false;
        QTest::newRow("256 characters") << QString(256, QLatin1Char('a')) << false;
    }
    void judgesServerPathsByWindowsRules()
    {
        QFETCH(QString, path);
        QFETCH(bool, acceptable);
        QCOMPARE(isAcceptableServerPath(path), acceptable);
        // The joining helper never accepts what the rule refuses.
        const QString joined = joinInsideBaseDir("/nonexistent/vendrel-base", path);
        // The verdict must be the same in both directions: an acceptable path has to be joined as
        // well. The base directory does not exist here, so no link can influence the result.
        QCOMPARE(!joined.isEmpty(), acceptable);
        // The slash at the end of the prefix matters: without it a sibling such as vendrel-base2
        // would also match.
        if (acceptable)
            QVERIFY2(joined.startsWith("/nonexistent/vendrel-base/"), qPrintable(joined));
    }

    // The repository tool names the reason; the shape of a path is named before a bad name in it.
    void namesWhyAServerPathIsRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("fault");
        QTest::newRow("accepted") << "bin/tool.exe" << int(ServerPathFault::None);
        QTest::newRow("empty") << "" << int(ServerPathFault::Empty);
        QTest::newRow("rooted") << "\\host\\share\\a" << int(ServerPathFault::Absolute);
        QTest::newRow("drive") << "C:a.exe" << int(ServerPathFault::Absolute);
        QTest::newRow("climbs out") << "bin/../../a" << int(ServerPathFault::LeavesBaseDir);
        QTest::newRow("climbs out past a device name") << "CON/../../a" << int(ServerPathFault::LeavesBaseDir);
        QTest::newRow("the base directory itself") << "bin/.." << int(ServerPathFault::NamesBaseDir);
        QTest::newRow("device name") << "logs/LPT1.log" << int(ServerPathFault::RefusedName);
        QTest::newRow("stream colon") << "a.txt:hidden" << int(ServerPathFault::RefusedName);
        QTest::newRow("ends in a separator") << "bin/" << int(ServerPathFault::RefusedName);
    }
    void namesWhyAServerPathIsRefused()
    {
        QFETCH(QString, path);
        QFETCH(int, fault);
        QCOMPARE(int(serverPathFault(path)), fault);
        QCOMPARE(isAcceptableServerPath(path), fault == int(ServerPathFault::None));
    }

    void backslashesBecomeFolders()
    {
        QCOMPARE(joinInsideBaseDir("/tmp/base", "bin\\sub\\tool.exe"), QString("/tmp/base/bin/sub/tool.exe"));
        // The trailing slash of the base is not doubled, and the dot segments are resolved in the
        // result: a, then b and back, then c gives a/c.
        QCOMPARE(joinInsideBaseDir("/tmp/base/", "a/./b/../c"), QString("/tmp/base/a/c"));
    }

    // A link inside the base directory must not carry a read or a write outside of it.
    void refusesPathsThatLeaveThroughLinks_data()
    {
        QTest::addColumn<QString>("linkName");
        QTest::addColumn<QString>("target"); // "OUT" is the outside folder, "IN" the base directory
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("inside");
        QTest::newRow("folder link to outside, existing file") << "bin" << "OUT" << "bin/secret.txt" << false;
        // The file does not exist yet, so resolving it alone finds nothing; the link shows only in
        // its nearest existing parent. The next row puts several absent folders in between.
        QTest::newRow("folder link to outside, new file") << "bin" << "OUT" << "bin/new.txt" << false;
        QTest::newRow("folder link to outside, new folders") << "bin" << "OUT" << "bin/a/b/c.txt" << false;
        QTest::newRow("file link to outside") << "tool.exe" << "OUT/secret.txt" << "tool.exe" << false;
        // An existence check follows the link and reports nothing there, yet writing to tool.exe
        // would create missing.txt in the outside folder.
        QTest::newRow("dangling link") << "tool.exe" << "OUT/missing.txt" << "tool.exe" << false;
        QTest::newRow("link to the root") << "root" << "/" << "root/etc/passwd" << false;
        // Links as such are not refused, only those whose target lies outside.
        QTest::newRow("folder link inside") << "bin" << "IN/real" << "bin/tool.exe" << true;
        QTest::newRow("file link inside") << "tool.exe" << "IN/real/tool.exe" << "tool.exe" << true;
        QTest::newRow("no link, new folders") << "" << "" << "x/y/z.txt" << true;
    }
    void refusesPathsThatLeaveThroughLinks()
    {
        QFETCH(QString, linkName);
        QFETCH(QString, target);
        QFETCH(QString, relative);
        QFETCH(bool, inside);
#ifdef Q_OS_WIN
        // The row without a link needs no privilege and still runs on Windows.
        if (!linkName.isEmpty())
            QSKIP("symbolic links need a privilege on Windows (QFile::link makes a shell shortcut)");
#endif

        TempBaseDir base;
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        QFile secret(outside.filePath("secret.txt"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.close();
        base.writeFile("real/tool.exe", "x");
        if (!linkName.isEmpty()) {
            target.replace("OUT", outside.path()).replace("IN", base.path());
            // The first argument is what the link points to, the second is the link that gets
            // created.
            QVERIFY(QFile::link(target, base.filePath(linkName)));
        }

        const QString joined = joinInsideBaseDir(base.path(), relative);
        QCOMPARE(!joined.isEmpty(), inside);
        // The accepted path keeps the spelling with the link in it: with bin pointing to real, the
        // result ends in bin/tool.exe and not in real/tool.exe.
        if (inside)
            QCOMPARE(joined, QDir::cleanPath(base.path() + "/" + relative));
    }

    // A base directory reached through a link is still the base directory.
    void acceptsABaseDirectoryReachedThroughALink()
    {
        TempBaseDir real;
        QTemporaryDir holder;
        const QString linked = holder.filePath("base");
        QVERIFY(QFile::link(real.path(), linked));
        real.writeFile("bin/tool.exe", "x");
        // The check has to resolve the base directory as well as the file. If only the file were
        // resolved, it would lie under the real folder, not under the linked name, and be refused.
        // The result still uses the name the caller gave.
        QCOMPARE(joinInsideBaseDir(linked, "bin/tool.exe"), linked + "/bin/tool.exe");
        QCOMPARE(joinInsideBaseDir(linked, "new/file.txt"), linked + "/new/file.txt");
    }

    // The folder is named once; the way it was spelled makes no difference to any join.
    void joinsUnderTheBaseDirectoryHoweverItIsSpelled_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("expected"); // the folder every join lies under
        const QString temp = QDir::tempPath();
        QTest::newRow("parent step") << temp + "/x/../base" << temp + "/base";
        QTest::newRow("trailing separator") << temp + "/base/" << temp + "/base";
        QTest::newRow("doubled separators") << temp + "//base//" << temp + "/base";
        // A relative folder becomes absolute against the current directory, which must be the same
        // here and when the test builds its BaseDir.
        QTest::newRow("relative") << "sub/../base" << QDir::currentPath() + "/base";
    }
    void joinsUnderTheBaseDirectoryHoweverItIsSpelled()
    {
        QFETCH(QString, configured);
        QFETCH(QString, expected);
        const BaseDir base(configured);
        QCOMPARE(base.path(), expected);
        QCOMPARE(base.join("bin\\tool.exe"), expected + "/bin/tool.exe");
        QCOMPARE(base.joinBelow("a/./b/../c"), expected + "/a/c");
        // Taken literally this would come back to the same folder, since that is named base in
        // each row, but the path leaves it on the way and is refused.
        QCOMPARE(base.join("../base/x"), QString());
    }

    // With no folder named, a join must not fall back to the current directory or the root of the
    // file system; it gives an empty string.
    void anUnnamedBaseDirectoryRefusesEveryJoin()
    {
        const BaseDir none;
        QCOMPARE(none.join("tool.exe"), QString());
        QCOMPARE(none.joinBelow("tool.exe"), QString());
    }

    // The folder is looked at as it is at the time of the join, not as it was when it was named:
    // created since, or its link moved to another folder, and links inside it planted since.
    void judgesLinksInTheBaseDirectoryAsItIsNow_data()
    {
        QTest::addColumn<bool>("createdLater"); // missing when named
        QTest::addColumn<bool>("linkMoved");    // named through a link that then points to another folder
        QTest::addColumn<bool>("linkOut");      // holds, at the join, a folder link to outside
        QTest::newRow("unchanged, link planted since") << false << false << true;
        QTest::newRow("created since") << true << false << false;
        QTest::newRow("created since with a link out") << true << false << true;
        QTest::newRow("link moved") << false << true << false;
        QTest::newRow("link moved to a folder with a link out") << false << true << true;
    }
    void judgesLinksInTheBaseDirectoryAsItIsNow()
    {
        QFETCH(bool, createdLater);
        QFETCH(bool, linkMoved);
        QFETCH(bool, linkOut);
#ifdef Q_OS_WIN
        QSKIP("symbolic links need a privilege on Windows (QFile::link makes a shell shortcut)");
#endif
        // The first two are the folders the link points to before and after it moves, outside is
        // where a planted link leads, and holder contains the name under test.
        QTemporaryDir first, second, outside, holder;
        QVERIFY(first.isValid() && second.isValid() && outside.isValid() && holder.isValid());
        const QString named = holder.filePath("base");
        if (!createdLater)
            QVERIFY(QFile::link(first.path(), named));
        // This has to be built before the changes below, since the test is about what a BaseDir
        // notices after it was named.
        const BaseDir base(named);
        // Tracks the real folder behind the name, so that the link to outside is planted where the
        // join will look.
        QString now = first.path();
        if (createdLater) {
            QVERIFY(QDir().mkpath(named));
            now = named;
        } else if (linkMoved) {
            // Removes the link itself; the folder it points to stays.
            QVERIFY(QFile::remove(named));
            QVERIFY(QFile::link(second.path(), named));
            now = second.path();
        }
        if (linkOut)
            QVERIFY(QFile::link(outside.path(), now + "/bin"));

        // An accepted path is spelled with the name given at the start, even when the link behind
        // it now leads to the second folder. No tool.exe exists in any row, so paths to new files
        // must be accepted.
        QCOMPARE(base.join("bin/tool.exe"), linkOut ? QString() : named + "/bin/tool.exe");
        // The stored object and the free function, which is handed the name only now, must agree.
        QCOMPARE(base.join("bin/tool.exe"), joinInsideBaseDir(named, "bin/tool.exe"));
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so its generated moc
// code has to be included after it.
QTEST_MAIN(TestPaths)
#include "tst_paths.moc"
