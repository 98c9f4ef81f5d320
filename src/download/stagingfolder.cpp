#include "download/stagingfolder.h"

#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

const QRegularExpression &temporaryNamePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\.vendrel-([0-9]+)-[A-Za-z0-9]{6}\\.part$"));
    return pattern;
}

} // namespace

void StagedFile::discard()
{
    if (!file)
        return;
    file->close();
    QFile::remove(tempFilePath);
    file.reset();
}

StagingFolder::StagingFolder(const BaseDir &baseDir) : baseDir(baseDir), kept(baseDir) {}

bool StagingFolder::isTemporaryFileName(const QString &fileName)
{
    return temporaryNamePattern().match(fileName).hasMatch();
}

StagingFolder::Staging StagingFolder::stage(const QString &relative)
{
    if (!swept) {
        swept = true;
        kept.sweep();
    }
    Staging staging;
    // A folder already checked in this batch needs no second walk through the links above it: only
    // the file itself can still be a link somewhere else.
    const QString joined = baseDir.joinBelow(relative);
    const QFileInfo info(joined);
    const QString folder = info.absolutePath();
    const bool known = !joined.isEmpty() && checkedFolders.contains(folder) && !info.isSymLink();
    staging.destination = known ? joined : baseDir.join(relative);
    staging.folder = folder;
    if (staging.destination.isEmpty()) {
        staging.refusal = Refusal::PathRefused;
        return staging;
    }
    if (info.isDir() && !info.isSymLink()) {
        staging.refusal = Refusal::FolderInTheWay;
        return staging;
    }
    if (!checkedFolders.contains(folder)) {
        // A folder made just now holds no leftovers to look for.
        const bool existed = QFileInfo(folder).isDir();
        if (!existed && !QDir().mkpath(folder)) {
            staging.refusal = Refusal::FolderNotCreated;
            return staging;
        }
        checkedFolders.insert(folder);
        if (existed)
            removeLeftovers(folder);
    }
    staging.file = createTemporaryFile(folder);
    if (!staging.file)
        staging.refusal = Refusal::NotWritable;
    return staging;
}

StagingFolder::Staging StagingFolder::stageAhead(const QString &relative)
{
    Staging staging;
    const QString joined = baseDir.joinBelow(relative);
    if (joined.isEmpty())
        return staging;
    const QFileInfo info(joined);
    const QString folder = info.absolutePath();
    if (!checkedFolders.contains(folder) || info.isSymLink() || info.isDir())
        return staging;
    staging.destination = joined;
    staging.folder = folder;
    staging.file = createTemporaryFile(folder);
    return staging;
}

namespace {

QString temporaryName(const QString &folder)
{
    static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    static const QString pid = QString::number(QCoreApplication::applicationPid());
    QString suffix(6, QLatin1Char('0'));
    for (QChar &c : suffix)
        c = alphabet.at(static_cast<int>(QRandomGenerator::global()->bounded(alphabet.size())));
    return QStringLiteral("%1/.vendrel-%2-%3.part").arg(folder, pid, suffix);
}

} // namespace

QString StagingFolder::freeTemporaryName(const QString &folder)
{
    QString name = temporaryName(folder);
    for (int attempt = 0; attempt < 64 && (QFileInfo::exists(name) || QFileInfo(name).isSymLink()); ++attempt)
        name = temporaryName(folder);
    return name;
}

// Created with the permissions any new file of the user gets, as the installed file must have
// them. Null when the folder refuses new files.
std::unique_ptr<QFile> StagingFolder::createTemporaryFile(const QString &folder)
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        auto temp = std::make_unique<QFile>(temporaryName(folder));
        if (temp->open(QIODevice::ReadWrite | QIODevice::NewOnly))
            return temp;
        if (!temp->exists())
            break; // not a clash of names
    }
    return nullptr;
}

void StagingFolder::removeLeftovers(const QString &folder)
{
    const QDir dir(folder);
    const QStringList candidates =
        dir.entryList({QStringLiteral(".vendrel-*.part")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : candidates) {
        const QRegularExpressionMatch match = temporaryNamePattern().match(name);
        if (!match.hasMatch())
            continue;
        const qint64 pid = match.captured(1).toLongLong();
        if (pid != QCoreApplication::applicationPid() && !PlatformFiles::processExists(pid))
            QFile::remove(dir.filePath(name));
    }
    kept.removeOrphans(folder);
}

bool StagingFolder::hasRoomFor(const QString &folder, qint64 size)
{
    // Asking the file system for every small file costs more than the file; the figure from the
    // last look at the same folder, less what has been promised since, will do while the file is
    // small against it. A disk that fills meanwhile still fails the write itself.
    if (folder != roomFolder || roomLeft < 0 || size > roomLeft / 8) {
        roomFolder = folder;
        roomLeft = PlatformFiles::freeSpace(folder);
    }
    if (roomLeft < 0)
        return true;
    if (size > roomLeft)
        return false;
    roomLeft -= size;
    return true;
}

bool StagingFolder::failedForSpace(const QFile &file, qint64 size)
{
    const qint64 room = PlatformFiles::freeSpace(QFileInfo(file.fileName()).absolutePath());
    return file.error() == QFileDevice::ResourceError || (room >= 0 && room < size);
}
