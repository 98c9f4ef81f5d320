/*
 * Works out what an installation must bring along and what it would break. closure and conflicts
 * both start from the installed versions by name and lay the chosen ones over them. closure walks
 * dependencies breadth first and adds a catalogue version for each unmet one it can satisfy; what
 * it cannot satisfy it passes over without a word. conflicts therefore has to run on the finished
 * plan, where it rebuilds the end state and reports what remains unmet.
 */
#include "download/dependencies.h"

#include <QHash>
#include <QSet>

#include <deque>

namespace Dependencies {

namespace {

// The version each package name would have once `planned` is installed over `installed`.
struct Outcome {
    QHash<QString, PkgVersion> version;
    QHash<QString, QString> text;
    // Names the plan itself sets. set does not fill this, so callers insert the name beside it;
    // installed packages stay out.
    QSet<QString> planned;

    void set(const QString &name, const PkgVersion &number, const QString &shown)
    {
        version.insert(name, number);
        text.insert(name, shown);
    }
};

Outcome installedState(const LocalPackageList &installed)
{
    Outcome state;
    for (const auto &package : installed)
        state.set(package->name, PkgVersion::fromString(package->version), package->version);
    return state;
}

// The catalogue version an installed package was installed from, found by its version id and text.
const VerPkgInfo *installedVersion(const QHash<QString, QVector<const AbsPkgInfo *>> &byName, const LocalPackage &local)
{
    for (const AbsPkgInfo *package : byName.value(local.name)) {
        for (const auto &version : package->vers) {
            if (version->id == local.vid && version->ver == local.version)
                return version.get();
        }
    }
    // With no catalogue entry the dependencies of the installed version are unknown, and conflicts
    // skips that package.
    return nullptr;
}

QHash<QString, QVector<const AbsPkgInfo *>> indexByName(const PackageList &catalogue)
{
    // The pointers are borrowed, so the catalogue must outlive this index.
    QHash<QString, QVector<const AbsPkgInfo *>> byName;
    byName.reserve(int(catalogue.size()));
    for (const auto &package : catalogue)
        byName[package->name].append(package.get());
    return byName;
}

} // namespace

QString describe(const PkgDepInfo &dependency)
{
    // Three numbers are written even for a short version: a Greater dependency on lib 1.2.0 reads
    // "lib >1.2.0".
    const QString number =
        QStringLiteral("%1.%2.%3").arg(dependency.verNum.major).arg(dependency.verNum.minor).arg(dependency.verNum.patch);
    switch (dependency.op) {
    case DepOp::Greater: return dependency.name + QStringLiteral(" >") + number;
    case DepOp::Equal: return dependency.name + QStringLiteral(" =") + number;
    case DepOp::Less: return dependency.name + QStringLiteral(" <") + number;
    case DepOp::Any: break;
    }
    return dependency.name;
}

QList<Choice> closure(const PackageList &catalogue, const LocalPackageList &installed, const QList<Choice> &chosen)
{
    QList<Choice> result;
    Outcome state = installedState(installed);
    std::deque<const VerPkgInfo *> queue;
    // All choices enter the state before the walk, so a dependency of the first on the second is
    // judged against the chosen version, not the installed one.
    for (const Choice &choice : chosen) {
        result.append(choice);
        state.set(choice.package->name, choice.version->verNum, choice.version->ver);
        state.planned.insert(choice.package->name);
        queue.push_back(choice.version.get());
    }
    // Holds shared pointers, unlike indexByName, because the entries go into the returned choices.
    QHash<QString, QVector<std::shared_ptr<AbsPkgInfo>>> byName;
    for (const auto &package : catalogue)
        byName[package->name].append(package);

    while (!queue.empty()) {
        const VerPkgInfo *current = queue.front();
        queue.pop_front();
        for (const auto &dep : current->deps) {
            const auto have = state.version.constFind(dep->name);
            if (have != state.version.constEnd() && dep->matches(*have))
                continue;
            // A version this plan chose already stays; the conflict check names the clash.
            if (state.planned.contains(dep->name))
                continue;
            bool settled = false;
            for (const auto &package : byName.value(dep->name)) {
                for (const auto &version : package->vers) {
                    // The first match wins, which relies on vers running newest first. With B 1.0
                    // installed and B >1.5 needed, a catalogue listing 2.0, 1.8 and 1.2 yields
                    // 2.0.
                    if (!dep->matches(version->verNum))
                        continue;
                    result.append({package, version});
                    state.set(dep->name, version->verNum, version->ver);
                    // Also ends cycles: when A and B need each other, the second visit finds the
                    // name planned and adds nothing.
                    state.planned.insert(dep->name);
                    queue.push_back(version.get());
                    settled = true;
                    break;
                }
                // The inner break leaves just the version loop; without this one, another package
                // of the same name could add a second version.
                if (settled)
                    break;
            }
        }
    }
    return result;
}

QList<Conflict> conflicts(const PackageList &catalogue, const LocalPackageList &installed, const QList<Choice> &planned)
{
    Outcome state = installedState(installed);
    for (const Choice &choice : planned) {
        state.set(choice.package->name, choice.version->verNum, choice.version->ver);
        state.planned.insert(choice.package->name);
    }
    QList<Conflict> found;
    QSet<QString> reported;
    const auto check = [&](const QString &needer, const QString &neederVersion, const PkgDepInfo &dep, bool neederPlanned) {
        // For an installed needer, a dependency on a package the plan does not touch cannot have
        // changed.
        if (!neederPlanned && !state.planned.contains(dep.name))
            return;
        const auto have = state.version.constFind(dep.name);
        if (have != state.version.constEnd() && dep.matches(*have))
            return;
        // An installed package asking for one that is not installed at all was so before this plan.
        if (!neederPlanned && have == state.version.constEnd())
            return;
        Conflict conflict{needer, neederVersion, describe(dep),
                          have == state.version.constEnd() ? QString() : state.text.value(dep.name)};
        // One needer listing the same requirement twice is reported once.
        const QString key = conflict.needer + QLatin1Char('\n') + conflict.wanted;
        if (!reported.contains(key)) {
            reported.insert(key);
            found.append(conflict);
        }
    };
    for (const Choice &choice : planned) {
        for (const auto &dep : choice.version->deps)
            check(choice.package->name, choice.version->ver, *dep, true);
    }
    const auto byName = indexByName(catalogue);
    for (const auto &local : installed) {
        // Its installed version is about to be replaced, so the old dependencies no longer count.
        if (state.planned.contains(local->name))
            continue;
        if (const VerPkgInfo *version = installedVersion(byName, *local)) {
            // If installed C 1.0 needs B <2.0.0 and the plan brings B 2.1, the conflict names C,
            // 1.0, "B <2.0.0" and 2.1.
            for (const auto &dep : version->deps)
                check(local->name, local->version, *dep, false);
        }
    }
    return found;
}

} // namespace Dependencies
