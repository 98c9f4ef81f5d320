/*
 * Turns a list of packages into canned replies on an HttpTestServer, so that a client can verify a
 * token, read the catalogue and download files. Ids are not stored: publish() hands them out by
 * counting through the list and versionId() repeats that count to find them again, so the two
 * loops must stay in step. The server is held by reference and has to outlive the repository.
 */
#include "support/fakerepository.h"

#include "server/protocol.h"

#include <QJsonDocument>
#include <QJsonObject>

FakeRepository::FakeRepository(HttpTestServer &server, const QList<Package> &packages) : server(server)
{
    HttpTestServer::Reply verify;
    verify.body = R"({"code":0,"data":"dl"})";
    verify.contentType = QStringLiteral("application/json");
    server.on(QLatin1String(Protocol::tokenVerifyPath), verify);
    publish(packages);
}

// Walks the list in the order publish() numbers it: with A (1.0, 2.0) and B (1.0), B 1.0 gets 102.
// The first match wins if a name and version occur twice; -1 means there is none.
int FakeRepository::versionId(const QString &name, const QString &ver) const
{
    int id = 100;
    for (const Package &p : packages) {
        for (const Version &v : p.versions) {
            if (p.name == name && v.ver == ver)
                return id;
            ++id;
        }
    }
    return -1;
}

QString FakeRepository::filePath(const QString &name, const QString &ver, int fileIndex) const
{
    return Protocol::filePath(versionId(name, ver), fileIndex + 1);
}

QStringList FakeRepository::fileRequests() const
{
    QStringList files;
    for (const QString &path : server.requestedPaths()) {
        if (path.startsWith(QLatin1String(Protocol::filePathPrefix)))
            files << path;
    }
    return files;
}

QByteArray FakeRepository::catalogueBody(const QJsonArray &data, int code)
{
    QJsonObject envelope;
    envelope.insert(QStringLiteral("code"), code);
    envelope.insert(QStringLiteral("data"), data);
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

// Numbering restarts at 100 on each call, so replies under reused ids are overwritten, while file
// paths that are not reused keep their earlier reply.
void FakeRepository::publish(const QList<Package> &newPackages)
{
    packages = newPackages;
    QJsonArray data;
    int packageId = 1;
    int vid = 100;
    for (const Package &p : packages) {
        QJsonArray versions;
        for (const Version &v : p.versions) {
            QJsonArray files;
            int fid = 1;
            for (const File &f : v.files) {
                // Size and hash describe the plain content, although the body registered below is
                // compressed.
                QJsonObject file{{"id", QString::number(fid)},
                                 {"name", f.path.section('/', -1)},
                                 {"readme", ""},
                                 {"path", f.path},
                                 {"size", QString::number(f.content.size())},
                                 {"sha256", HttpTestServer::sha256Hex(f.content)}};
                files.append(file);
                HttpTestServer::Reply reply;
                reply.body = HttpTestServer::compress(f.content);
                server.on(Protocol::filePath(vid, fid), reply);
                ++fid;
            }
            QJsonArray deps;
            for (const auto &d : v.deps)
                deps.append(QJsonObject{{"name", d.first}, {"ver", d.second}});
            versions.append(QJsonObject{{"id", QString::number(vid)},
                                        {"ver", v.ver},
                                        {"run", v.run},
                                        {"readme", QStringLiteral("about %1 %2").arg(p.name, v.ver)},
                                        {"files", files},
                                        {"deps", deps}});
            ++vid;
        }
        data.append(QJsonObject{{"id", QString::number(packageId++)}, {"name", p.name}, {"readme", p.readme}, {"ver", versions}});
    }
    // Registered after the files because the server is already answering: a client that reads the
    // new catalogue finds its files in place.
    HttpTestServer::Reply catalogue;
    catalogue.body = catalogueBody(data);
    catalogue.contentType = QStringLiteral("application/json");
    server.on(QLatin1String(Protocol::cataloguePath), catalogue);
}
