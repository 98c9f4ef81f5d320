#include "app/mainwindow.h"

MainWindow::MainWindow(bool, bool, const QString &, const QStringList &, QWidget *parent) : QMainWindow(parent) {}

MainWindow::~MainWindow() = default;

bool MainWindow::reloadToken() { return false; }

bool MainWindow::startFetch() { return false; }
