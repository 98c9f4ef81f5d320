#include "server/pkgrecords.h"

#include <QStringList>

#include <algorithm>
#include <tuple>

PkgVersion PkgVersion::fromString(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    PkgVersion v;
    int *fields[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3 && i < parts.size(); ++i)
        *fields[i] = parts.at(i).toInt(nullptr, 10);
    return v;
}

static auto key(const PkgVersion &v) { return std::make_tuple(v.major, v.minor, v.patch); }

bool operator<(const PkgVersion &a, const PkgVersion &b) { return key(a) < key(b); }
bool operator>(const PkgVersion &a, const PkgVersion &b) { return key(b) < key(a); }
bool operator<=(const PkgVersion &a, const PkgVersion &b) { return !(b < a); }
bool operator>=(const PkgVersion &a, const PkgVersion &b) { return !(a < b); }
bool operator==(const PkgVersion &a, const PkgVersion &b) { return key(a) == key(b); }
bool operator!=(const PkgVersion &a, const PkgVersion &b) { return !(a == b); }

PkgDepInfo::PkgDepInfo(const QString &name, const QString &versionText) : name(name)
{
    if (versionText.isEmpty())
        return;
    switch (versionText.at(0).unicode()) {
    case '>': op = DepOp::Greater; break;
    case '=': op = DepOp::Equal; break;
    case '<': op = DepOp::Less; break;
    default: op = DepOp::Any; break;
    }
    // The first character is always the operator's place, even when it is not an operator.
    verNum = PkgVersion::fromString(versionText.mid(1));
}

bool PkgDepInfo::matches(const PkgVersion &version) const
{
    switch (op) {
    case DepOp::Greater: return version > verNum;
    case DepOp::Equal: return version == verNum;
    case DepOp::Less: return version < verNum;
    case DepOp::Any: break;
    }
    return true;
}

VerPkgInfo::VerPkgInfo(int id, const QString &ver, const QString &run, const QString &readme)
    : id(id), ver(ver), verNum(PkgVersion::fromString(ver)), run(run), readme(readme)
{
}

AbsPkgInfo::AbsPkgInfo(int id, const QString &name, const QString &readme) : id(id), name(name), readme(readme) {}

namespace {

bool hasStrings(const QJsonObject &object, std::initializer_list<const char *> keys)
{
    for (const char *k : keys) {
        const auto it = object.constFind(QLatin1String(k));
        if (it == object.constEnd() || !it->isString())
            return false;
    }
    return true;
}

bool hasArrays(const QJsonObject &object, std::initializer_list<const char *> keys)
{
    for (const char *k : keys) {
        const auto it = object.constFind(QLatin1String(k));
        if (it == object.constEnd() || !it->isArray())
            return false;
    }
    return true;
}

int integerText(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString().toInt(nullptr, 10);
}

QString text(const QJsonObject &object, const char *key) { return object.value(QLatin1String(key)).toString(); }

// Reads every element of an array with `reader`; any element that is not an object or is refused
// refuses the whole array.
template<typename Record, typename Reader>
bool readAll(const QJsonArray &array, Reader reader, std::vector<std::shared_ptr<Record>> &out)
{
    for (const QJsonValue &value : array) {
        if (!value.isObject())
            return false;
        auto record = reader(value.toObject());
        if (!record)
            return false;
        out.push_back(std::move(record));
    }
    return true;
}

} // namespace

std::shared_ptr<PkgDepInfo> parsePkgDepInfo(const QJsonObject &object)
{
    if (!hasStrings(object, {"name", "ver"}))
        return {};
    return std::make_shared<PkgDepInfo>(text(object, "name"), text(object, "ver"));
}

std::shared_ptr<VerPkgFile> parseVerPkgFile(const QJsonObject &object)
{
    if (!hasStrings(object, {"id", "name", "readme", "path", "size", "sha256"}))
        return {};
    auto file = std::make_shared<VerPkgFile>();
    file->id = integerText(object, "id");
    file->name = text(object, "name");
    file->readme = text(object, "readme");
    file->path = text(object, "path");
    file->size = integerText(object, "size");
    file->sha256 = text(object, "sha256");
    return file;
}

std::shared_ptr<VerPkgInfo> parseVerPkgInfo(const QJsonObject &object)
{
    if (!hasStrings(object, {"ver", "run", "id", "readme"}) || !hasArrays(object, {"files", "deps"}))
        return {};
    auto version = std::make_shared<VerPkgInfo>(integerText(object, "id"), text(object, "ver"), text(object, "run"),
                                                text(object, "readme"));
    if (!readAll(object.value(QLatin1String("files")).toArray(), parseVerPkgFile, version->files))
        return {};
    if (!readAll(object.value(QLatin1String("deps")).toArray(), parsePkgDepInfo, version->deps))
        return {};
    return version;
}

std::shared_ptr<AbsPkgInfo> parseAbsPkgInfo(const QJsonObject &object)
{
    if (!hasStrings(object, {"id", "name", "readme"}) || !hasArrays(object, {"ver"}))
        return {};
    auto package = std::make_shared<AbsPkgInfo>(integerText(object, "id"), text(object, "name"), text(object, "readme"));
    if (!readAll(object.value(QLatin1String("ver")).toArray(), parseVerPkgInfo, package->vers))
        return {};
    std::sort(package->vers.begin(), package->vers.end(),
              [](const auto &a, const auto &b) { return b->verNum < a->verNum; });
    return package;
}

bool parsePackageList(const QJsonArray &data, PackageList &packages)
{
    for (const QJsonValue &value : data) {
        if (!value.isObject())
            return false;
        auto package = parseAbsPkgInfo(value.toObject());
        if (!package)
            return false;
        packages.push_back(std::move(package));
    }
    return true;
}
