// The JSON API's access token: one secret in a file of the data folder (`api-token`,
// owner-only, mode 0600), created at the first start that needs it, printed by
// `lathmere token` and replaced by `lathmere token --new`. Every API request carries it as
// "Authorization: Bearer <token>".
//
// The token is 32 random bytes from the system's generator as 64 hex digits. It is never
// logged; compare a request's token with token_matches() (constant time).
//
// Threading: any thread; the functions read and write the file at each call.
// Errors: each returns an empty token and sets *error (the file, the system's reason) when
// the file cannot be read or written; a token file whose mode lets others read it is
// tightened to 0600 on reading.
#pragma once

#include <QByteArray>
#include <QString>

namespace lathmere {

inline constexpr const char* kApiTokenFile = "api-token";

// The token file's path in `data_folder`.
QString api_token_path(const QString& data_folder);

// The token in the file, creating the file with a new token when it is missing.
QByteArray ensure_api_token(const QString& data_folder, QString* error);

// A new token replaces the file's (written beside it and renamed, mode 0600, owned as the
// old file was, or as the folder is, when made by root); a running server reads it at its
// next request, and the old one is refused from then on.
QByteArray replace_api_token(const QString& data_folder, QString* error);

// Whether the Authorization header `authorization` carries `token` ("Bearer" in any case,
// one blank). Constant time in the token's length; an empty token matches nothing.
bool token_matches(const QByteArray& authorization, const QByteArray& token);

}  // namespace lathmere
