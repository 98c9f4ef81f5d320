#include "support/unattendedrun.h"

#include <QProcess>

UnattendedResult runUnattended(const QString &baseDir, const QStringList &arguments,
                               const QProcessEnvironment &environment)
{
    QProcess vendrel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert(environment);
    vendrel.setProcessEnvironment(env);
    vendrel.start(qEnvironmentVariable("VENDREL_BUILD_DIR") + "/vendrel",
                  QStringList{"-b", baseDir, "--yes"} + arguments);
    UnattendedResult result;
    if (!vendrel.waitForFinished(120000)) {
        vendrel.kill();
        vendrel.waitForFinished();
        return result;
    }
    result.code = vendrel.exitStatus() == QProcess::NormalExit ? vendrel.exitCode() : -2;
    result.errors = QString::fromLocal8Bit(vendrel.readAllStandardError());
    return result;
}
