#pragma once

#include "server/pkgrecords.h"
#include "server/recordtext.h"

#include <QLatin1String>
#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

// One package as the catalogue reader finds it, field by field, made into records once it has been
// read whole. Its size is known then: the package's records, their shared pointers' counts and
// their texts go into one allocation of that size, instead of one for each record and each text
// (a catalogue of 50 000 packages has millions of them). Equal texts of one package (a file's path
// in each version, the program a version runs) are kept once. The allocation is freed when the
// last pointer to any of its records goes: a version held alone keeps its package's block, and
// nothing else. A draft is cleared and filled again for each package.
class PackageDraft
{
public:
    // A text of the draft; `none` for the empty text.
    using Text = qint32;
    static constexpr Text none = -1;

    void clear();
    Text text(QStringView text);
    Text text(QLatin1String text);

    void setPackage(int id, const QString &name, Text readme);
    int fileCount() const { return int(files.size()); }
    int dependencyCount() const { return int(deps.size()); }
    void addFile(int id, Text name, Text readme, Text path, int size, Text sha256);
    void addDependency(const QString &name, const QString &versionText);
    // A version holds the files and dependencies added since the counts were `firstFile` and
    // `firstDependency`: a version's arrays are read inside its object, before it is complete.
    void addVersion(int id, Text ver, const PkgVersion &verNum, Text run, Text readme, int firstFile,
                    int firstDependency);

    // The package's records, versions newest first.
    std::shared_ptr<AbsPkgInfo> build() const;

private:
    struct File {
        int id;
        int size;
        Text name, readme, path, sha256;
    };
    struct Dependency {
        QString name;
        DepOp op;
        PkgVersion verNum;
    };
    struct Version {
        int id;
        PkgVersion verNum;
        Text ver, run, readme;
        int firstFile, fileCount, firstDependency, dependencyCount;
    };
    // Equal encoded texts of the package, found by their bytes: open addressing over the offsets
    // of `texts`; a slot of an earlier package (an older generation) is free.
    struct Slot {
        Text at = none;
        quint32 generation = 0;
    };

    template<typename Chars>
    Text encode(Chars text);
    Text keep(Text at);
    void growSharing();

    int id = 0;
    QString name;
    Text readme = none;
    std::vector<Version> versions;
    std::vector<File> files;
    std::vector<Dependency> deps;
    // Every text of the package, encoded, each at a 4-byte boundary.
    std::vector<char> texts;
    std::vector<Slot> sharing;
    quint32 generation = 1;
    int sharingUsed = 0;
};
