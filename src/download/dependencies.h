#pragma once

#include "local/localpackage.h"
#include "server/pkgrecords.h"

#include <QList>
#include <QString>

#include <memory>

// The rule every install path follows, whichever button or mode chose the versions: what a
// version needs is installed with it, and nothing is installed that leaves an installed package
// without a version it asks for.
namespace Dependencies {

// One catalogue version chosen for installation.
struct Choice {
    std::shared_ptr<AbsPkgInfo> package;
    std::shared_ptr<VerPkgInfo> version;
};

// A dependency that a plan leaves unmet: `needer` at `neederVersion` asks for `wanted`; `found` is
// the version the plan would leave installed, empty when none would be.
struct Conflict {
    QString needer;
    QString neederVersion;
    QString wanted;
    QString found;
};

// "name >1.0": a dependency as the catalogue states it.
QString describe(const PkgDepInfo &dependency);

// `chosen` followed by the versions their dependencies need, walked transitively: a dependency that
// the installed or already chosen version of its package meets adds nothing; otherwise the newest
// catalogue version that meets it is added. A dependency nothing meets is left for `conflicts`.
QList<Choice> closure(const PackageList &catalogue, const LocalPackageList &installed, const QList<Choice> &chosen);

// The dependencies left unmet if `planned` were installed over `installed`: those of every planned
// version, and those of installed packages that a planned version would replace with one they do not
// accept. Dependencies already unmet before the plan, between packages it leaves alone, are not its doing.
QList<Conflict> conflicts(const PackageList &catalogue, const LocalPackageList &installed, const QList<Choice> &planned);

} // namespace Dependencies
