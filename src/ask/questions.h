#pragma once

#include <QtGlobal>
#include <QList>
#include <QString>
#include <QStringList>

class QObject;

// What the engine asks and tells the person running it while it works. A window answers with message boxes,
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

    // `destination` cannot be replaced because the running `programs` hold it (each named with its
    // process id). True: end those programs and try again; false: leave it as it is.
    virtual bool endProgramHolding(const QString &destination, const QStringList &programs) = 0;

    // `destination` keeps its old state after the questions about it.
    virtual void fileNotReplaced(const QString &destination) = 0;

    // The folder `folder` could not be made, so the file meant for it is not fetched.
    virtual void folderNotCreated(const QString &folder) = 0;

    // The installed package `name` is no longer in the catalogue. True: forget its record (its
    // files stay); false: keep it.
    virtual bool forgetRemovedPackage(const QString &name) = 0;

    // One package of a list put before the person.
    struct Package {
        QString name;
        QString readme;
        QString version;
    };
    // The packages asked for are `missing` or `outdated` here; `dependencies` are what they need
    // besides, missing or too old. True: fetch them all now.
    virtual bool downloadNeeded(const QList<Package> &missing, const QList<Package> &outdated,
                                const QList<Package> &dependencies) = 0;

    // Installing `name` at `version` leaves the dependencies described by `unmet` (one line each)
    // unmet. True: install it anyway.
    virtual bool installDespiteUnmet(const QString &name, const QString &version, const QString &unmet) = 0;

    // `name` is installed at `installed`; the download would put the older `older` in its place.
    // True: replace it.
    virtual bool replaceWithOlder(const QString &name, const QString &installed, const QString &older) = 0;

    // The catalogue offers this program at `version`, newer than the running one. True: fetch and
    // start its installer.
    virtual bool updateProgram(const QString &version) = 0;

    // There is no valid token to talk to the server with. True: the person will pick a token file.
    virtual bool importToken() = 0;

    // The verification found `missing` installed files absent and `damaged` ones changed. True: fetch
    // them again now.
    virtual bool downloadDamagedAgain(int missing, int damaged) = 0;

    // A token file to import, picked by the person; empty when none was picked.
    virtual QString tokenFileToImport() = 0;

    // Something the person should know, with nothing to decide: shown until acknowledged.
    struct Notice {
        enum Kind { Information, Warning };
        Kind kind = Information;
        // Empty: the title of whatever the run shows.
        QString title;
        QString text;
        QString informativeText;
        // What the notice is about, one package or file each (with why): listed below the text in
        // a box, one line each where lines are printed.
        QStringList items;

        static Notice warning(const QString &title, const QString &text, const QString &informativeText = QString())
        {
            Notice notice;
            notice.kind = Warning;
            notice.title = title;
            notice.text = text;
            notice.informativeText = informativeText;
            return notice;
        }
    };
    virtual void notify(const Notice &notice) = 0;

    // The window the person is working in (none: no window), over which the questions about a
    // choice made there are shown, where questions are shown at all.
    virtual void showOver(QObject *window) { Q_UNUSED(window) }
};
