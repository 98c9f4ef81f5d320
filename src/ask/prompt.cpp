#include "ask/prompt.h"

#include "ask/console.h"

#include <QCoreApplication>
#include <QDir>

QString programTitle()
{
    // The window's form names the program; the version follows, as on the window.
    return QStringLiteral("%1 %2").arg(QCoreApplication::translate("MainWindow", "Package Manager"),
                                       QStringLiteral(VENDREL_PROGRAM_VERSION));
}

namespace Prompts {

// The texts are the download queue's, where a person meets them, and keep its translations.

Prompt retryDownload(const QString &path, const QString &failure)
{
    Prompt prompt;
    prompt.icon = Prompt::Warning;
    // Without a title the box would carry the bare program name.
    prompt.title = QCoreApplication::translate("DownloadManager", "Download Failed");
    prompt.text = QCoreApplication::translate("DownloadManager", "Some file failed to download.");
    prompt.informativeText =
        failure + QStringLiteral("\n\n") + QCoreApplication::translate("DownloadManager", "Do you want to retry?");
    prompt.buttons = Prompt::Retry | Prompt::Cancel;
    prompt.defaultButton = Prompt::Retry;
    prompt.unattendedAnswer = Prompt::Retry;
    prompt.repeatKey = QStringLiteral("retry:") + path;
    prompt.repeatLimit = 3;
    prompt.afterLimit = Prompt::Cancel;
    return prompt;
}

Prompt removeFailed(const QString &destination)
{
    Prompt prompt;
    prompt.icon = Prompt::Warning;
    prompt.title = QCoreApplication::translate("DownloadManager", "Failed to remove file");
    prompt.text = QCoreApplication::translate("DownloadManager", "failed to remove file %1").arg(QDir::toNativeSeparators(destination));
    return prompt;
}

Prompt endProgramHolding(const QString &destination, const QStringList &programs)
{
    Prompt prompt;
    prompt.icon = Prompt::Information;
    prompt.title = QCoreApplication::translate("DownloadManager", "Do you want to kill process and retry ?");
    prompt.text =
        QCoreApplication::translate("DownloadManager", "The app may be running, do you want to kill process and retry ?");
    // Exactly what would be ended, so that nobody loses work in a program they did not expect.
    prompt.informativeText = QCoreApplication::translate("DownloadManager", "Programs holding %1:\n%2")
                                 .arg(QDir::toNativeSeparators(destination), programs.join(QLatin1Char('\n')));
    // Cancel is the way out when ending the program does not free the file.
    prompt.buttons = Prompt::Ok | Prompt::Cancel;
    prompt.defaultButton = Prompt::Ok;
    prompt.unattendedAnswer = Prompt::Ok;
    prompt.repeatKey = QStringLiteral("kill:") + destination;
    prompt.repeatLimit = 3;
    prompt.afterLimit = Prompt::Cancel;
    return prompt;
}

Prompt fileNotReplaced(const QString &destination)
{
    Prompt prompt;
    prompt.icon = Prompt::Warning;
    prompt.title = QCoreApplication::translate("DownloadManager", "Failed to move file");
    prompt.text = QCoreApplication::translate("DownloadManager", "faile to move file %1").arg(QDir::toNativeSeparators(destination));
    return prompt;
}

Prompt folderNotCreated(const QString &folder)
{
    Prompt prompt;
    prompt.icon = Prompt::Warning;
    prompt.title = QCoreApplication::translate("DownloadManager", "Failed to create directories");
    prompt.text = QCoreApplication::translate("DownloadManager", "failed to create directory %1").arg(QDir::toNativeSeparators(folder));
    return prompt;
}

// The questions about the catalogue and the installed packages below are the window's, where a
// person meets them, and keep its translations.

Prompt forgetRemovedPackage(const QString &name)
{
    Prompt prompt;
    prompt.icon = Prompt::Information;
    prompt.title = QCoreApplication::translate("MainWindow", "Remote Packaged Removed");
    prompt.text = QCoreApplication::translate("MainWindow", "Package %1 removed, do you want to delete?").arg(name);
    prompt.buttons = Prompt::Ok | Prompt::Cancel;
    // Unattended, the record stays: a server that stops listing a package, or answers an empty
    // catalogue, must not make a run forget what is installed.
    prompt.unattendedAnswer = Prompt::Cancel;
    return prompt;
}

Prompt downloadNeeded(const QList<Questions::Package> &missing, const QList<Questions::Package> &outdated,
                      const QList<Questions::Package> &dependencies)
{
    QString report;
    const auto section = [&report](const QString &heading, const QList<Questions::Package> &packages) {
        if (packages.isEmpty())
            return;
        if (!report.isEmpty())
            report += QStringLiteral("\n\n");
        report += heading;
        for (const Questions::Package &p : packages)
            report += QCoreApplication::translate("MainWindow", "\n%1(%2):%3").arg(p.name, p.readme, p.version);
    };
    section(QCoreApplication::translate("MainWindow", "Missing:"), missing);
    section(QCoreApplication::translate("MainWindow", "Need Update:"), outdated);
    // What the named packages need comes apart from them: the person named those, not these.
    section(QCoreApplication::translate("MainWindow", "Needed by them:"), dependencies);
    Prompt prompt;
    prompt.icon = Prompt::Information;
    prompt.title = QCoreApplication::translate("MainWindow", "Nimbra Package Manager");
    prompt.text = QCoreApplication::translate("MainWindow", "Need to download/update packages");
    prompt.informativeText = report;
    prompt.buttons = Prompt::Ok | Prompt::Cancel;
    prompt.defaultButton = Prompt::Ok;
    return prompt;
}

Prompt installDespiteUnmet(const QString &name, const QString &version, const QString &unmet)
{
    Prompt prompt;
    prompt.icon = Prompt::Warning;
    prompt.title = programTitle();
    prompt.overWindow = true;
    prompt.text = QCoreApplication::translate("MainWindow", "Installing %1 %2 leaves dependencies unmet").arg(name, version);
    prompt.informativeText =
        unmet + QStringLiteral("\n\n") + QCoreApplication::translate("MainWindow", "Install it anyway?");
    prompt.buttons = Prompt::Yes | Prompt::No;
    prompt.defaultButton = Prompt::No;
    return prompt;
}

Prompt replaceWithOlder(const QString &name, const QString &installed, const QString &older)
{
    Prompt prompt;
    prompt.icon = Prompt::Question;
    prompt.title = programTitle();
    prompt.overWindow = true;
    prompt.text = QCoreApplication::translate("MainWindow", "%1 %2 is installed. Replace it with the older version %3?")
                      .arg(name, installed, older);
    prompt.buttons = Prompt::Yes | Prompt::No;
    prompt.defaultButton = Prompt::No;
    return prompt;
}

Prompt updateProgram(const QString &version)
{
    Prompt prompt;
    prompt.icon = Prompt::Information;
    prompt.title = QCoreApplication::translate("MainWindow", "Nimbra Package Manager");
    prompt.text = QCoreApplication::translate("MainWindow", "New version found");
    prompt.informativeText =
        QCoreApplication::translate("MainWindow", "A new version %1 found, do you want to update?").arg(version);
    prompt.buttons = Prompt::Ok | Prompt::Cancel;
    prompt.defaultButton = Prompt::Ok;
    return prompt;
}

Prompt importToken()
{
    Prompt prompt;
    prompt.icon = Prompt::Information;
    prompt.title = programTitle();
    prompt.text = QCoreApplication::translate("MainWindow", "You do not have a valid token");
    prompt.informativeText = QCoreApplication::translate("MainWindow", "Do you want to import token?");
    prompt.buttons = Prompt::Yes | Prompt::No;
    prompt.defaultButton = Prompt::Yes;
    // Nobody is there to pick a file.
    prompt.unattendedAnswer = Prompt::No;
    return prompt;
}

Prompt downloadDamagedAgain(int missing, int damaged)
{
    Prompt prompt;
    prompt.icon = Prompt::Warning;
    // Only the verification asks it, under its window's title, with or without the window.
    prompt.title = QCoreApplication::translate("LocalFileVerifyDialog", "Verify Local Files");
    // A file that is not there was never damaged: a download that did not complete leaves files
    // missing, and calling them corrupted would send the person looking for a fault on the disk.
    if (missing == 0)
        prompt.text = QCoreApplication::translate("LocalFileVerifyDialog", "Some files have been corrupted");
    else if (damaged == 0)
        prompt.text = QCoreApplication::translate("LocalFileVerifyDialog", "Some files are missing");
    else
        prompt.text = QCoreApplication::translate("LocalFileVerifyDialog", "Some files are missing or have been corrupted");
    prompt.informativeText = QCoreApplication::translate("LocalFileVerifyDialog", "Do you want to download from server?");
    prompt.buttons = Prompt::Ok | Prompt::Cancel;
    prompt.defaultButton = Prompt::Ok;
    return prompt;
}

Prompt notice(const Questions::Notice &notice)
{
    Prompt prompt;
    prompt.icon = notice.kind == Questions::Notice::Warning ? Prompt::Warning : Prompt::Information;
    prompt.title = notice.title.isEmpty() ? programTitle() : notice.title;
    prompt.overWindow = true;
    prompt.text = notice.text;
    prompt.informativeText = notice.informativeText;
    prompt.items = notice.items;
    return prompt;
}

namespace {

Prompt::Button firstButton(int buttons)
{
    for (int bit = Prompt::Ok; bit <= Prompt::Cancel; bit <<= 1) {
        if (buttons & bit)
            return static_cast<Prompt::Button>(bit);
    }
    return Prompt::NoButton;
}

QString buttonName(Prompt::Button button)
{
    switch (button) {
    case Prompt::Ok: return QStringLiteral("OK");
    case Prompt::Cancel: return QStringLiteral("Cancel");
    case Prompt::Yes: return QStringLiteral("Yes");
    case Prompt::No: return QStringLiteral("No");
    case Prompt::Retry: return QStringLiteral("Retry");
    case Prompt::NoButton: break;
    }
    return QString::number(button);
}

} // namespace

Prompt::Button unattendedAnswer(const Prompt &prompt, QHash<QString, int> &repeats)
{
    Prompt::Button answer = prompt.unattendedAnswer;
    if (answer == Prompt::NoButton)
        answer = prompt.defaultButton != Prompt::NoButton ? prompt.defaultButton : firstButton(prompt.buttons);
    if (!prompt.repeatKey.isEmpty()) {
        int &count = repeats[prompt.repeatKey];
        if (count >= prompt.repeatLimit)
            return prompt.afterLimit;
        ++count;
    }
    return answer;
}

QStringList unattendedLines(const Prompt &prompt, Prompt::Button answer)
{
    QString line = QStringLiteral("[%1] %2").arg(Console::oneLine(prompt.title), Console::oneLine(prompt.text));
    if (!prompt.informativeText.isEmpty())
        line += QStringLiteral(" -- ") + Console::oneLine(prompt.informativeText);
    QStringList lines{line + QStringLiteral(" => ") + buttonName(answer)};
    for (const QString &item : prompt.items)
        lines << QStringLiteral("  ") + Console::oneLine(item);
    return lines;
}

QString boxInformativeText(const Prompt &prompt)
{
    QString text = prompt.informativeText;
    if (!prompt.items.isEmpty()) {
        if (!text.isEmpty())
            text += QStringLiteral("\n\n");
        text += prompt.items.join(QLatin1Char('\n'));
    }
    return text;
}

} // namespace Prompts
