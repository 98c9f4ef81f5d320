#pragma once

#include "download/keptparts.h"
#include "local/localpackage.h"
#include "platform/paths.h"

#include <QFile>
#include <QSet>
#include <QString>
#include <QUrl>

#include <memory>

// A file of the batch under its temporary name in its destination's own folder: being written,
// or fetched and verified and waiting to be put in place.
struct StagedFile {
    LocalFile *item = nullptr;
    QUrl url;
    QString tempFilePath;
    QString destination;
    std::unique_ptr<QFile> file; // open until its content is on the disk

    // Closes and removes the temporary file, if there is one.
    void discard();
};

// Where the download queue writes: the destination folders under the base directory, the hidden
// temporary files in them, what an earlier run left behind, and the free space. Everything that
// can be known about a destination before its bytes are fetched is judged here, so that a file
// that cannot be put in place is not downloaded at all.
//
// Temporary files are named ".vendrel-<pid>-XXXXXX.part": hidden, and carrying the writer's
// process id, so that a later run can tell an abandoned file from one that a program still running
// is writing. Those of processes that no longer run are removed the first time a batch writes to
// their folder, as is kept content whose description is gone (KeptParts). The kept parts of the
// whole base directory are swept the first time a batch stages a file.
class StagingFolder
{
public:
    explicit StagingFolder(const BaseDir &baseDir);

    // Whether `fileName` (a name without folder) is one of the temporary files this program writes.
    static bool isTemporaryFileName(const QString &fileName);

    enum class Refusal {
        None,
        PathRefused,      // outside the base directory, or a name Windows could not hold
        FolderInTheWay,   // a folder stands at the destination
        FolderNotCreated, // the destination's folder is missing and could not be made
        NotWritable,      // the folder refuses new files
    };
    struct Staging {
        Refusal refusal = Refusal::None;
        QString destination; // empty for PathRefused
        QString folder;
        std::unique_ptr<QFile> file; // the temporary file, open for writing, when not refused
    };
    // Checks the destination of `relative` (a path the server named), makes its folder when
    // missing, cleans the folder of leftovers the first time, and opens a new temporary file in it.
    Staging stage(const QString &relative);

    // The same, for a file whose turn has not come yet: only where that has no effect of its own
    // (a folder this batch has already checked, a destination that is neither a link nor a folder);
    // otherwise nothing is made and the file is left to stage() in its turn.
    Staging stageAhead(const QString &relative);

    // The parts kept of files cut off, in these folders.
    KeptParts &keptParts() { return kept; }
    // A temporary file name in `folder` that is free at this moment, for a kept part to be taken to.
    static QString freeTemporaryName(const QString &folder);

    // Whether `size` more bytes fit into `folder`. True when the file system does not tell: the
    // write will.
    bool hasRoomFor(const QString &folder, qint64 size);
    // Whether a write of `size` bytes to `file` failed because its disk is full.
    static bool failedForSpace(const QFile &file, qint64 size);

private:
    std::unique_ptr<QFile> createTemporaryFile(const QString &folder);
    void removeLeftovers(const QString &folder);

    BaseDir baseDir;
    KeptParts kept;
    bool swept = false;
    // Folders of this batch that exist, lie inside the base directory and were cleaned of leftovers.
    QSet<QString> checkedFolders;
    QString roomFolder; // where free space was last asked for, and what is left of it
    qint64 roomLeft = -1;
};
