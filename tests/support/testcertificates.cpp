/*
 * Makes a certificate authority and server certificates with OpenSSL and stores them as PEM files.
 * Both public functions build and sign in memory through make() and save certificate and key
 * through write(). The authority reaches makeServer only as ca.pem and ca.key, so makeAuthority
 * must have run on the same folder first. Errors travel up as text, and an empty string means
 * success.
 */
#include "support/testcertificates.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>

namespace {

// One deleter serves the three smart pointers: the pointer's type selects the matching OpenSSL
// function.
struct Free {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
    void operator()(X509 *cert) const { X509_free(cert); }
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;

QString lastError(const char *step)
{
    char text[256] = {};
    // ERR_get_error takes the oldest entry off the thread's error queue, so a second call would
    // report a different one or none.
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return QStringLiteral("%1: %2").arg(QLatin1String(step), QLatin1String(text));
}

bool addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context names the certificates from which computed values are taken: "hash" reads the
    // subject's public key, "keyid:always" the issuer's key identifier.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    const bool added = X509_add_ext(cert, extension, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed whether or not it was added.
    X509_EXTENSION_free(extension);
    return added;
}

QString writePem(const QString &path, const std::function<int(BIO *)> &write)
{
    Bio bio(BIO_new(BIO_s_mem()));
    // The callback keeps the convention of the PEM_write_bio functions, which return 1 on success.
    if (!bio || write(bio.get()) != 1)
        return lastError("PEM");
    char *data = nullptr;
    // data points into the BIO's own buffer, so bio must stay alive until the file is written.
    const long size = BIO_get_mem_data(bio.get(), &data);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data, size) != size)
        return path + QStringLiteral(": ") + file.errorString();
    return QString();
}

QString write(const QString &folder, const QString &name, X509 *cert, EVP_PKEY *key)
{
    QString error = writePem(folder + QLatin1Char('/') + name + QStringLiteral(".pem"),
                             [cert](BIO *bio) { return PEM_write_bio_X509(bio, cert); });
    if (error.isEmpty())
        error = writePem(folder + QLatin1Char('/') + name + QStringLiteral(".key"), [key](BIO *bio) {
            // Without a cipher the key is written unencrypted, which lets readKey load it with no
            // passphrase.
            return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        });
    return error;
}

// A certificate for `commonName` with its key; self-signed when `issuer` is null.
QString make(Cert &cert, Key &key, const QString &commonName, X509 *issuer, EVP_PKEY *issuerKey,
             const QList<QPair<int, QByteArray>> &extensions)
{
    // Shared by all calls in the process, so that certificates of one issuer differ in serial
    // number: the first gets 1, the next 2.
    static long serial = 1;
    key.reset(EVP_EC_gen("P-256"));
    cert.reset(X509_new());
    if (!key || !cert)
        return lastError("key");
    // The version field counts from zero: 2 stands for X.509 version 3, the one that allows
    // extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Offsets are seconds from now. Validity starts an hour back, which tolerates a clock that is
    // slightly behind, and ends after 172800 seconds.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
    // Must come before the extensions, since the "hash" key identifier is computed from this key.
    X509_set_pubkey(cert.get(), key.get());
    const QByteArray name = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(name.constData()), -1, -1, 0);
    // Without an issuer the certificate is its own signer and takes its own subject as issuer
    // name, so the subject has to be set by now.
    X509 *signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    for (const auto &extension : extensions) {
        if (!addExtension(cert.get(), signer, extension.first, extension.second.constData()))
            return lastError(extension.second.constData());
    }
    // The signature covers all fields, so signing comes last; a later change would invalidate it.
    if (X509_sign(cert.get(), issuerKey ? issuerKey : key.get(), EVP_sha256()) == 0)
        return lastError("sign");
    return QString();
}

Cert readCertificate(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray pem = file.readAll();
    // The BIO reads the array in place, so pem has to outlive it.
    Bio bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    return Cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

Key readKey(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray pem = file.readAll();
    Bio bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    return Key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

} // namespace

QString TestCertificates::makeAuthority(const QString &folder)
{
    Cert cert;
    Key key;
    QString error = make(cert, key, QStringLiteral("Vendrel Test Authority"), nullptr, nullptr,
                         {{NID_basic_constraints, "critical,CA:TRUE"},
                          {NID_key_usage, "critical,keyCertSign,cRLSign"},
                          {NID_subject_key_identifier, "hash"}});
    return error.isEmpty() ? write(folder, QStringLiteral("ca"), cert.get(), key.get()) : error;
}

QString TestCertificates::makeServer(const QString &folder, const QString &name, const QString &commonName,
                                     const QString &subjectAltName)
{
    const Cert authority = readCertificate(folder + QStringLiteral("/ca.pem"));
    const Key authorityKey = readKey(folder + QStringLiteral("/ca.key"));
    if (!authority || !authorityKey)
        return QStringLiteral("no authority in ") + folder;
    Cert cert;
    Key key;
    // "keyid:always" fails if the issuer has no subject key identifier; makeAuthority adds one
    // through its "hash" extension.
    QString error = make(cert, key, commonName, authority.get(), authorityKey.get(),
                         {{NID_basic_constraints, "CA:FALSE"},
                          {NID_ext_key_usage, "serverAuth"},
                          {NID_subject_key_identifier, "hash"},
                          {NID_authority_key_identifier, "keyid:always"},
                          {NID_subject_alt_name, subjectAltName.toLatin1()}});
    return error.isEmpty() ? write(folder, name, cert.get(), key.get()) : error;
}
