#pragma once

#include "server/localtoken.h"

#include <QDateTime>

// The configured default token with an expiry ten calendar years after `now` (a 29 February
// becomes 28 February), or none when its text or password is not configured.
LocalTokenPtr defaultToken(const QString &text, const QString &password, const QDateTime &now);
