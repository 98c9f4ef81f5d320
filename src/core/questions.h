#pragma once

#include <QString>

// What the engine asks the person running it while it works. A window answers with message boxes,
// an unattended run with the default answer; the engine does not know which.
//
// Each call returns only when it is answered. An implementation may run a nested event loop.
class Questions
{
public:
    virtual ~Questions() = default;

    // The file at `path` (relative to the base directory) failed to download; `failure` names it
    // and says why. True: fetch it again now; false: give up the whole batch.
    virtual bool retryDownload(const QString &path, const QString &failure) = 0;

    // `destination` cannot be replaced because a running program holds it. True: end the programs
    // holding it and try again; false: leave it as it is.
    virtual bool endProgramHolding(const QString &destination) = 0;

    // `destination` keeps its old state after the questions about it.
    virtual void fileNotReplaced(const QString &destination) = 0;

    // The folder `folder` could not be made, so the file meant for it is not fetched.
    virtual void folderNotCreated(const QString &folder) = 0;
};
