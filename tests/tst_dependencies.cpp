/*
 * Checks how Dependencies plans an update and finds conflicts, with catalogues and installed
 * packages written as short text lines. The helpers turn the lines into records, closure extends
 * the chosen versions with what they need, and conflicts judges the resulting plan against the
 * installed packages. Plans and conflicts are turned back into text, so order and wording are
 * compared too.
 */
#include "download/dependencies.h"

#include <QtTest>

namespace {

// A catalogue written compactly: "name ver[,ver...]" per package, versions newest first, each
// version optionally followed by its dependencies in brackets: "hello 2.0[greetings >1.0] 1.9.0".
PackageList catalogueOf(const QStringList &lines)
{
    PackageList catalogue;
    // One counter serves packages and versions, so no id occurs twice in a catalogue: "hello 2.0
    // 1.9.0" as the first line gives package 100 and versions 101 and 102.
    int id = 100;
    for (const QString &line : lines) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        auto package = std::make_shared<AbsPkgInfo>(id++, words[0], QString());
        for (const QString &word : words.mid(1)) {
            const int bracket = word.indexOf(QLatin1Char('['));
            const QString ver = bracket < 0 ? word : word.left(bracket);
            auto version = std::make_shared<VerPkgInfo>(id++, ver, QString(), QString());
            if (bracket >= 0) {
                // Cuts off the brackets, splits several dependencies at ";" and then the name from
                // the constraint at ":". So "2.0[greetings:>1.0]" gives greetings and >1.0. No
                // space may stand inside the brackets, since the line has already been split at
                // spaces.
                for (const QString &dep : word.mid(bracket + 1).chopped(1).split(QLatin1Char(';'))) {
                    const QStringList parts = dep.split(QLatin1Char(':'));
                    // value(1) gives an empty constraint when the colon is missing, where parts[1]
                    // would be out of range.
                    version->deps.push_back(std::make_shared<PkgDepInfo>(parts[0], parts.value(1)));
                }
            }
            package->vers.push_back(version);
        }
        catalogue.push_back(package);
    }
    return catalogue;
}

// Returns null when the catalogue lacks the name or version, and then leaves *package as it was.
std::shared_ptr<VerPkgInfo> versionOf(const PackageList &catalogue, const QString &name, const QString &ver,
                                      std::shared_ptr<AbsPkgInfo> *package = nullptr)
{
    for (const auto &p : catalogue) {
        for (const auto &v : p->vers) {
            if (p->name == name && v->ver == ver) {
                if (package)
                    *package = p;
                return v;
            }
        }
    }
    return {};
}

// Installed packages as "name ver", each recorded with the catalogue's id of that version.
LocalPackageList installedOf(const PackageList &catalogue, const QStringList &lines)
{
    LocalPackageList installed;
    for (const QString &line : lines) {
        const QStringList words = line.split(QLatin1Char(' '));
        auto local = std::make_shared<LocalPackage>();
        local->name = words[0];
        local->version = words[1];
        // An installed version that the catalogue does not list is still added, with vid left at
        // its default.
        if (const auto version = versionOf(catalogue, words[0], words[1]))
            local->vid = version->id;
        installed.push_back(local);
    }
    return installed;
}

// Each line must name a version the catalogue holds, because namesOf dereferences both pointers of
// a choice.
QList<Dependencies::Choice> choicesOf(const PackageList &catalogue, const QStringList &lines)
{
    QList<Dependencies::Choice> choices;
    for (const QString &line : lines) {
        const QStringList words = line.split(QLatin1Char(' '));
        Dependencies::Choice choice;
        choice.version = versionOf(catalogue, words[0], words[1], &choice.package);
        choices.append(choice);
    }
    return choices;
}

QStringList namesOf(const QList<Dependencies::Choice> &choices)
{
    QStringList names;
    for (const auto &choice : choices)
        names << choice.package->name + QLatin1Char(' ') + choice.version->ver;
    return names;
}

QStringList linesOf(const QList<Dependencies::Conflict> &conflicts)
{
    QStringList lines;
    for (const auto &c : conflicts)
        lines << QStringLiteral("%1 %2 needs %3 found %4").arg(c.needer, c.neederVersion, c.wanted, c.found);
    return lines;
}

} // namespace

class TestDependencies : public QObject
{
    Q_OBJECT
private slots:
    void updatesInstallWhatTheVersionNeeds_data()
    {
        QTest::addColumn<QStringList>("catalogue");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QStringList>("plan");
        QTest::addColumn<QStringList>("conflicts");

        QTest::newRow("missing dependency is added at its newest fitting version")
            << QStringList{"hello 2.0[greetings:>1.0] 1.9.0", "greetings 1.5 1.0"} << QStringList{"hello 1.9.0"}
            << QStringList{"hello 2.0"} << QStringList{"hello 2.0", "greetings 1.5"} << QStringList{};
        QTest::newRow("installed too old is updated")
            << QStringList{"hello 2.0[greetings:>1.0] 1.9.0", "greetings 1.5 1.0"}
            << QStringList{"hello 1.9.0", "greetings 1.0"} << QStringList{"hello 2.0"}
            << QStringList{"hello 2.0", "greetings 1.5"} << QStringList{};
        // Version 1.2 satisfies >1.0, so it stays although 1.5 is offered: an installed dependency
        // is updated only when it does not fit.
        QTest::newRow("installed fitting version adds nothing")
            << QStringList{"hello 2.0[greetings:>1.0] 1.9.0", "greetings 1.5 1.2"}
            << QStringList{"hello 1.9.0", "greetings 1.2"} << QStringList{"hello 2.0"} << QStringList{"hello 2.0"}
            << QStringList{};
        // b needs c and c needs b again, so closure must notice packages already in the plan or it
        // would not end. The constraint after "c:" is empty, and 2.0 satisfies it.
        QTest::newRow("transitive and cyclic")
            << QStringList{"a 1.0[b:>0.5]", "b 1.0[c:]", "c 2.0[b:]"} << QStringList{} << QStringList{"a 1.0"}
            << QStringList{"a 1.0", "b 1.0", "c 2.0"} << QStringList{};
        // Nothing offered is above 3.0, so the plan stays with hello and the conflict has an empty
        // found field, hence the trailing space. The constraint is printed with three parts, 3.0
        // as 3.0.0.
        QTest::newRow("dependency nobody offers")
            << QStringList{"hello 2.0[greetings:>3.0]", "greetings 1.5"} << QStringList{} << QStringList{"hello 2.0"}
            << QStringList{"hello 2.0"} << QStringList{"hello 2.0 needs greetings >3.0.0 found "};
        // greetings is not in the plan, yet its need for fonts <3 is checked too, because moving
        // fonts from 2.5 to 3.0.0 breaks it.
        QTest::newRow("update breaks an installed package's constraint")
            << QStringList{"fonts 3.0.0 2.5", "greetings 1.0[fonts:<3]"} << QStringList{"fonts 2.5", "greetings 1.0"}
            << QStringList{"fonts 3.0.0"} << QStringList{"fonts 3.0.0"}
            << QStringList{"greetings 1.0 needs fonts <3.0.0 found 3.0.0"};
        QTest::newRow("constraint already broken before is not this plan's doing")
            << QStringList{"fonts 3.0.0 2.5", "greetings 1.0[fonts:<3]", "other 1.0 0.9"}
            << QStringList{"fonts 3.0.0", "greetings 1.0", "other 0.9"} << QStringList{"other 1.0"}
            << QStringList{"other 1.0"} << QStringList{};
    }
    void updatesInstallWhatTheVersionNeeds()
    {
        QFETCH(QStringList, catalogue);
        QFETCH(QStringList, installed);
        QFETCH(QStringList, chosen);
        QFETCH(QStringList, plan);
        QFETCH(QStringList, conflicts);
        const PackageList records = catalogueOf(catalogue);
        const LocalPackageList local = installedOf(records, installed);
        const QList<Dependencies::Choice> planned = Dependencies::closure(records, local, choicesOf(records, chosen));
        QCOMPARE(namesOf(planned), plan);
        QCOMPARE(linesOf(Dependencies::conflicts(records, local, planned)), conflicts);
    }

    // The tree's "Select All" takes every package at its newest version without following
    // dependencies; the check names each clash.
    void selectAllWithClashingVersionsIsReported()
    {
        const PackageList records = catalogueOf({"app 2.0[lib:<2] 1.0", "lib 2.0 1.0", "tool 1.0[lib:=1.0]"});
        const QList<Dependencies::Choice> all = choicesOf(records, {"app 2.0", "lib 2.0", "tool 1.0"});
        // With no installed packages and lib taken at 2.0, both needs fail: 2.0 is not below 2 and
        // not equal to 1.0. The constraint is printed in three parts, the found version as the
        // catalogue writes it.
        QCOMPARE(linesOf(Dependencies::conflicts(records, {}, all)),
                 (QStringList{"app 2.0 needs lib <2.0.0 found 2.0", "tool 1.0 needs lib =1.0.0 found 2.0"}));
    }
};

QTEST_MAIN(TestDependencies)
#include "tst_dependencies.moc"
