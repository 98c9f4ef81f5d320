#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

// Keeps a window's widgets from following a fast job report by report: a change asked for within
// `intervalMs` of the last showing waits for the rest of that interval, and the changes that came
// meanwhile are shown together. A run of many small files would otherwise spend its time repainting.
class ViewThrottle : public QObject
{
    Q_OBJECT
public:
    ViewThrottle(int intervalMs, std::function<void()> show, QObject *parent = nullptr);

    // Something changed: shown now when the last showing is older than the interval, else once the
    // interval is over.
    void request();
    // Shows what is pending now (at the end of a run, before a box or a close).
    void flush();

private:
    int intervalMs;
    std::function<void()> show;
    QTimer timer;
    QElapsedTimer sinceShown;
    bool pending = false;
};
