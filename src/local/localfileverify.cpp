#include "local/localfileverify.h"

#include "platform/recordedfilecheck.h"

LocalFileVerify::LocalFileVerify(QObject *parent, const LocalPackageList &packages, const BaseDir &baseDir)
    : QThread(parent), packages(packages), baseDir(baseDir)
{
    qRegisterMetaType<LocalPackage *>("LocalPackage*");
    qRegisterMetaType<LocalFile *>("LocalFile*");
}

void LocalFileVerify::run()
{
    RecordedFileCheck check(baseDir, blockSize);
    // Lets the check stop inside a long file; the tests in the loops act only between files.
    const auto interrupted = [this] { return isInterruptionRequested(); };
    for (int i = 0; i < static_cast<int>(packages.size()); ++i) {
        if (isInterruptionRequested())
            return;
        // The member list shares ownership of the records, so the raw pointers sent out stay valid
        // while this object lives.
        LocalPackage *package = packages[static_cast<size_t>(i)].get();
        emit beginVerifyPackage(i, package);
        for (int j = 0; j < static_cast<int>(package->files.size()); ++j) {
            if (isInterruptionRequested())
                return;
            LocalFile *file = package->files[static_cast<size_t>(j)].get();
            // j restarts at 0 for each package, so it identifies a file only together with the
            // preceding beginVerifyPackage.
            emit beginVerifyFile(j, file);
            switch (check.check(file->path, file->checksum, interrupted)) {
            case RecordedFileCheck::Outcome::NotExists: emit fileNotExists(j, file); break;
            case RecordedFileCheck::Outcome::OpenFailed: emit fileOpenFailed(j, file); break;
            case RecordedFileCheck::Outcome::Mismatch: emit fileChecksumMismatch(j, file); break;
            case RecordedFileCheck::Outcome::Verified: emit fileVerified(j, file); break;
            case RecordedFileCheck::Outcome::Interrupted: return;
            }
        }
    }
    // Marks a complete pass, even one with failed files or an empty list.
    emit verifyDone();
}
