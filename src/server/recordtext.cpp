#include "server/recordtext.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int digestDigits = 64;
constexpr size_t digestBytes = 32;
constexpr size_t headBytes = 4;

int hexDigit(ushort c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A checksum as the catalogue writes it: exactly 64 lower-case hexadecimal digits. Anything else
// (upper case, another length) is kept as the text it is, so that it is given back unchanged.
template<typename Text>
bool isDigest(const Text &text)
{
    if (text.size() != digestDigits)
        return false;
    for (int i = 0; i < digestDigits; ++i) {
        if (hexDigit(text.at(i).unicode()) < 0)
            return false;
    }
    return true;
}

template<typename Text>
void writeDigest(const Text &text, char *out)
{
    for (size_t i = 0; i < digestBytes; ++i)
        out[i] = char((hexDigit(text.at(int(2 * i)).unicode()) << 4) | hexDigit(text.at(int(2 * i + 1)).unicode()));
}

bool isLatin1(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() > 0xFF)
            return false;
    }
    return true;
}

void writeHead(char *out, int size, unsigned form)
{
    const quint32 head = (quint32(size) << 2) | form;
    std::memcpy(out, &head, headBytes);
}

} // namespace

size_t RecordText::encodedSize(QStringView text) noexcept
{
    if (isDigest(text))
        return headBytes + digestBytes;
    return headBytes + size_t(text.size()) * (isLatin1(text) ? 1 : 2);
}

size_t RecordText::encodedSize(QLatin1String text) noexcept
{
    return headBytes + (isDigest(text) ? digestBytes : size_t(text.size()));
}

void RecordText::encode(QStringView text, char *out) noexcept
{
    Q_ASSERT(text.size() < (1 << 30));
    const int size = int(text.size());
    if (isDigest(text)) {
        writeHead(out, size, Digest);
        writeDigest(text, out + headBytes);
    } else if (isLatin1(text)) {
        writeHead(out, size, Latin1);
        for (int i = 0; i < size; ++i)
            out[headBytes + size_t(i)] = char(text.at(i).unicode());
    } else {
        writeHead(out, size, Utf16);
        std::memcpy(out + headBytes, text.data(), size_t(size) * 2);
    }
}

void RecordText::encode(QLatin1String text, char *out) noexcept
{
    Q_ASSERT(text.size() < (1 << 30));
    if (isDigest(text)) {
        writeHead(out, text.size(), Digest);
        writeDigest(text, out + headBytes);
    } else {
        writeHead(out, text.size(), Latin1);
        std::memcpy(out + headBytes, text.data(), size_t(text.size()));
    }
}

size_t RecordText::encodedSizeAt(const char *encoded) noexcept
{
    quint32 head;
    std::memcpy(&head, encoded, headBytes);
    const size_t size = head >> formBits;
    switch (Form(head & ((1u << formBits) - 1))) {
    case Latin1: return headBytes + size;
    case Utf16: return headBytes + 2 * size;
    case Digest: break;
    }
    return headBytes + digestBytes;
}

RecordText RecordText::owned(size_t bytes, char *&out)
{
    // malloc's alignment leaves the lowest bit free for the mark of a lent text.
    out = static_cast<char *>(std::malloc(bytes));
    Q_CHECK_PTR(out);
    RecordText text;
    text.bits = reinterpret_cast<quintptr>(out);
    return text;
}

RecordText::RecordText(QStringView text)
{
    if (text.isEmpty())
        return;
    char *out;
    *this = owned(encodedSize(text), out);
    encode(text, out);
}

RecordText::RecordText(const QString &text) : RecordText(QStringView(text)) {}

RecordText::RecordText(QLatin1String text)
{
    if (text.isEmpty())
        return;
    char *out;
    *this = owned(encodedSize(text), out);
    encode(text, out);
}

RecordText::RecordText(const RecordText &other)
{
    if (other.isEmpty())
        return;
    const size_t bytes = encodedSizeAt(other.encoded());
    char *out;
    *this = owned(bytes, out);
    std::memcpy(out, other.encoded(), bytes);
}

RecordText::RecordText(RecordText &&other) noexcept
{
    if (other.bits & lent)
        *this = RecordText(static_cast<const RecordText &>(other));
    else
        std::swap(bits, other.bits);
}

RecordText &RecordText::operator=(const RecordText &other)
{
    if (this != &other)
        *this = RecordText(other);
    return *this;
}

RecordText &RecordText::operator=(RecordText &&other) noexcept
{
    if (this == &other)
        return *this;
    if (other.bits & lent)
        return *this = RecordText(static_cast<const RecordText &>(other));
    release();
    bits = other.bits;
    other.bits = 0;
    return *this;
}

RecordText::~RecordText() { release(); }

void RecordText::release() noexcept
{
    if (bits && !(bits & lent))
        std::free(reinterpret_cast<void *>(bits));
    bits = 0;
}

unsigned RecordText::head() const noexcept
{
    quint32 head;
    std::memcpy(&head, encoded(), headBytes);
    return head;
}

int RecordText::size() const noexcept { return isEmpty() ? 0 : int(head() >> formBits); }

QString RecordText::toString() const
{
    // Empty but not null, as a text read from the catalogue always was.
    if (isEmpty())
        return QString(QLatin1String(""));
    switch (form()) {
    case Latin1: return QString::fromLatin1(data(), size());
    case Utf16: return QString(reinterpret_cast<const QChar *>(data()), size());
    case Digest: break;
    }
    static const char hex[] = "0123456789abcdef";
    QString text(digestDigits, Qt::Uninitialized);
    QChar *out = text.data();
    for (size_t i = 0; i < digestBytes; ++i) {
        const auto byte = static_cast<unsigned char>(data()[i]);
        *out++ = QLatin1Char(hex[byte >> 4]);
        *out++ = QLatin1Char(hex[byte & 15]);
    }
    return text;
}

bool RecordText::contains(QChar c) const noexcept
{
    if (isEmpty())
        return false;
    switch (form()) {
    case Latin1: return c.unicode() <= 0xFF && std::memchr(data(), c.unicode(), size_t(size())) != nullptr;
    case Utf16: return QStringView(reinterpret_cast<const QChar *>(data()), size()).contains(QStringView(&c, 1));
    case Digest: break;
    }
    return hexDigit(c.unicode()) >= 0 && toString().contains(c);
}

bool RecordText::contains(QStringView text, Qt::CaseSensitivity cs) const
{
    if (isEmpty())
        return QStringView().contains(text, cs);
    switch (form()) {
    case Latin1: return QLatin1String(data(), size()).contains(text, cs);
    case Utf16: return QStringView(reinterpret_cast<const QChar *>(data()), size()).contains(text, cs);
    case Digest: break;
    }
    return toString().contains(text, cs);
}

bool operator==(const RecordText &a, const RecordText &b) noexcept
{
    // Every text has one encoding only, so equal texts have equal bytes.
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() == b.isEmpty();
    const size_t bytes = RecordText::encodedSizeAt(a.encoded());
    return a.head() == b.head() && std::memcmp(a.encoded(), b.encoded(), bytes) == 0;
}

bool operator==(const RecordText &a, QStringView b) noexcept
{
    if (a.isEmpty())
        return b.isEmpty();
    if (a.size() != b.size())
        return false;
    switch (a.form()) {
    case RecordText::Latin1: return QLatin1String(a.data(), a.size()) == b;
    case RecordText::Utf16: return QStringView(reinterpret_cast<const QChar *>(a.data()), a.size()) == b;
    case RecordText::Digest: break;
    }
    if (!isDigest(b))
        return false;
    char bytes[digestBytes];
    writeDigest(b, bytes);
    return std::memcmp(bytes, a.data(), digestBytes) == 0;
}
