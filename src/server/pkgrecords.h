#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <unordered_map>
#include <vector>

// A version number of three integers, read leniently from published version text.
struct PkgVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;

    static PkgVersion fromString(const QString &text);
};

bool operator<(const PkgVersion &a, const PkgVersion &b);
bool operator>(const PkgVersion &a, const PkgVersion &b);
bool operator<=(const PkgVersion &a, const PkgVersion &b);
bool operator>=(const PkgVersion &a, const PkgVersion &b);
bool operator==(const PkgVersion &a, const PkgVersion &b);
bool operator!=(const PkgVersion &a, const PkgVersion &b);

enum class DepOp { Any, Greater, Equal, Less };

struct PkgDepInfo {
    DepOp op = DepOp::Any;
    QString name;
    PkgVersion verNum;

    PkgDepInfo(const QString &name, const QString &versionText);
    bool matches(const PkgVersion &version) const;
};

struct VerPkgFile {
    int id = 0;
    QString name;
    QString readme;
    QString path;
    int size = 0;
    QString sha256;
};

struct VerPkgInfo {
    int id = 0;
    QString ver;
    PkgVersion verNum;
    QString run;
    QString readme;
    bool checked = false;
    std::vector<std::shared_ptr<VerPkgFile>> files;
    std::vector<std::shared_ptr<PkgDepInfo>> deps;

    VerPkgInfo(int id, const QString &ver, const QString &run, const QString &readme);
};

struct AbsPkgInfo {
    int id = 0;
    QString name;
    QString readme;
    bool checked = false;
    std::vector<std::shared_ptr<VerPkgInfo>> vers;

    AbsPkgInfo(int id, const QString &name, const QString &readme);
};

using PackageList = std::vector<std::shared_ptr<AbsPkgInfo>>;

// Greatest version number first; versions of equal number end in no particular order.
void sortVersionsNewestFirst(AbsPkgInfo &package);

// Installed files are recorded by version id and file id, and the store finds a package's files by
// its version id alone. When two packages of one catalogue share a version id, checking one would
// put the other's files in place and rewrite their records: the catalogue is refused at the second package, as at any other malformed package. So is
// a package with a version that lists one file id twice, or one install path twice under two
// spellings (installPathKey: "x/f.txt", "x/./f.txt", "X\\F.TXT" are one file on Windows): both
// files would be put in place at one path, only one of them could match.
class FileRecordClaims
{
public:
    // Claims the version ids and pairs of the package at `index`; false when an earlier package
    // holds one of them, or one of its versions repeats a file id or an install path.
    bool claim(const AbsPkgInfo &package, int index);

private:
    std::unordered_map<int, int> versionOwners;
};

// Readers of the catalogue's "data" array. A refused object gives an empty pointer; the list
// reader stops at the first refused element and keeps what it appended before.
bool parsePackageList(const QJsonArray &data, PackageList &packages);
std::shared_ptr<AbsPkgInfo> parseAbsPkgInfo(const QJsonObject &object);
std::shared_ptr<VerPkgInfo> parseVerPkgInfo(const QJsonObject &object);
std::shared_ptr<VerPkgFile> parseVerPkgFile(const QJsonObject &object);
std::shared_ptr<PkgDepInfo> parsePkgDepInfo(const QJsonObject &object);
