#include "server/pkgrecords.h"

#include "platform/paths.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <tuple>
#include <unordered_set>

PkgVersion PkgVersion::fromString(const QString &text)
{
    // Walks the text once instead of splitting it into a list: the reader does this for every
    // version of a large catalogue.
    PkgVersion v;
    int *fields[] = {&v.major, &v.minor, &v.patch};
    int field = 0;
    const int length = text.size();
    for (int begin = 0; begin <= length && field < 3;) {
        int end = text.indexOf(QLatin1Char('.'), begin);
        if (end < 0)
            end = length;
        if (end > begin)
            *fields[field++] = text.midRef(begin, end - begin).toInt(nullptr, 10);
        begin = end + 1;
    }
    return v;
}

// Tuples compare field by field as numbers, so 1.10.0 is greater than 1.9.5. All six operators
// rest on this key and therefore agree with each other.
static auto key(const PkgVersion &v) { return std::make_tuple(v.major, v.minor, v.patch); }

bool operator<(const PkgVersion &a, const PkgVersion &b) { return key(a) < key(b); }
bool operator>(const PkgVersion &a, const PkgVersion &b) { return key(b) < key(a); }
bool operator<=(const PkgVersion &a, const PkgVersion &b) { return !(b < a); }
bool operator>=(const PkgVersion &a, const PkgVersion &b) { return !(a < b); }
bool operator==(const PkgVersion &a, const PkgVersion &b) { return key(a) == key(b); }
bool operator!=(const PkgVersion &a, const PkgVersion &b) { return !(a == b); }

PkgDepInfo::PkgDepInfo(const QString &name, const QString &versionText) : name(name)
{
    // Without text the operator stays Any and the dependency accepts every version.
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

// Greater and Less are strict: ">1.2" is met by 1.2.1 but not by 1.2.0. For Any the number plays
// no part.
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

// One lookup per key: the value when the key is present with the wanted type, an undefined value
// otherwise.
QJsonValue member(const QJsonObject &object, QLatin1String key, QJsonValue::Type type)
{
    const auto it = object.constFind(key);
    // A JSON null has a type of its own, so it counts as the wrong type and comes back as
    // undefined like a missing key.
    if (it == object.constEnd() || it->type() != type)
        return QJsonValue(QJsonValue::Undefined);
    return *it;
}

bool readString(const QJsonObject &object, QLatin1String key, QString &out)
{
    const QJsonValue value = member(object, key, QJsonValue::String);
    if (value.isUndefined())
        return false;
    out = value.toString();
    return true;
}

// The number has to be written as a string: "7" in quotes is read, a bare 7 is refused. Text that
// toInt cannot convert gives 0 and still returns true.
bool readIntegerText(const QJsonObject &object, QLatin1String key, int &out)
{
    const QJsonValue value = member(object, key, QJsonValue::String);
    if (value.isUndefined())
        return false;
    out = value.toString().toInt(nullptr, 10);
    return true;
}

bool readArray(const QJsonObject &object, QLatin1String key, QJsonArray &out)
{
    const QJsonValue value = member(object, key, QJsonValue::Array);
    if (value.isUndefined())
        return false;
    out = value.toArray();
    return true;
}

// Reads every element of an array with `reader`; any element that is not an object or is refused
// refuses the whole array.
template<typename Record, typename Reader>
bool readAll(const QJsonArray &array, Reader reader, std::vector<std::shared_ptr<Record>> &out)
{
    // Counts what `out` already holds, as the records are appended to it.
    out.reserve(out.size() + size_t(array.size()));
    for (auto it = array.constBegin(), end = array.constEnd(); it != end; ++it) {
        const QJsonValue value = *it;
        if (!value.isObject())
            return false;
        auto record = reader(value.toObject());
        // Records read before the refusal stay in `out`, so a caller that gets false has to drop
        // the object that owns them.
        if (!record)
            return false;
        out.push_back(std::move(record));
    }
    return true;
}

} // namespace

// The comparison must stay strict, as std::sort requires: with <= two equal versions would each
// come before the other, which is undefined behaviour.
void sortVersionsNewestFirst(AbsPkgInfo &package)
{
    // verNum is parsed once per version at construction; the sort only compares numbers.
    std::sort(package.vers.begin(), package.vers.end(), [](const auto &a, const auto &b) { return b->verNum < a->verNum; });
}

bool FileRecordClaims::claim(const AbsPkgInfo &package, int index)
{
    for (const auto &version : package.vers) {
        if (versionOwners.emplace(version->id, index).first->second != index)
            return false;
        // Within one version a file id names one file: two files under one id would both be put in
        // place, but only one of them could be recorded, and the other never tracked.
        // A pair of version id and file id belongs to the package that holds the version id, so the
        // version ids above already keep each pair to one package.
        std::unordered_set<int> ids;
        ids.reserve(version->files.size());
        for (const auto &file : version->files) {
            if (!ids.insert(file->id).second)
                return false;
        }
        if (version->files.size() > 1) {
            QSet<QString> paths;
            paths.reserve(int(version->files.size()));
            for (const auto &file : version->files) {
                const QString key = installPathKey(file->path);
                if (paths.contains(key))
                    return false;
                paths.insert(key);
            }
        }
    }
    return true;
}

std::shared_ptr<PkgDepInfo> parsePkgDepInfo(const QJsonObject &object)
{
    QString name;
    QString ver;
    if (!readString(object, QLatin1String("name"), name) || !readString(object, QLatin1String("ver"), ver))
        return {};
    return std::make_shared<PkgDepInfo>(name, ver);
}

// Fills the record in place; when a key fails, the half-filled record is dropped with the pointer.
std::shared_ptr<VerPkgFile> parseVerPkgFile(const QJsonObject &object)
{
    auto file = std::make_shared<VerPkgFile>();
    if (!readIntegerText(object, QLatin1String("id"), file->id) || !readString(object, QLatin1String("name"), file->name)
        || !readString(object, QLatin1String("readme"), file->readme)
        || !readString(object, QLatin1String("path"), file->path)
        || !readIntegerText(object, QLatin1String("size"), file->size)
        || !readString(object, QLatin1String("sha256"), file->sha256))
        return {};
    return file;
}

// "files" and "deps" must both be present as arrays, though either may be empty.
std::shared_ptr<VerPkgInfo> parseVerPkgInfo(const QJsonObject &object)
{
    QString ver;
    QString run;
    QString readme;
    int id = 0;
    QJsonArray files;
    QJsonArray deps;
    if (!readString(object, QLatin1String("ver"), ver) || !readString(object, QLatin1String("run"), run)
        || !readIntegerText(object, QLatin1String("id"), id) || !readString(object, QLatin1String("readme"), readme)
        || !readArray(object, QLatin1String("files"), files) || !readArray(object, QLatin1String("deps"), deps))
        return {};
    // The scalar fields come first because the constructor needs them; the arrays are then read
    // straight into the record.
    auto version = std::make_shared<VerPkgInfo>(id, ver, run, readme);
    if (!readAll(files, parseVerPkgFile, version->files))
        return {};
    if (!readAll(deps, parsePkgDepInfo, version->deps))
        return {};
    return version;
}

std::shared_ptr<AbsPkgInfo> parseAbsPkgInfo(const QJsonObject &object)
{
    int id = 0;
    QString name;
    QString readme;
    QJsonArray vers;
    if (!readIntegerText(object, QLatin1String("id"), id) || !readString(object, QLatin1String("name"), name)
        || !readString(object, QLatin1String("readme"), readme) || !readArray(object, QLatin1String("ver"), vers))
        return {};
    auto package = std::make_shared<AbsPkgInfo>(id, name, readme);
    if (!readAll(vers, parseVerPkgInfo, package->vers))
        return {};
    // Both catalogue readers sort at this point, so users of a package can rely on its first
    // version having the greatest number.
    sortVersionsNewestFirst(*package);
    return package;
}

// Appends to `packages` without clearing it. The claims last for one call, so pairs are compared
// within this array only.
bool parsePackageList(const QJsonArray &data, PackageList &packages)
{
    FileRecordClaims claims;
    int index = 0;
    packages.reserve(packages.size() + size_t(data.size()));
    // `index` counts elements of `data`, not entries of `packages`, so records already in the list
    // do not shift it.
    for (auto it = data.constBegin(), end = data.constEnd(); it != end; ++it, ++index) {
        const QJsonValue value = *it;
        if (!value.isObject())
            return false;
        auto package = parseAbsPkgInfo(value.toObject());
        // The order matters: claim() dereferences the package, so the null test has to come first.
        if (!package || !claims.claim(*package, index))
            return false;
        packages.push_back(std::move(package));
    }
    return true;
}
