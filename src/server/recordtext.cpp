#include "server/recordtext.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int digestDigits = 64;
constexpr size_t digestBytes = 32;
constexpr size_t headBytes = 4;

// The value of each lower-case hexadecimal digit, -1 for anything else.
struct HexDigits {
    signed char value[128];
    constexpr HexDigits() : value()
    {
        for (int c = 0; c < 128; ++c)
            value[c] = c >= '0' && c <= '9' ? char(c - '0') : c >= 'a' && c <= 'f' ? char(c - 'a' + 10) : -1;
    }
};
constexpr HexDigits hexDigits;

int hexDigit(ushort c) { return c < 128 ? hexDigits.value[c] : -1; }

// A checksum as the catalogue writes it, exactly 64 lower-case hexadecimal digits, as its bytes at
// `out`; false for anything else (upper case, another length), which is kept as the text it is, so
// that it is given back unchanged.
template<typename Text>
bool writeDigest(const Text &text, char *out)
{
    if (text.size() != digestDigits)
        return false;
    for (int i = 0; i < int(digestBytes); ++i) {
        const int high = hexDigit(text.at(2 * i).unicode());
        const int low = hexDigit(text.at(2 * i + 1).unicode());
        if ((high | low) < 0)
            return false;
        out[i] = char((high << 4) | low);
    }
    return true;
}

bool isLatin1(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() > 0xFF)
            return false;
    }
    return true;
}

void writeHead(char *out, qsizetype size, unsigned form)
{
    Q_ASSERT(size < (1 << 30));
    const quint32 head = (quint32(size) << 2) | form;
    std::memcpy(out, &head, headBytes);
}

} // namespace

size_t RecordText::encode(QStringView text, char *out) noexcept
{
    const qsizetype size = text.size();
    if (writeDigest(text, out + headBytes)) {
        writeHead(out, size, Digest);
        return headBytes + digestBytes;
    }
    if (isLatin1(text)) {
        writeHead(out, size, Latin1);
        for (qsizetype i = 0; i < size; ++i)
            out[headBytes + size_t(i)] = char(text.at(i).unicode());
        return headBytes + size_t(size);
    }
    writeHead(out, size, Utf16);
    std::memcpy(out + headBytes, text.data(), size_t(size) * 2);
    return headBytes + size_t(size) * 2;
}

size_t RecordText::encode(QLatin1String text, char *out) noexcept
{
    if (writeDigest(text, out + headBytes)) {
        writeHead(out, text.size(), Digest);
        return headBytes + digestBytes;
    }
    writeHead(out, text.size(), Latin1);
    std::memcpy(out + headBytes, text.data(), size_t(text.size()));
    return headBytes + size_t(text.size());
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

template<typename Text>
RecordText RecordText::owned(Text text)
{
    RecordText owned;
    if (text.isEmpty())
        return owned;
    // malloc's alignment leaves the lowest bit free for the mark of a lent text.
    char *out = static_cast<char *>(std::malloc(maxEncodedSize(text)));
    Q_CHECK_PTR(out);
    const size_t bytes = encode(text, out);
    if (bytes < maxEncodedSize(text))
        out = static_cast<char *>(std::realloc(out, bytes));
    owned.bits = reinterpret_cast<quintptr>(out);
    return owned;
}

RecordText::RecordText(QStringView text) : RecordText(owned(text)) {}

RecordText::RecordText(const QString &text) : RecordText(owned(QStringView(text))) {}

RecordText::RecordText(QLatin1String text) : RecordText(owned(text)) {}

RecordText::RecordText(const RecordText &other)
{
    if (other.isEmpty())
        return;
    const size_t bytes = encodedSizeAt(other.encoded());
    char *out = static_cast<char *>(std::malloc(bytes));
    Q_CHECK_PTR(out);
    std::memcpy(out, other.encoded(), bytes);
    bits = reinterpret_cast<quintptr>(out);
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
    char bytes[digestBytes];
    return writeDigest(b, bytes) && std::memcmp(bytes, a.data(), digestBytes) == 0;
}
