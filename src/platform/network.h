#pragma once

class QNetworkAccessManager;

// One inactivity time-out for every request of the program: a reply that receives nothing for this
// long is aborted and reported like any other network error. Read from config.ini at start.
namespace NetworkTimeout {
constexpr int defaultSeconds = 30;
void setSeconds(int seconds);
void setMilliseconds(int milliseconds);
int milliseconds();
// Applies the time-out to every request that `network` sends from now on.
void apply(QNetworkAccessManager &network);
} // namespace NetworkTimeout
