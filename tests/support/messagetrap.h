#pragma once

#include <QStringList>
#include <QtGlobal>

// Catches every message sent through Qt's logging (qDebug, qWarning, qCritical) (debug, warning, critical) while it
// lives, for tests that must show that a path prints nothing.
class MessageTrap
{
public:
    MessageTrap() : previous(qInstallMessageHandler(&MessageTrap::handle)) { caught().clear(); }
    ~MessageTrap() { qInstallMessageHandler(previous); }
    MessageTrap(const MessageTrap &) = delete;
    MessageTrap &operator=(const MessageTrap &) = delete;

    QStringList messages() const { return caught(); }

private:
    static QStringList &caught()
    {
        static QStringList list;
        return list;
    }
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message) { caught() << message; }

    QtMessageHandler previous;
};
