#include "gui/viewthrottle.h"

ViewThrottle::ViewThrottle(int intervalMs, std::function<void()> show, QObject *parent)
    : QObject(parent), intervalMs(intervalMs), show(std::move(show))
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &ViewThrottle::flush);
}

void ViewThrottle::request()
{
    pending = true;
    if (!sinceShown.isValid() || sinceShown.elapsed() >= intervalMs) {
        flush();
        return;
    }
    if (!timer.isActive())
        timer.start(static_cast<int>(intervalMs - sinceShown.elapsed()));
}

void ViewThrottle::flush()
{
    timer.stop();
    sinceShown.restart();
    if (!pending)
        return;
    pending = false;
    show();
}
