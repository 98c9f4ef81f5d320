#pragma once

#include "server/localtoken.h"

#include <QMainWindow>
#include <QStringList>

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    MainWindow(bool selfCheck, bool ignoreMissing, const QString &base, const QStringList &checkPackages,
               QWidget *parent = nullptr);
    ~MainWindow() override;

    bool reloadToken();
    bool startFetch();

private:
    LocalTokenPtr token;
};
