#pragma once

#include "download/payloaddecoder.h"
#include "platform/paths.h"

#include <QByteArray>
#include <QString>

#include <memory>

class QFile;

// What the queue keeps of a large file whose transfer was cut off (the connection dropped, the
// person cancelled), so that a later try asks only for the rest: the content that arrived, under a
// name of its own in the destination's folder, and a description of it: which file it is (install
// path, checksum, file address without its token), the validator the server gave for the body
// (ETag or Last-Modified) and the resume point reached. A part is taken up again only for the same
// file, with a range request that the server honours only while the body is still the same one,
// and the checksum then decides as for any download: nothing kept is installed or recorded as it is.
//
// Bounded: a part is kept only from minBytes on; at most maxParts of them and maxBytes together
// (the newest stay), one a destination, none older than maxAgeDays. The descriptions lie in one
// folder of the base directory, so that every run can find and clean them all; a part without its
// description, or a description without its part, is removed. Only regular files are read or
// written there, never through a link.
class KeptParts
{
public:
    static constexpr qint64 minBytes = 1024 * 1024;
    static constexpr int maxParts = 4;
    static constexpr qint64 maxBytes = 8LL * 1024 * 1024 * 1024;
    static constexpr int maxAgeDays = 7;
    // The folder of the descriptions, in the base directory.
    static QString descriptionFolder() { return QStringLiteral(".vendrel-kept"); }

    // Which file a part belongs to.
    struct Identity {
        QString path;     // as the catalogue names it
        QString checksum; // of the whole content
        QString source;   // the file's address without query (the token is never kept)
    };
    // How the server named the body the part came from.
    struct Validator {
        QByteArray etag;         // a strong entity tag, or empty
        QByteArray lastModified; // used where there is no entity tag
        bool isEmpty() const { return etag.isEmpty() && lastModified.isEmpty(); }
        // The value for If-Range.
        QByteArray ifRange() const { return etag.isEmpty() ? lastModified : etag; }
    };
    struct Part {
        std::unique_ptr<QFile> file; // open for reading and writing, positioned at its end
        ResumePoint point;           // the file holds exactly point.contentOffset bytes
        Validator validator;
        qint64 bodySize = -1;        // the whole body's length, where the server told it
    };

    explicit KeptParts(const BaseDir &baseDir);

    // The part kept for `identity` at `destination` (a path BaseDir::join gave), taken by this run:
    // renamed to `tempFilePath` (a name that does not exist yet, in the same folder) and opened.
    // No file when there is none that can go on; whatever else was kept for `destination` is
    // removed then.
    Part take(const Identity &identity, const QString &destination, const QString &tempFilePath);

    // Keeps the first point.contentOffset bytes of `file`, the open temporary file `tempFilePath`
    // whose content is that of `identity` up to `point`, for `destination`. True when kept: the file
    // is then closed and renamed. False when it is not worth keeping or cannot be kept; the file is
    // then the caller's to discard. Nothing is forced to the disk (a person is waiting for the
    // window to close): a part that a crash damaged fails its checksum, and the file is fetched
    // again from its first byte.
    bool keep(const Identity &identity, const QString &destination, QFile &file, const QString &tempFilePath,
              const ResumePoint &point, const Validator &validator, qint64 bodySize);

    // Removes whatever is stale, beyond the caps, or without its other half.
    void sweep();
    // False once a sweep found no part anywhere (and none was kept since).
    bool mayHaveParts() const { return anyKept; }

    // Removes, in `folder`, kept content whose description is gone.
    void removeOrphans(const QString &folder) const;

    // Whether `fileName` (no folder) is the name of a kept part's content.
    static bool isPartFileName(const QString &fileName);

private:
    struct Description;
    static QString keyOf(const QString &path);
    QString descriptionPath(const QString &key) const;
    static QString partPath(const QString &destination, const QString &key);
    bool readDescription(const QString &path, Description *description) const;
    bool descriptionFolderUsable(bool create) const;
    void remove(const QString &key, const QString &destination) const;

    BaseDir baseDir;
    // Whether any part may be kept: false once a sweep found none, so that the many files of a
    // batch that have none cost nothing to look for.
    bool anyKept = true;
};
