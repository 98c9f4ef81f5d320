#include "server/pkgtreemodel.h"

#include <QAbstractItemModelTester>
#include <QtTest>

namespace {

// A plain aggregate, so a catalogue can be written as nested braces: {"1.0", {{"B", ">1.0"}}} is
// version 1.0 that needs a B above 1.0.
struct Ver {
    QString ver;
    QList<QPair<QString, QString>> deps; // package name, dependency version text
};

// Versions keep the order they are given in, so the first entry becomes row 0 under its package.
// The tests rely on that row being the newest.
std::shared_ptr<AbsPkgInfo> package(const QString &name, const QList<Ver> &versNewestFirst)
{
    // One counter serves packages and versions for the whole run, so ids never repeat, not even
    // for the two packages named H.
    static int nextId = 1;
    auto p = std::make_shared<AbsPkgInfo>(nextId++, name, "about " + name);
    for (const Ver &v : versNewestFirst) {
        auto version = std::make_shared<VerPkgInfo>(nextId++, v.ver, name + ".exe", "notes " + v.ver);
        for (const auto &dep : v.deps)
            version->deps.push_back(std::make_shared<PkgDepInfo>(dep.first, dep.second));
        p->vers.push_back(version);
    }
    return p;
}

// "deps": dependency chains, a cycle, an unknown name and two packages of one name.
// "small": three packages without dependencies, one of them without versions.
PackageList catalogue(const QString &which)
{
    // F has no versions, which gives the tests a package row without children.
    if (which == QLatin1String("small"))
        return {package("A", {{"2.0", {}}, {"1.0", {}}}), package("B", {{"1.0", {}}}), package("F", {})};
    // The order here is also the row order and the order checkedRecords() reports. The version
    // texts are chosen to separate the rules: K takes L at 1.0 although 2.0 is newer, E can only
    // take B at 1.0, and only the second H can satisfy G.
    return {
        package("A", {{"2.0", {}}, {"1.0", {{"B", ">1.0"}}}}),
        package("B", {{"2.0", {}}, {"1.5", {}}, {"1.0", {}}}),
        package("C", {{"1.0", {{"D", "*"}}}}),
        package("D", {{"1.0", {{"C", "*"}}}}),
        package("E", {{"1.0", {{"Nope", "*"}, {"B", "<1.2"}}}}),
        package("F", {}),
        package("G", {{"1.0", {{"H", ">5"}}}}),
        package("H", {{"1.0", {}}}),
        package("H", {{"6.0", {}}}),
        package("J", {{"1.0", {{"K", ">0.5"}}}}),
        package("K", {{"1.0", {{"L", "=1.0"}}}}),
        package("L", {{"2.0", {}}, {"1.0", {}}}),
    };
}

// Rows are named "A" for a package and "A 1.0" for one of its versions.
QString label(const QModelIndex &index)
{
    // Column 0 is read whatever column the index is in, so the label names the row. Only a version
    // has a valid parent, and that is what puts the package name in front.
    const QModelIndex parent = index.parent();
    const QString own = index.siblingAtColumn(0).data().toString();
    return parent.isValid() ? parent.data().toString() + ' ' + own : own;
}

// Gives the column 0 index of the first row with that label, so "H" finds the earlier of the two
// packages of that name. An unknown label gives an invalid index.
QModelIndex find(const QAbstractItemModel &model, const QString &name)
{
    for (int p = 0; p < model.rowCount(); ++p) {
        const QModelIndex pkg = model.index(p, 0);
        if (label(pkg) == name)
            return pkg;
        for (int v = 0; v < model.rowCount(pkg); ++v) {
            if (label(model.index(v, 0, pkg)) == name)
                return model.index(v, 0, pkg);
        }
    }
    return {};
}

// Reads the flags from the records, not through the model. The result is in catalogue order, each
// package before its versions, whatever order they were checked in: checking E 1.0 lists B first.
QStringList checkedRecords(const PackageList &packages)
{
    QStringList checked;
    for (const auto &p : packages) {
        if (p->checked)
            checked << p->name;
        for (const auto &v : p->vers) {
            if (v->checked)
                checked << p->name + ' ' + v->ver;
        }
    }
    return checked;
}

// Sets the flags on the records behind any model, so no signal is sent. A label sets just its own
// flag: "A 1.0" leaves package A unchecked, which is why the tables list both. For two packages of
// one name the first is set. A failed QVERIFY2 here returns from this helper only.
void preset(const PackageList &packages, const QStringList &labels)
{
    for (const QString &l : labels) {
        bool found = false;
        for (const auto &p : packages) {
            if (l == p->name) {
                p->checked = found = true;
                break;
            }
            for (const auto &v : p->vers) {
                if (l == p->name + ' ' + v->ver) {
                    v->checked = found = true;
                    break;
                }
            }
            // The break above leaves only the version loop; this one ends the search, so that no
            // later package is visited after a match.
            if (found)
                break;
        }
        QVERIFY2(found, qPrintable(l));
    }
}

// The rows announced by dataChanged, a range as its rows in order; " [check]" marks the roles
// argument {Qt::CheckStateRole}. Announcements cover the check column only, within one parent.
QStringList announced(const QSignalSpy &spy)
{
    QStringList rows;
    for (const QList<QVariant> &args : spy) {
        const auto topLeft = args.at(0).value<QModelIndex>();
        const auto bottomRight = args.at(1).value<QModelIndex>();
        const auto roles = args.at(2).value<QVector<int>>();
        QString marker;
        // No expected list contains this marker, so a signal that spans parents or touches another
        // column makes the comparison fail.
        if (topLeft.parent() != bottomRight.parent() || topLeft.column() != 0 || bottomRight.column() != 0
            || bottomRight.row() < topLeft.row())
            marker += " [bad range]";
        // An empty role list means in Qt that any role may have changed. It gets no marker, so a
        // bare label in the tables stands for a signal without roles.
        if (roles == QVector<int>{Qt::CheckStateRole})
            marker += " [check]";
        else if (!roles.isEmpty())
            marker += " [roles]";
        // Ranges are flattened: rows 0 to 2 of "small" give A, B, F, as three single signals
        // would. The tables therefore fix the order of the rows but not how they are grouped into
        // signals.
        for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
            rows << label(topLeft.siblingAtRow(row)) + marker;
    }
    return rows;
}

} // namespace

class TestPkgTreeModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void checksFollowSelectionRules_data();
    void checksFollowSelectionRules();
    void refusesEditsOutsideCheckColumn_data();
    void refusesEditsOutsideCheckColumn();
    void staysConsistentUnderModelTester();
    void showsTreeOfPackagesAndVersions();
    void checkingTheTopOfALongChainChecksEveryLinkAtOnce();
};

void TestPkgTreeModel::initTestCase()
{
    // QSignalSpy stores signal arguments as QVariant and needs their types registered. The first
    // is the role list of dataChanged, the other two are the arguments of layoutChanged.
    qRegisterMetaType<QVector<int>>();
    qRegisterMetaType<QList<QPersistentModelIndex>>();
    qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
}

void TestPkgTreeModel::checksFollowSelectionRules_data()
{
    // An action is a sign and a row label, "+" to check, "-" to uncheck and "~" for partially
    // checked, or else the bare name of a model method. "before" and "after" hold the checked
    // records, "after" in catalogue order; "announcements" holds rows in the order they were
    // signalled.
    QTest::addColumn<QString>("catalogueName");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("announcements");

    QTest::newRow("package check picks newest version")
        << "small" << QStringList{} << "+A" << QStringList{"A", "A 2.0"} << QStringList{"A", "A 2.0"};
    // J 1.0 needs K above 0.5, which gives K 1.0, and that needs L at exactly 1.0, so the newer L
    // 2.0 is passed over. Package rows are announced before version rows.
    QTest::newRow("package check follows dependencies transitively")
        << "deps" << QStringList{} << "+J" << QStringList{"J", "J 1.0", "K", "K 1.0", "L", "L 1.0"}
        << QStringList{"J", "K", "L", "J 1.0", "K 1.0", "L 1.0"};
    // Both B 2.0 and B 1.5 are above 1.0 and the newer is taken. Package A stays checked, so its
    // row is not announced, while A 2.0 is announced because it loses its check.
    QTest::newRow("older version replaces newest, newest match of dependency")
        << "deps" << QStringList{"A", "A 2.0"} << "+A 1.0" << QStringList{"A", "A 1.0", "B", "B 2.0"}
        << QStringList{"B", "A 2.0", "A 1.0", "B 2.0"};
    QTest::newRow("version check checks its package")
        << "deps" << QStringList{} << "+B 1.5" << QStringList{"B", "B 1.5"} << QStringList{"B", "B 1.5"};
    // A 1.0 asks for B above 1.0, yet the B 1.0 already chosen is neither replaced nor announced.
    QTest::newRow("checked package satisfies dependency at any version")
        << "deps" << QStringList{"B", "B 1.0"} << "+A 1.0" << QStringList{"A", "A 1.0", "B", "B 1.0"}
        << QStringList{"A", "A 1.0"};
    // C needs D and D needs C, so a walk that did not notice what it had already taken would never
    // return.
    QTest::newRow("dependency cycle ends")
        << "deps" << QStringList{} << "+C 1.0" << QStringList{"C", "C 1.0", "D", "D 1.0"}
        << QStringList{"C", "D", "C 1.0", "D 1.0"};
    // Nope matches no package and is skipped, but the next dependency is still followed: of B's
    // versions only 1.0 is below 1.2.
    QTest::newRow("unknown dependency name ignored")
        << "deps" << QStringList{} << "+E 1.0" << QStringList{"B", "B 1.0", "E", "E 1.0"}
        << QStringList{"B", "E", "B 1.0", "E 1.0"};
    // The first H offers only 1.0, which is not above 5, so the search has to go on to the second
    // H. The two package labels are equal; the version 6.0 tells which one was taken.
    QTest::newRow("later package of the same name satisfies")
        << "deps" << QStringList{} << "+G 1.0" << QStringList{"G", "G 1.0", "H", "H 6.0"}
        << QStringList{"G", "H", "G 1.0", "H 6.0"};
    QTest::newRow("package without versions") << "deps" << QStringList{} << "+F" << QStringList{"F"}
                                              << QStringList{"F"};
    // No other version of A takes over, and B stays checked although no checked version needs it
    // any more.
    QTest::newRow("unchecking version unchecks package, keeps dependencies")
        << "deps" << QStringList{"A", "A 1.0", "B", "B 2.0"} << "-A 1.0" << QStringList{"B", "B 2.0"}
        << QStringList{"A", "A 1.0"};
    // The version row is announced with the check role alone, the package row without roles.
    QTest::newRow("unchecking package unchecks its version")
        << "deps" << QStringList{"B", "B 1.5"} << "-B" << QStringList{} << QStringList{"B", "B 1.5 [check]"};
    // Checking the package again moves the choice from 1.0 back to the newest, and A is announced
    // although its own flag was already set.
    QTest::newRow("checking a checked package keeps one version")
        << "small" << QStringList{"A", "A 1.0"} << "+A" << QStringList{"A", "A 2.0"}
        << QStringList{"A", "A 2.0", "A 1.0"};
    // The edit is accepted and the row announced, so that a view redraws it, but no flag moves.
    QTest::newRow("partially checked changes nothing")
        << "small" << QStringList{"A", "A 1.0"} << "~A" << QStringList{"A", "A 1.0"} << QStringList{"A"};
    QTest::newRow("check all keeps a chosen older version")
        << "small" << QStringList{"A", "A 1.0"} << "checkAll" << QStringList{"A", "A 1.0", "B", "B 1.0", "F"}
        << QStringList{"B", "F", "B 1.0"};
    // The preset "H" reaches only the first package of that name, so the second H is the one
    // package left to check and gets its 6.0. The others were checked without a version and stay
    // so: a package already checked is passed over, and nobody's dependencies are added.
    QTest::newRow("check all does not follow dependencies")
        << "deps" << QStringList{"A", "B", "C", "D", "E", "F", "G", "H", "J", "K", "L"} << "checkAll"
        << QStringList{"A", "B", "C", "D", "E", "F", "G", "H", "H", "H 6.0", "J", "K", "L"}
        << QStringList{"H", "H 6.0"};
    // Only rows that lose a check are announced; B was not checked and is missing from the list.
    QTest::newRow("uncheck all") << "small" << QStringList{"A", "A 1.0", "F"} << "uncheckAll" << QStringList{}
                                 << QStringList{"A", "F", "A 1.0"};
}

void TestPkgTreeModel::checksFollowSelectionRules()
{
    QFETCH(QString, catalogueName);
    QFETCH(QStringList, before);
    QFETCH(QString, action);
    QFETCH(QStringList, after);
    QFETCH(QStringList, announcements);

    const PackageList packages = catalogue(catalogueName);
    // Flags are set before the model and the spy exist, so the spy records the signals of the
    // action alone.
    preset(packages, before);
    PkgTreeModel model(packages);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    if (action == QLatin1String("checkAll")) {
        model.checkAll();
    } else if (action == QLatin1String("uncheckAll")) {
        model.uncheckAll();
    } else {
        const QModelIndex target = find(model, action.mid(1));
        QVERIFY(target.isValid());
        const Qt::CheckState state = action.startsWith('+') ? Qt::Checked
                                     : action.startsWith('-') ? Qt::Unchecked
                                                              : Qt::PartiallyChecked;
        // Accepted for all three states, also for the partially checked one that changes no
        // record.
        QVERIFY(model.setData(target, state, Qt::CheckStateRole));
    }

    QCOMPARE(checkedRecords(packages), after);
    QCOMPARE(announced(changed), announcements);
    // What the view reads agrees with the records.
    for (int p = 0; p < model.rowCount(); ++p) {
        const QModelIndex pkg = model.index(p, 0);
        // 2 and 0 are the values of Qt::Checked and Qt::Unchecked. The partial state is never
        // shown, not even for a package checked without a version.
        QCOMPARE(pkg.data(Qt::CheckStateRole).toInt(), packages.at(p)->checked ? 2 : 0);
        for (int v = 0; v < model.rowCount(pkg); ++v)
            QCOMPARE(model.index(v, 0, pkg).data(Qt::CheckStateRole).toInt(), packages.at(p)->vers.at(v)->checked ? 2 : 0);
    }
}

void TestPkgTreeModel::refusesEditsOutsideCheckColumn_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("value");
    // Each row below spoils one part of an edit that would otherwise be accepted: the role, the
    // column, the value or the index.
    const QVariant checked = int(Qt::Checked);
    QTest::newRow("edit role") << "A" << 0 << int(Qt::EditRole) << checked;
    QTest::newRow("display role") << "A 1.0" << 0 << int(Qt::DisplayRole) << checked;
    QTest::newRow("readme column") << "A" << 1 << int(Qt::CheckStateRole) << checked;
    QTest::newRow("path column") << "A 1.0" << 2 << int(Qt::CheckStateRole) << checked;
    QTest::newRow("invalid value") << "A" << 0 << int(Qt::CheckStateRole) << QVariant();
    QTest::newRow("invalid index") << "" << 0 << int(Qt::CheckStateRole) << checked;
}

void TestPkgTreeModel::refusesEditsOutsideCheckColumn()
{
    QFETCH(QString, row);
    QFETCH(int, column);
    QFETCH(int, role);
    QFETCH(QVariant, value);
    const PackageList packages = catalogue("small");
    PkgTreeModel model(packages);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // An empty label stands for the invalid index; otherwise the row is found in column 0 and then
    // moved to the column under test.
    const QModelIndex index = row.isEmpty() ? QModelIndex() : find(model, row).siblingAtColumn(column);
    // A refusal must show in three ways: a false result, no signal, and no flag set on any record.
    QVERIFY(!model.setData(index, value, role));
    QVERIFY(changed.isEmpty());
    QVERIFY(checkedRecords(packages).isEmpty());
}

void TestPkgTreeModel::staysConsistentUnderModelTester()
{
    const PackageList packages = catalogue("deps");
    PkgTreeModel model(packages);
    // The tester listens to the model's signals and checks its structure again as they arrive, so
    // it has to exist before the first edit. In this mode a violation fails the running test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The edits run one after another on the same model: a version with a dependency, a chain of
    // three packages, then an uncheck of the B that the first edit brought in.
    QVERIFY(model.setData(find(model, "A 1.0"), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(model.setData(find(model, "J"), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(model.setData(find(model, "B"), Qt::Unchecked, Qt::CheckStateRole));
    model.checkAll();
    model.uncheckAll();
    QVERIFY(checkedRecords(packages).isEmpty());
}

void TestPkgTreeModel::showsTreeOfPackagesAndVersions()
{
    const PackageList packages = catalogue("small");
    PkgTreeModel model(packages);
    QCOMPARE(model.packages(), packages);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.columnCount(), 3);

    const QModelIndex a = model.index(0, 0);
    const QModelIndex a1 = model.index(1, 0, a);
    QCOMPARE(model.rowCount(a), 2);
    QCOMPARE(model.rowCount(a1), 0);
    // Children hang under column 0 only, as Qt's views and the model tester expect.
    QCOMPARE(model.rowCount(a.siblingAtColumn(1)), 0);
    QVERIFY(!model.parent(a).isValid());
    QCOMPARE(model.parent(a1), a);
    QCOMPARE(model.rowCount(model.index(2, 0)), 0);
    // A has two versions, so row 2 is just past the end and must give an invalid index.
    QVERIFY(!model.index(2, 0, a).isValid());

    QCOMPARE(a.data().toString(), QStringLiteral("A"));
    QCOMPARE(a.siblingAtColumn(1).data().toString(), QStringLiteral("about A"));
    QCOMPARE(a1.data().toString(), QStringLiteral("1.0"));
    QCOMPARE(a1.siblingAtColumn(1).data().toString(), QStringLiteral("notes 1.0"));
    for (const QModelIndex &row : {a, a1, model.index(2, 0)}) {
        QVERIFY(row.siblingAtColumn(2).data().toString().isEmpty());
        QVERIFY(!row.siblingAtColumn(1).data(Qt::CheckStateRole).isValid());
        QVERIFY(row.siblingAtColumn(2).flags() & Qt::ItemIsUserCheckable);
    }
    QCOMPARE(a1.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));

    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("name/version"));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("readme"));
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("path"));
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());

    QCOMPARE(model.detailText(a), QStringLiteral("Name: A\nReadme: about A\n"));
    QCOMPARE(model.detailText(a1), QStringLiteral("Version: 1.0\nReadme: notes 1.0\n"));
    QCOMPARE(model.detailText(QModelIndex()), QString());
}

namespace {

// `length` packages, each version of one depending on the next package, behind `padding` packages
// that no dependency names.
PackageList chain(int length, int padding)
{
    PackageList packages;
    for (int i = 0; i < padding; ++i)
        packages.push_back(package(QStringLiteral("pad%1").arg(i), {{"1.0", {}}}));
    for (int i = 0; i < length; ++i) {
        QList<QPair<QString, QString>> next;
        // The last link gets no dependency. Of the two versions only 2.0 is above 1.0, so
        // following the chain must check the front version of each link.
        if (i + 1 < length)
            next << qMakePair(QStringLiteral("link%1").arg(i + 1), QStringLiteral(">1.0"));
        packages.push_back(package(QStringLiteral("link%1").arg(i), {{"2.0", next}, {"1.0", next}}));
    }
    return packages;
}

} // namespace

// Checking the top of a long chain checks every link with its newest version, and views are told to
// lay out once, not row by row. How the time grows with the chain is bench_growth's to print.
void TestPkgTreeModel::checkingTheTopOfALongChainChecksEveryLinkAtOnce()
{
    const int length = 6000;
    const int padding = length / 4;
    const PackageList packages = chain(length, padding);
    PkgTreeModel model(packages);
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QVERIFY(model.setData(model.index(0, 0, model.index(padding, 0)), Qt::Checked, Qt::CheckStateRole));
    int checked = 0;
    for (const auto &p : packages)
        checked += p->checked && p->vers.front()->checked && !p->vers.back()->checked ? 1 : 0;
    QCOMPARE(checked, length);
    QCOMPARE(layouts.count(), 1);
    QCOMPARE(resets.count(), 0);
}

QTEST_GUILESS_MAIN(TestPkgTreeModel)
#include "tst_pkgtreemodel.moc"
