#pragma once

#include "download/stagingfolder.h"
#include "local/localpackage.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVector>

#include <future>
#include <vector>

class QFileDevice;
class Questions;

// Puts verified files in place in groups. Forcing a file to the disk costs about as much for one
// small file as for a hundred, so verified files wait, still under their temporary names, until a
// group of them is forced to the disk at once and renamed: when the group holds `files` files or
// `bytes` of content, or when its first file has waited delayMs, the group is forced to the disk on
// a thread of its own while the queue fetches the next files, and renamed when that is done.
// Before any question to the user and at the end of a batch, the queue has everything verified put
// in place (installAll) before going on.
//
// Each file ends in exactly one of installed() (now at its destination, renamed in one step over
// whatever was there) or failed() (the destination keeps its old state, the temporary file is
// gone). Files never put in place are removed when the group is destroyed.
//
// A batch that ends early need not wait for the disk: placeInBackground() lets what was taken go on
// to its place group by group on the disk thread, without questions, and placed() follows the last
// of it; placeNow() finishes that on the calling thread instead.
class InstallGroup : public QObject
{
    Q_OBJECT
public:
    static constexpr int maxFiles = 128;
    static constexpr qint64 maxBytes = 64 * 1024 * 1024;
    static constexpr int delayMs = 250;

    // Every question goes to `questions`, which must outlive the group.
    explicit InstallGroup(Questions &questions, QObject *parent = nullptr);
    ~InstallGroup() override;

    // Smaller groups than the defaults above (never larger).
    void setLimits(int files, qint64 bytes);

    // How a file that cannot be renamed is handled. Ask: the questions decide (end the program
    // holding it, report it); Defer: it waits, unreported, for a later try with questions; Never:
    // it is reported failed without a question.
    enum class Asking { Ask, Defer, Never };

    // Takes a verified file whose `contentBytes` are written to its still open temporary file.
    void add(StagedFile staged, qint64 contentBytes);
    // Forces everything taken so far to the disk and renames it, now.
    void installAll(Asking asking);

    // Sends everything taken so far to its place on the disk thread, one group after the other,
    // renamed without questions (Never). True when something is on its way: placed() follows when
    // the last file is installed or failed. False, and no placed(), when nothing was left or a
    // group is being put in place with questions right now (its caller finishes it).
    bool placeInBackground();
    // Puts what placeInBackground left on its way in place now, on this thread, and emits placed();
    // nothing when nothing is on its way.
    void placeNow();

signals:
    void installed(QUrl url, LocalFile *file, QString tempFileName);
    void failed(LocalFile *file, QString reason);
    void placed();

private:
    bool full() const;
    std::vector<StagedFile> takeVerified();
    static QVector<QFileDevice *> openFiles(const std::vector<StagedFile> &group);
    void startFlush();
    void groupFlushed();
    void finishFlushing(Asking asking);
    std::vector<StagedFile> putInPlace(std::vector<StagedFile> &group, const QVector<bool> &onDisk, Asking asking);
    bool install(StagedFile &item, Asking asking);
    void finishPlacing();

    Questions &questions;
    // Fetched and verified, waiting under their temporary names.
    std::vector<StagedFile> verified;
    qint64 verifiedBytes = 0;
    size_t groupFiles = maxFiles;
    qint64 groupBytes = maxBytes;
    QTimer timer;
    bool installing = false;
    bool placing = false; // no more files come; what was taken goes to its place without questions
    // The group being forced to the disk on a thread of its own, and that thread's result.
    std::vector<StagedFile> flushing;
    std::future<QVector<bool>> flushTask;
};
