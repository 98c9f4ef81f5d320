#include "download/installgroup.h"

#include "ask/questions.h"
#include "download/failurereasons.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

InstallGroup::InstallGroup(Questions &questions, QObject *parent) : QObject(parent), questions(questions)
{
    timer.setSingleShot(true);
    timer.setInterval(delayMs);
    // A reply may be in flight: a question now would run a nested event loop inside it, so a file
    // that needs one waits for the end of the current item.
    connect(&timer, &QTimer::timeout, this, &InstallGroup::startFlush);
}

InstallGroup::~InstallGroup()
{
    // Verified files that were never put in place were never reported as installed either. The
    // group on the disk thread still uses its files: it ends first.
    if (flushTask.valid())
        flushTask.wait();
    for (std::vector<StagedFile> *group : {&flushing, &verified}) {
        for (StagedFile &item : *group) {
            if (item.file)
                item.file->close();
            QFile::remove(item.tempFilePath);
        }
    }
}

void InstallGroup::setLimits(int files, qint64 bytes)
{
    groupFiles = static_cast<size_t>(std::clamp(files, 1, maxFiles));
    groupBytes = std::clamp<qint64>(bytes, 1, maxBytes);
}

void InstallGroup::add(StagedFile staged, qint64 contentBytes)
{
    verified.push_back(std::move(staged));
    verifiedBytes += contentBytes;
    // A file that a question is waiting for (its first try found it busy) is asked about now,
    // between two items.
    const bool waiting = verified.size() > 1 && !verified.front().file;
    const bool isFull = full();
    // While one group is on its way to the disk the next may grow, but not without bound: open
    // files and unsynced bytes are what a slow disk would otherwise pile up.
    if (waiting || (isFull && flushTask.valid() && (verified.size() >= 2 * groupFiles || verifiedBytes >= 2 * groupBytes)))
        installAll(Asking::Ask);
    else if (isFull)
        startFlush();
    else if (!timer.isActive())
        timer.start();
}

bool InstallGroup::full() const { return verified.size() >= groupFiles || verifiedBytes >= groupBytes; }

std::vector<StagedFile> InstallGroup::takeVerified()
{
    std::vector<StagedFile> group = std::move(verified);
    verified.clear();
    verifiedBytes = 0;
    return group;
}

// The files of a group still open, that is still to be forced to the disk, in order.
QVector<QFileDevice *> InstallGroup::openFiles(const std::vector<StagedFile> &group)
{
    QVector<QFileDevice *> files;
    for (const StagedFile &item : group) {
        if (item.file)
            files << item.file.get();
    }
    return files;
}

void InstallGroup::startFlush()
{
    timer.stop();
    // One group at a time on the disk thread; the next one starts when it is done. While a group
    // is put in place with questions, the timer of the next one changes nothing.
    if (installing || flushTask.valid() || verified.empty())
        return;
    flushing = takeVerified();
    const QVector<QFileDevice *> files = openFiles(flushing);
    // The wait for the disk overlaps with fetching the next files; nothing on this thread touches
    // these files until the result is back.
    flushTask = std::async(std::launch::async, [this, files] {
        QVector<bool> onDisk = PlatformFiles::flushAllToDisk(files);
        QMetaObject::invokeMethod(this, &InstallGroup::groupFlushed, Qt::QueuedConnection);
        return onDisk;
    });
}

void InstallGroup::groupFlushed()
{
    // The group may have been finished already by a caller that could not wait for this turn.
    if (!flushTask.valid() || installing)
        return;
    if (placing) {
        // Nobody is asked any more: what cannot be put in place now is reported failed.
        finishFlushing(Asking::Never);
        if (verified.empty())
            finishPlacing();
        else
            startFlush();
        return;
    }
    finishFlushing(Asking::Defer);
    if (full())
        startFlush();
    else if (!verified.empty() && verified.back().file && !timer.isActive())
        timer.start();
}

// Waits for the group on the disk thread and puts it in place.
void InstallGroup::finishFlushing(Asking asking)
{
    if (!flushTask.valid())
        return;
    const QVector<bool> onDisk = flushTask.get();
    std::vector<StagedFile> group = std::move(flushing);
    flushing.clear();
    std::vector<StagedFile> waiting = putInPlace(group, onDisk, asking);
    // Left for a later try with questions, ahead of the files verified after them.
    verified.insert(verified.begin(), std::make_move_iterator(waiting.begin()), std::make_move_iterator(waiting.end()));
}

void InstallGroup::installAll(Asking asking)
{
    // A question's nested event loop may fire the group timer: the group in hand is finished first.
    if (installing)
        return;
    installing = true;
    timer.stop();
    finishFlushing(asking);
    if (!verified.empty()) {
        std::vector<StagedFile> group = takeVerified();
        verified = putInPlace(group, PlatformFiles::flushAllToDisk(openFiles(group)), asking);
    }
    installing = false;
}

bool InstallGroup::placeInBackground()
{
    timer.stop();
    if (placing)
        return true;
    if (installing || (!flushTask.valid() && verified.empty()))
        return false;
    placing = true;
    // A group already on the disk thread starts the next one when it is done.
    startFlush();
    return true;
}

void InstallGroup::placeNow()
{
    if (!placing)
        return;
    installAll(Asking::Never);
    finishPlacing();
}

void InstallGroup::finishPlacing()
{
    placing = false;
    emit placed();
}

// Renames a group whose files have been forced to the disk (onDisk: one result per file that was
// still open, in order); returns what a deferred try left for later.
std::vector<StagedFile> InstallGroup::putInPlace(std::vector<StagedFile> &group, const QVector<bool> &onDisk,
                                                 Asking asking)
{
    std::vector<StagedFile> waiting;
    int flushIndex = 0;
    for (StagedFile &item : group) {
        if (item.file) {
            if (!onDisk.value(flushIndex++)) {
                const qint64 room = PlatformFiles::freeSpace(QFileInfo(item.tempFilePath).absolutePath());
                item.file->close();
                QFile::remove(item.tempFilePath);
                emit failed(item.item, room == 0 ? FailureReasons::noSpace() : FailureReasons::cannotWrite());
                continue;
            }
            item.file->close();
            item.file.reset();
        }
        if (install(item, asking))
            emit installed(item.url, item.item, item.tempFilePath);
        else if (asking == Asking::Defer && QFileInfo::exists(item.tempFilePath))
            waiting.push_back(std::move(item));
    }
    return waiting;
}

// Puts a verified temporary file, already on the disk, in place; false when the destination keeps
// its old state. Deferred, a failure is left for a later try with questions and reports nothing.
// The reasons are the download queue's, in its words: they keep its translation context.
bool InstallGroup::install(StagedFile &item, Asking asking)
{
    using Replacement = Platform::Replacement;
    Platform &platform = Platform::instance();
    const QString &destination = item.destination;
    Replacement result = platform.replaceFile(item.tempFilePath, destination);
    if (result == Replacement::Done)
        return true;
    if (asking == Asking::Defer)
        return false;
    // Only a destination that a running program holds can be freed by ending that program; every
    // other failure is reported as it is and touches no process. The person is shown each program
    // that would end, and only those are ended; when none can be named there is nothing to ask.
    while (result == Replacement::Busy && asking == Asking::Ask) {
        const QList<Platform::HoldingProgram> holders = platform.programsHolding(destination);
        if (holders.isEmpty())
            break;
        QStringList names;
        QList<qint64> ids;
        for (const Platform::HoldingProgram &holder : holders) {
            names << QCoreApplication::translate("DownloadManager", "%1 (process %2)")
                         .arg(holder.name.isEmpty() ? QStringLiteral("?") : holder.name)
                         .arg(holder.id);
            ids << holder.id;
        }
        if (!questions.endProgramHolding(destination, names))
            break;
        platform.endPrograms(destination, ids);
        result = platform.replaceFile(item.tempFilePath, destination);
    }
    if (result == Replacement::Done)
        return true;

    QFile::remove(item.tempFilePath);
    if (asking == Asking::Ask)
        questions.fileNotReplaced(destination);
    switch (result) {
    case Replacement::Busy:
        emit failed(item.item, QCoreApplication::translate("DownloadManager", "the file is in use"));
        break;
    case Replacement::FolderInTheWay:
        emit failed(item.item, FailureReasons::folderInTheWay());
        break;
    case Replacement::NotWritable:
        emit failed(item.item, FailureReasons::cannotWriteToFolder());
        break;
    case Replacement::ReadOnly:
        emit failed(item.item, QCoreApplication::translate("DownloadManager", "the file is read-only"));
        break;
    case Replacement::NoSpace:
        emit failed(item.item, FailureReasons::noSpace());
        break;
    default:
        emit failed(item.item, QCoreApplication::translate("DownloadManager", "cannot replace the file"));
        break;
    }
    return false;
}
