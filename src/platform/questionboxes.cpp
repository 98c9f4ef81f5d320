/*
 * Describes the program's questions and notices as message boxes and gets them answered in one of
 * two ways. The builder functions fill a MessageBoxSpec, and both classes use the same builders,
 * so a dialog and its unattended counterpart carry the same wording. MessageBoxQuestions passes
 * the spec to MessageBoxes::show, while UnattendedQuestions passes it to answer(), which obtains a
 * button without showing a dialog and hands a line about it to the sink. Where a question returns
 * a bool, the button is compared with the accepting one, and any other button counts as a refusal.
 */
#include "platform/questionboxes.h"

#include "platform/messagebox.h"

#include <QCoreApplication>
#include <QDir>
#include <QWidget>

namespace {

// The texts are the download queue's, where a person meets them, and keep its translations.
MessageBoxSpec retryBox(const QString &path, const QString &failure)
{
    MessageBoxSpec box;
    box.icon = QMessageBox::Warning;
    // Without a title the box would carry the bare program name.
    box.title = QCoreApplication::translate("DownloadManager", "Download Failed");
    box.text = QCoreApplication::translate("DownloadManager", "Some file failed to download.");
    // The reason for the failure comes first and the question last, with a blank line between
    // them.
    box.informativeText = failure + QStringLiteral("\n\n") + QCoreApplication::translate("DownloadManager", "Do you want to retry?");
    box.buttons = QMessageBox::Retry | QMessageBox::Cancel;
    box.defaultButton = QMessageBox::Retry;
    box.unattendedAnswer = QMessageBox::Retry;
    // The key holds the path, so two files have different keys, and the prefix keeps it apart from
    // the "kill:" key that endProgramBox makes for the same path.
    box.repeatKey = QStringLiteral("retry:") + path;
    box.repeatLimit = 3;
    // Cancel is the answer past the limit because retryDownload turns it into false. With Retry
    // here, a file that fails every time would be asked for again without end.
    box.afterLimit = QMessageBox::Cancel;
    return box;
}

// Only a notice: it names no buttons or answers of its own, and endProgramHolding drops whatever
// button comes back.
MessageBoxSpec removeFailedNotice(const QString &destination)
{
    MessageBoxSpec box;
    box.icon = QMessageBox::Warning;
    box.title = QCoreApplication::translate("DownloadManager", "Failed to remove file");
    box.text = QCoreApplication::translate("DownloadManager", "failed to remove file %1").arg(destination);
    return box;
}

MessageBoxSpec endProgramBox(const QString &destination)
{
    MessageBoxSpec box;
    box.icon = QMessageBox::Information;
    box.title = QCoreApplication::translate("DownloadManager", "Do you want to kill process and retry ?");
    box.text = QCoreApplication::translate("DownloadManager", "The app may be running, do you want to kill process and retry ?");
    // Cancel is the way out when ending the program does not free the file.
    box.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    box.defaultButton = QMessageBox::Ok;
    // Unattended, the program that holds the file is ended without a person agreeing to it, since
    // endProgramHolding reads Ok as true.
    box.unattendedAnswer = QMessageBox::Ok;
    // Counted by destination: "kill:C:/app/a.exe" and "kill:C:/app/b.exe" are different keys, so
    // each file has its own limit of 3.
    box.repeatKey = QStringLiteral("kill:") + destination;
    box.repeatLimit = 3;
    box.afterLimit = QMessageBox::Cancel;
    return box;
}

MessageBoxSpec moveFailedNotice(const QString &destination)
{
    MessageBoxSpec box;
    box.icon = QMessageBox::Warning;
    box.title = QCoreApplication::translate("DownloadManager", "Failed to move file");
    box.text = QCoreApplication::translate("DownloadManager", "faile to move file %1").arg(destination);
    return box;
}

MessageBoxSpec folderNotCreatedNotice(const QString &folder)
{
    MessageBoxSpec box;
    box.icon = QMessageBox::Warning;
    box.title = QCoreApplication::translate("DownloadManager", "Failed to create directories");
    box.text = QCoreApplication::translate("DownloadManager", "failed to create directory %1").arg(folder);
    return box;
}

// The questions about the catalogue and the installed packages below are the window's, where a
// person meets them, and keep its translations.

MessageBoxSpec forgetRemovedBox(const QString &name)
{
    MessageBoxSpec box;
    box.icon = QMessageBox::Information;
    box.title = QCoreApplication::translate("MainWindow", "Remote Packaged Removed");
    box.text = QCoreApplication::translate("MainWindow", "Package %1 removed, do you want to delete?").arg(name);
    box.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    // Unattended, the record stays: a server that stops listing a package, or answers an empty
    // catalogue, must not make a run forget what is installed.
    box.unattendedAnswer = QMessageBox::Cancel;
    return box;
}

// Lists both groups in one text. With a (readme "Tool", version 1.0) missing and b (readme "Lib",
// version 2.0) outdated, the untranslated report is "Missing:", "a(Tool):1.0", an empty line,
// "Need Update:", "b(Lib):2.0". A group without packages leaves out its heading too, and two empty
// lists give an empty report.
MessageBoxSpec downloadNeededBox(const QList<Questions::Package> &missing, const QList<Questions::Package> &outdated)
{
    QString report;
    if (!missing.isEmpty()) {
        report += QCoreApplication::translate("MainWindow", "Missing:");
        // Each entry brings its own leading line break, so the heading has none. The three values
        // go into one arg() call, which fills all places in a single pass: a "%2" inside a package
        // name stays as text, where chained calls would replace it.
        for (const Questions::Package &p : missing)
            report += QCoreApplication::translate("MainWindow", "\n%1(%2):%3").arg(p.name, p.readme, p.version);
    }
    if (!outdated.isEmpty()) {
        // The gap belongs between the groups, so it is added only when the missing ones were
        // written before; otherwise the report would begin with empty lines.
        if (!missing.isEmpty())
            report += QStringLiteral("\n\n");
        report += QCoreApplication::translate("MainWindow", "Need Update:");
        for (const Questions::Package &p : outdated)
            report += QCoreApplication::translate("MainWindow", "\n%1(%2):%3").arg(p.name, p.readme, p.version);
    }
    MessageBoxSpec box;
    box.icon = QMessageBox::Information;
    box.title = QCoreApplication::translate("MainWindow", "Nimbra Package Manager");
    box.text = QCoreApplication::translate("MainWindow", "Need to download/update packages");
    box.informativeText = report;
    box.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    box.defaultButton = QMessageBox::Ok;
    return box;
}

// The caller passes the title because the builder knows no window. `unmet` is shown as it comes,
// followed by an empty line and the question.
MessageBoxSpec installDespiteUnmetBox(const QString &title, const QString &name, const QString &version,
                                      const QString &unmet)
{
    MessageBoxSpec box;
    box.icon = QMessageBox::Warning;
    box.title = title;
    box.text = QCoreApplication::translate("MainWindow", "Installing %1 %2 leaves dependencies unmet").arg(name, version);
    box.informativeText = unmet + QStringLiteral("\n\n") + QCoreApplication::translate("MainWindow", "Install it anyway?");
    box.buttons = QMessageBox::Yes | QMessageBox::No;
    // The refusing button is the default, so pressing Enter without reading does not install a
    // package with unmet dependencies.
    box.defaultButton = QMessageBox::No;
    return box;
}

MessageBoxSpec replaceWithOlderBox(const QString &title, const QString &name, const QString &installed,
                                   const QString &older)
{
    MessageBoxSpec box;
    box.icon = QMessageBox::Question;
    box.title = title;
    // With name "Tool", installed "2.0" and older "1.5" the untranslated text reads "Tool 2.0 is
    // installed. Replace it with the older version 1.5?". The order of the arguments matters:
    // swapping the last two would name the wrong version as installed.
    box.text = QCoreApplication::translate("MainWindow", "%1 %2 is installed. Replace it with the older version %3?").arg(name, installed, older);
    box.buttons = QMessageBox::Yes | QMessageBox::No;
    // As in installDespiteUnmetBox, Enter alone keeps what is installed.
    box.defaultButton = QMessageBox::No;
    return box;
}

MessageBoxSpec updateProgramBox(const QString &version)
{
    MessageBoxSpec box;
    box.icon = QMessageBox::Information;
    box.title = QCoreApplication::translate("MainWindow", "Nimbra Package Manager");
    box.text = QCoreApplication::translate("MainWindow", "New version found");
    box.informativeText = QCoreApplication::translate("MainWindow", "A new version %1 found, do you want to update?").arg(version);
    box.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    box.defaultButton = QMessageBox::Ok;
    return box;
}

MessageBoxSpec importTokenBox(const QString &title)
{
    MessageBoxSpec box;
    box.icon = QMessageBox::Information;
    box.title = title;
    box.text = QCoreApplication::translate("MainWindow", "You do not have a valid token");
    box.informativeText = QCoreApplication::translate("MainWindow", "Do you want to import token?");
    box.buttons = QMessageBox::Yes | QMessageBox::No;
    // The default for a person is Yes, the opposite of the unattended answer below; the two are
    // set independently.
    box.defaultButton = QMessageBox::Yes;
    // Nobody is there to pick a file.
    box.unattendedAnswer = QMessageBox::No;
    return box;
}

MessageBoxSpec downloadDamagedAgainBox(const QString &title)
{
    MessageBoxSpec box;
    box.icon = QMessageBox::Warning;
    // Without a title the box would carry the bare program name.
    box.title = title;
    box.text = QCoreApplication::translate("LocalFileVerifyDialog", "Some files have been corrupted");
    box.informativeText = QCoreApplication::translate("LocalFileVerifyDialog", "Do you want to download from server?");
    box.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    box.defaultButton = QMessageBox::Ok;
    return box;
}

MessageBoxSpec noticeBox(const Questions::Notice &notice, const QString &title)
{
    MessageBoxSpec box;
    // Any kind other than Warning gets the information icon, so a kind added later would show as
    // information until it is handled here.
    box.icon = notice.kind == Questions::Notice::Warning ? QMessageBox::Warning : QMessageBox::Information;
    // The notice's own title wins; the caller's title only fills in for an empty one.
    box.title = notice.title.isEmpty() ? title : notice.title;
    box.text = notice.text;
    box.informativeText = notice.informativeText;
    return box;
}

} // namespace

// The window and the flag are separate because the window gives the boxes their title even when
// overWindow is false; the flag only decides whether it also becomes their parent.
MessageBoxQuestions::MessageBoxQuestions(QWidget *window, bool overWindow) : window(window), overWindow(overWindow) {}

MessageBoxQuestions::MessageBoxQuestions(const QString &title) : title(title) {}

// Read anew for each box, so a changed window title shows in the next one. The stored title counts
// only when there is no window.
QString MessageBoxQuestions::windowTitle() const { return window ? window->windowTitle() : title; }

// Null means that the box gets no parent, which is also the result when overWindow is set but
// there is no window.
QWidget *MessageBoxQuestions::over() const { return overWindow ? window : nullptr; }

bool MessageBoxQuestions::retryDownload(const QString &path, const QString &failure)
{
    return MessageBoxes::show(retryBox(path, failure)) == QMessageBox::Retry;
}

bool MessageBoxQuestions::endProgramHolding(const QString &destination)
{
    // The notice about the file comes before the question, which does not name the file itself.
    // Its answer is not used; only the second box decides.
    MessageBoxes::show(removeFailedNotice(destination));
    return MessageBoxes::show(endProgramBox(destination)) == QMessageBox::Ok;
}

void MessageBoxQuestions::fileNotReplaced(const QString &destination)
{
    MessageBoxes::show(moveFailedNotice(destination));
}

void MessageBoxQuestions::folderNotCreated(const QString &folder)
{
    MessageBoxes::show(folderNotCreatedNotice(folder));
}

bool MessageBoxQuestions::forgetRemovedPackage(const QString &name)
{
    return MessageBoxes::show(forgetRemovedBox(name)) == QMessageBox::Ok;
}

bool MessageBoxQuestions::downloadNeeded(const QList<Package> &missing, const QList<Package> &outdated)
{
    return MessageBoxes::show(downloadNeededBox(missing, outdated)) == QMessageBox::Ok;
}

bool MessageBoxQuestions::installDespiteUnmet(const QString &name, const QString &version, const QString &unmet)
{
    MessageBoxSpec box = installDespiteUnmetBox(windowTitle(), name, version, unmet);
    // The parent is set here and not in the builder, which UnattendedQuestions shares and for
    // which no window exists.
    box.parent = over();
    return MessageBoxes::show(box) == QMessageBox::Yes;
}

bool MessageBoxQuestions::replaceWithOlder(const QString &name, const QString &installed, const QString &older)
{
    MessageBoxSpec box = replaceWithOlderBox(windowTitle(), name, installed, older);
    box.parent = over();
    return MessageBoxes::show(box) == QMessageBox::Yes;
}

bool MessageBoxQuestions::updateProgram(const QString &version)
{
    return MessageBoxes::show(updateProgramBox(version)) == QMessageBox::Ok;
}

bool MessageBoxQuestions::importToken()
{
    return MessageBoxes::show(importTokenBox(windowTitle())) == QMessageBox::Yes;
}

bool MessageBoxQuestions::downloadDamagedAgain()
{
    return MessageBoxes::show(downloadDamagedAgainBox(windowTitle())) == QMessageBox::Ok;
}

QString MessageBoxQuestions::tokenFileToImport()
{
    // Asks for the file itself, starting in the home folder and offering *.tk files; importToken
    // only asks whether to import at all.
    return MessageBoxes::openFileName(over(), QCoreApplication::translate("MainWindow", "Select Token File"),
                                      QDir::homePath(), QCoreApplication::translate("MainWindow", "Token (*.tk)"));
}

void MessageBoxQuestions::notify(const Notice &notice)
{
    MessageBoxSpec box = noticeBox(notice, windowTitle());
    box.parent = over();
    MessageBoxes::show(box);
}

MessageBoxQuestions &MessageBoxQuestions::instance()
{
    // Made on the first call and shared by all later callers. The language guarantees that it is
    // made once even when threads arrive together.
    static MessageBoxQuestions questions;
    return questions;
}

// An empty sink is replaced by MessageBoxes::printLine, so answer() can call the sink without
// testing it. Inside the initializer `sink` means the parameter, which is tested before it is
// moved from.
UnattendedQuestions::UnattendedQuestions(LineSink sink, const QString &windowTitle)
    : sink(sink ? std::move(sink) : LineSink(MessageBoxes::printLine)), title(windowTitle)
{
}

namespace {

// Stands in for MessageBoxes::show. The table of repeats is taken by reference and not const, so
// that counts can carry over from one question to the next; a fresh table for each call would keep
// repeatLimit from ever being reached.
QMessageBox::StandardButton answer(const MessageBoxSpec &box, QHash<QString, int> &repeats,
                                   const UnattendedQuestions::LineSink &sink)
{
    const QMessageBox::StandardButton given = MessageBoxes::unattendedAnswer(box, repeats);
    // The line is made after the answer because it reports the button that was given.
    sink(MessageBoxes::unattendedLine(box, given));
    return given;
}

} // namespace

bool UnattendedQuestions::retryDownload(const QString &path, const QString &failure)
{
    return answer(retryBox(path, failure), repeats, sink) == QMessageBox::Retry;
}

bool UnattendedQuestions::endProgramHolding(const QString &destination)
{
    // Keeps the order of the attended version: the line about the file that could not be removed
    // precedes the one about ending the program.
    answer(removeFailedNotice(destination), repeats, sink);
    return answer(endProgramBox(destination), repeats, sink) == QMessageBox::Ok;
}

void UnattendedQuestions::fileNotReplaced(const QString &destination)
{
    answer(moveFailedNotice(destination), repeats, sink);
}

void UnattendedQuestions::folderNotCreated(const QString &folder)
{
    answer(folderNotCreatedNotice(folder), repeats, sink);
}

bool UnattendedQuestions::forgetRemovedPackage(const QString &name)
{
    // The box names Cancel as its unattended answer, which reads as false here, so the package is
    // kept on record.
    return answer(forgetRemovedBox(name), repeats, sink) == QMessageBox::Ok;
}

bool UnattendedQuestions::downloadNeeded(const QList<Package> &missing, const QList<Package> &outdated)
{
    return answer(downloadNeededBox(missing, outdated), repeats, sink) == QMessageBox::Ok;
}

bool UnattendedQuestions::installDespiteUnmet(const QString &name, const QString &version, const QString &unmet)
{
    // The box sets no unattended answer of its own, so the one that MessageBoxSpec starts with
    // applies; only Yes lets the installation go ahead.
    return answer(installDespiteUnmetBox(title, name, version, unmet), repeats, sink) == QMessageBox::Yes;
}

bool UnattendedQuestions::replaceWithOlder(const QString &name, const QString &installed, const QString &older)
{
    return answer(replaceWithOlderBox(title, name, installed, older), repeats, sink) == QMessageBox::Yes;
}

bool UnattendedQuestions::updateProgram(const QString &version)
{
    return answer(updateProgramBox(version), repeats, sink) == QMessageBox::Ok;
}

bool UnattendedQuestions::importToken()
{
    return answer(importTokenBox(title), repeats, sink) == QMessageBox::Yes;
}

bool UnattendedQuestions::downloadDamagedAgain()
{
    return answer(downloadDamagedAgainBox(title), repeats, sink) == QMessageBox::Ok;
}

// Agrees with importTokenBox, whose unattended answer is No: there is no file to name, and the
// empty string says so. Nothing is sent to the sink.
QString UnattendedQuestions::tokenFileToImport() { return QString(); }

// The button is dropped, as a notice asks nothing; the call is made for the line it sends to the
// sink.
void UnattendedQuestions::notify(const Notice &notice) { answer(noticeBox(notice, title), repeats, sink); }
