/*
 * Builds an in-memory token from the given text and password; the result is null when either is
 * empty.
 */
#include "core/token.h"

LocalTokenPtr defaultToken(const QString &text, const QString &password, const QDateTime &now)
{
    if (text.isEmpty() || password.isEmpty())
        return {};
    auto token = std::make_shared<LocalToken>();
    token->token = text;
    token->password = password;
    token->expire = now.addYears(10);
    return token;
}
