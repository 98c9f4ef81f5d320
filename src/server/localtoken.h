#pragma once

#include <QDateTime>
#include <QString>

#include <memory>

// The access token sent with catalogue and verification requests.
struct LocalToken {
    QString token;
    QString password;
    QDateTime expire;
};

using LocalTokenPtr = std::shared_ptr<LocalToken>;
