#include "core/checkreport.h"

#include "server/pkgrecords.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

QJsonValue versionValue(const QString &version) { return version.isEmpty() ? QJsonValue() : QJsonValue(version); }

QString commandName(CheckReport::Command command)
{
    switch (command) {
    case CheckReport::Command::Check: return QStringLiteral("check");
    case CheckReport::Command::SelfCheck: return QStringLiteral("update");
    case CheckReport::Command::List: break;
    }
    return QStringLiteral("list");
}

} // namespace

CheckReport::Package &CheckReport::package(const QString &name)
{
    for (Package &known : packages) {
        if (known.name == name)
            return known;
    }
    Package added;
    added.name = name;
    packages.append(added);
    return packages.last();
}

QString CheckReport::nameOf(Command command, int code)
{
    const bool self = command == Command::SelfCheck;
    switch (code) {
    case 0:
        if (command == Command::List)
            return QStringLiteral("listed");
        return self ? QStringLiteral("current") : QStringLiteral("ok");
    case 1: return self ? QStringLiteral("installerStarted") : QStringLiteral("unknownPackage");
    case 2: return self ? QStringLiteral("notUpdated") : QStringLiteral("declined");
    case 3: return QStringLiteral("fetchFailed");
    case 4: return QStringLiteral("incomplete");
    case 5: return QStringLiteral("busy");
    default: break;
    }
    return QStringLiteral("unknown");
}

QString CheckReport::meaningOf(const QString &name)
{
    static const QHash<QString, QString> meanings = {
        {QStringLiteral("ok"), QStringLiteral("every package checked is at the catalogue's newest version, or kept as "
                                              "installed, with every file in place")},
        {QStringLiteral("listed"), QStringLiteral("the installed packages are listed")},
        {QStringLiteral("current"), QStringLiteral("the program is at the catalogue's newest version")},
        {QStringLiteral("unknownPackage"), QStringLiteral("a named package is neither installed nor in the catalogue")},
        {QStringLiteral("installerStarted"), QStringLiteral("the new version's installer is in place with its "
                                                            "checksum and was opened")},
        {QStringLiteral("declined"), QStringLiteral("the download was declined")},
        {QStringLiteral("notUpdated"), QStringLiteral("no newer version was installed: the catalogue does not offer "
                                                      "the program, the update was declined, or its installer is "
                                                      "missing, does not match or could not be opened")},
        {QStringLiteral("noToken"), QStringLiteral("no valid access token is configured")},
        {QStringLiteral("invalidServerUrl"), QStringLiteral("server/url is not an http or https address")},
        {QStringLiteral("invalidPublicKey"), QStringLiteral("server/publickey holds something that is not a public key")},
        {QStringLiteral("fetchFailed"), QStringLiteral("the catalogue could not be fetched")},
        {QStringLiteral("incomplete"), QStringLiteral("not every file could be put in place")},
        {QStringLiteral("busy"), QStringLiteral("nothing was changed: another copy of the program is installing into "
                                                "the base directory, or the local database cannot be read")},
    };
    return meanings.value(name, QStringLiteral("an exit code this program does not give"));
}

QJsonObject CheckReport::toJson() const
{
    const QString name = exitName.isEmpty() ? nameOf(command, exitCode) : exitName;
    QJsonObject document;
    document.insert(QStringLiteral("format"), QStringLiteral("vendrel-report"));
    document.insert(QStringLiteral("version"), formatVersion);
    document.insert(QStringLiteral("command"), commandName(command));
    document.insert(QStringLiteral("exit"), QJsonObject{{QStringLiteral("code"), exitCode},
                                                        {QStringLiteral("name"), name},
                                                        {QStringLiteral("meaning"), meaningOf(name)}});
    if (!failure.isEmpty()) {
        QJsonObject error{{QStringLiteral("text"), failure}};
        if (!failureDetail.isEmpty())
            error.insert(QStringLiteral("detail"), failureDetail);
        document.insert(QStringLiteral("error"), error);
    }
    QJsonArray list;
    for (const Package &package : packages) {
        QJsonObject entry{{QStringLiteral("name"), package.name},
                          {QStringLiteral("installed"), versionValue(package.installed)},
                          {QStringLiteral("offered"), versionValue(package.offered)}};
        if (command == Command::List) {
            entry.insert(QStringLiteral("updateAvailable"),
                         !package.installed.isEmpty() && !package.offered.isEmpty()
                             && PkgVersion::fromString(package.installed) < PkgVersion::fromString(package.offered));
            list.append(entry);
            continue;
        }
        entry.insert(QStringLiteral("requested"), package.requested);
        entry.insert(QStringLiteral("action"), package.action);
        entry.insert(QStringLiteral("verified"), package.verified);
        QJsonArray files;
        for (const FileNotInPlace &file : package.notInPlace)
            files.append(QJsonObject{{QStringLiteral("path"), file.path},
                                     {QStringLiteral("problem"), file.problem},
                                     {QStringLiteral("reason"), file.reason}});
        entry.insert(QStringLiteral("notInPlace"), files);
        list.append(entry);
    }
    document.insert(QStringLiteral("packages"), list);
    return document;
}

QString CheckReport::toText() const
{
    const QString text = QString::fromUtf8(QJsonDocument(toJson()).toJson(QJsonDocument::Indented)).trimmed();
    QString ascii;
    ascii.reserve(text.size());
    // Outside strings the document is ASCII, so every escape lands inside one; a character beyond
    // the first plane is two UTF-16 units, each escaped, as JSON spells it.
    for (const QChar c : text) {
        if (c.unicode() < 0x7f)
            ascii += c;
        else
            ascii += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return ascii;
}
