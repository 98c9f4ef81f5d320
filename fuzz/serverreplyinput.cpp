/*
 * Drives one reply body through the verification reader, the catalogue reader, the path rules and
 * a PkgTreeModel, and returns the first broken rule as text. Each stage feeds the next: the
 * records read from the body supply the paths to join and then the rows of the model. The model's
 * structure is examined when fresh and again after all the checking and unchecking, so a change of
 * check states that disturbs the rows shows up.
 */
#include "serverreplyinput.h"

#include "platform/paths.h"
#include "server/pkgtreemodel.h"
#include "server/serverapi.h"

#include <algorithm>

namespace {

// Checking a version pulls in its dependencies, so an input that checks many rows of a large
// catalogue is slow without being wrong; this many steps find the faults as well.
constexpr int maxSteps = 64;

QString checkStructure(const PkgTreeModel &model, const PackageList &packages)
{
    // This comes first because the loop below uses the row number as an index into packages.
    if (model.rowCount() != static_cast<int>(packages.size()))
        return QStringLiteral("package rows %1 for %2 packages").arg(model.rowCount()).arg(packages.size());
    for (int p = 0; p < model.rowCount(); ++p) {
        const QModelIndex package = model.index(p, 0);
        if (!package.isValid() || model.parent(package).isValid())
            return QStringLiteral("package row %1 has a parent").arg(p);
        const size_t versions = packages[static_cast<size_t>(p)]->vers.size();
        if (model.rowCount(package) != static_cast<int>(versions))
            return QStringLiteral("package row %1: %2 version rows for %3 versions").arg(p).arg(model.rowCount(package)).arg(versions);
        for (int v = 0; v < model.rowCount(package); ++v) {
            const QModelIndex version = model.index(v, 0, package);
            // Index equality covers row, column, internal data and model, so the parent must come
            // back as exactly the index the version was reached from.
            if (model.parent(version) != package)
                return QStringLiteral("version row %1/%2 lost its parent").arg(p).arg(v);
            for (int column = 0; column < model.columnCount(package); ++column) {
                const QModelIndex cell = model.index(v, column, package);
                // The results are dropped: these calls are made only to run the model's code for
                // each cell.
                model.data(cell, Qt::DisplayRole);
                model.data(cell, Qt::CheckStateRole);
                model.flags(cell);
            }
            model.detailText(version);
        }
        model.data(package, Qt::DisplayRole);
        model.detailText(package);
    }
    return QString();
}

} // namespace

QString runServerReplyInput(const QByteArray &input)
{
    ServerApi::ReplyOutcome reply;
    reply.httpStatus = 200;
    reply.body = input;
    QString downloadToken;
    ServerApi::evaluateVerification(reply, downloadToken);

    PackageList packages;
    // The outcome is not looked at; whatever records ended up in packages go through the steps
    // below.
    ServerApi::evaluateCatalogue(reply, packages);
    // Joined against a base directory that does not exist, so nothing is touched on disk.
    const QString base = QStringLiteral("/nonexistent/vendrel-fuzz-base");
    for (const auto &package : packages) {
        for (const auto &version : package->vers) {
            PkgVersion::fromString(version->ver);
            const QString program = joinInsideBaseDir(base, version->run);
            // An empty join means the path was turned down, which is fine here. The slash matters:
            // without it "/nonexistent/vendrel-fuzz-base2/x" would pass as inside the base.
            if (!program.isEmpty() && !program.startsWith(base + QLatin1Char('/')))
                return QStringLiteral("run path %1 joined outside: %2").arg(version->run, program);
            for (const auto &file : version->files) {
                const QString joined = joinInsideBaseDir(base, file->path);
                // The join must succeed exactly when the rule accepts the path. Equal values here
                // mean a contradiction: an accepted path with no join, or a join for a path the
                // rule rejects.
                if (joined.isEmpty() == isAcceptableServerPath(file->path))
                    return QStringLiteral("path rule and join disagree on %1").arg(file->path);
                if (!joined.isEmpty() && !joined.startsWith(base + QLatin1Char('/')))
                    return QStringLiteral("file path %1 joined outside: %2").arg(file->path, joined);
            }
        }
    }

    PkgTreeModel model(packages);
    QString fault = checkStructure(model, packages);
    if (!fault.isEmpty())
        return fault;

    // Every input byte picks a row to check or uncheck, package or version.
    std::vector<QModelIndex> rows;
    for (int p = 0; p < model.rowCount(); ++p) {
        const QModelIndex package = model.index(p, 0);
        rows.push_back(package);
        for (int v = 0; v < model.rowCount(package); ++v)
            rows.push_back(model.index(v, 0, package));
    }
    // The indexes are kept across all the setData() calls, which relies on the model not adding,
    // removing or moving rows when check states change.
    if (!rows.empty()) {
        const int steps = std::min(maxSteps, static_cast<int>(input.size()));
        for (int i = 0; i < steps; ++i) {
            // Bytes are taken from the end of the input backwards; steps never exceeds its size,
            // so the position stays valid.
            const auto byte = static_cast<unsigned char>(input.at(input.size() - 1 - i));
            // One byte gives both row and action. With 5 rows, 0x83 (131) picks row 1 and unchecks
            // it because its top bit is set, while 0x03 checks row 3. Only the first 256 rows can
            // be reached.
            const QModelIndex &row = rows[byte % rows.size()];
            model.setData(row, static_cast<int>(byte & 0x80 ? Qt::Unchecked : Qt::Checked), Qt::CheckStateRole);
        }
    }
    // Whatever mix of states the steps left behind, each package must now read as checked, not
    // partly checked, and as unchecked after the reverse call.
    model.checkAll();
    for (int p = 0; p < model.rowCount(); ++p) {
        if (model.data(model.index(p, 0), Qt::CheckStateRole).toInt() != Qt::Checked)
            return QStringLiteral("package row %1 unchecked after checking all").arg(p);
    }
    model.uncheckAll();
    for (int p = 0; p < model.rowCount(); ++p) {
        if (model.data(model.index(p, 0), Qt::CheckStateRole).toInt() != Qt::Unchecked)
            return QStringLiteral("package row %1 checked after unchecking all").arg(p);
    }
    return checkStructure(model, packages);
}
