#include "platform/questionboxes.h"

#include "platform/messagebox.h"

#include <QCoreApplication>

namespace {

// The texts are the download queue's, where a person meets them, and keep its translations.
MessageBoxSpec retryBox(const QString &path, const QString &failure)
{
    MessageBoxSpec box;
    box.icon = QMessageBox::Warning;
    // Without a title the box would carry the bare program name.
    box.title = QCoreApplication::translate("DownloadManager", "Download Failed");
    box.text = QCoreApplication::translate("DownloadManager", "Some file failed to download.");
    box.informativeText = failure + QStringLiteral("\n\n") + QCoreApplication::translate("DownloadManager", "Do you want to retry?");
    box.buttons = QMessageBox::Retry | QMessageBox::Cancel;
    box.defaultButton = QMessageBox::Retry;
    box.unattendedAnswer = QMessageBox::Retry;
    box.repeatKey = QStringLiteral("retry:") + path;
    box.repeatLimit = 3;
    box.afterLimit = QMessageBox::Cancel;
    return box;
}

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
    box.unattendedAnswer = QMessageBox::Ok;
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

} // namespace

bool MessageBoxQuestions::retryDownload(const QString &path, const QString &failure)
{
    return MessageBoxes::show(retryBox(path, failure)) == QMessageBox::Retry;
}

bool MessageBoxQuestions::endProgramHolding(const QString &destination)
{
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

MessageBoxQuestions &MessageBoxQuestions::instance()
{
    static MessageBoxQuestions questions;
    return questions;
}

UnattendedQuestions::UnattendedQuestions(LineSink sink) : sink(sink ? std::move(sink) : LineSink(MessageBoxes::printLine)) {}

namespace {

QMessageBox::StandardButton answer(const MessageBoxSpec &box, QHash<QString, int> &repeats,
                                   const UnattendedQuestions::LineSink &sink)
{
    const QMessageBox::StandardButton given = MessageBoxes::unattendedAnswer(box, repeats);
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
