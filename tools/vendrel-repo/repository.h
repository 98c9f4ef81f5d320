#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>
#include <vector>

// One repository directory as served: the manifest "repo.json" read completely, with ids, sizes,
// checksums and compressed bodies computed. Nothing in it changes after loading, so the server's
// threads read it without locks.
struct RepoFile {
    int id = 0;
    QString name;
    QString readme;
    QString path;   // install path under the client's base directory
    QString source; // relative to the repository directory
    qint64 size = 0;
    QString sha256;
    std::shared_ptr<const std::string> compressed; // 4-byte big-endian length + zlib stream
};

struct RepoDependency {
    QString name;
    QString ver; // operator character followed by a version text
};

struct RepoVersion {
    int id = 0;
    QString ver;
    QString readme;
    QString run;
    std::vector<RepoDependency> dependencies;
    std::vector<RepoFile> files;
};

struct RepoPackage {
    int id = 0;
    QString name;
    QString readme;
    std::vector<RepoVersion> versions;
};

struct Repository {
    std::vector<RepoPackage> packages;

    // The whole catalogue reply, {"code":0,"data":[...]}, as compact JSON.
    QByteArray catalogueReply() const;
};

namespace RepoIds {
// Ids are derived from names, not from positions, so that reordering or extending the manifest
// leaves the ids of everything already installed by a client unchanged. These are the digests; the
// few entries whose digests coincide with another's get a salted digest when the manifest is read.
int packageId(const QString &name);
int versionId(const QString &name, const QString &ver);
int fileId(const QString &name, const QString &ver, const QString &path);
} // namespace RepoIds

// Reads "repo.json" in `directory`. On failure returns false with `error` naming the manifest
// entry or the file at fault; `repository` is then left untouched.
bool loadRepository(const QString &directory, Repository &repository, QString &error);
