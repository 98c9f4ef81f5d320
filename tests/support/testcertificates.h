#pragma once

#include <QString>

// A private certificate authority and server certificates signed by it, made in-process with the
// TLS library the program links, so that the TLS tests need no openssl command on the machine
// (there is none beside a Windows build). Keys are P-256, certificates last two days.
class TestCertificates
{
public:
    // Writes <folder>/ca.pem and ca.key. Returns an empty string, or what went wrong.
    static QString makeAuthority(const QString &folder);
    // Writes <folder>/<name>.pem and <name>.key for `commonName`, with `subjectAltName` in the
    // configuration syntax ("IP:127.0.0.1,DNS:localhost"), signed by the authority of `folder`.
    static QString makeServer(const QString &folder, const QString &name, const QString &commonName,
                              const QString &subjectAltName);
};
