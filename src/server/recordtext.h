#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringView>

#include <cstddef>

// A text of a catalogue record, kept in the least memory that gives it back unchanged: one byte a
// character when every character is Latin-1 (most of a catalogue: names, versions, paths), two
// otherwise, and a SHA-256 checksum written as 64 lower-case hexadecimal digits as its 32 bytes. A
// catalogue holds hundreds of thousands of them; a QString would cost each one a 24-byte header,
// two bytes a character and an allocation of its own. It is given out as a QString where it is read.
//
// Its characters are its own, or lent by the block that holds the records of one package (see
// PackageDraft); a copy or a move always owns its characters, so no text points into a block that
// may be gone.
class RecordText
{
public:
    RecordText() noexcept = default;
    RecordText(const QString &text);
    RecordText(QStringView text);
    RecordText(QLatin1String text);
    RecordText(const char *utf8) : RecordText(QString::fromUtf8(utf8)) {}
    RecordText(const RecordText &other);
    RecordText(RecordText &&other) noexcept;
    RecordText &operator=(const RecordText &other);
    RecordText &operator=(RecordText &&other) noexcept;
    ~RecordText();

    QString toString() const;
    operator QString() const { return toString(); }
    bool isEmpty() const noexcept { return bits == 0; }
    // In UTF-16 units, as the QString has.
    int size() const noexcept;
    bool contains(QChar c) const noexcept;
    bool contains(QStringView text, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;
    bool contains(const QString &text, Qt::CaseSensitivity cs = Qt::CaseSensitive) const
    {
        return contains(QStringView(text), cs);
    }

    friend bool operator==(const RecordText &a, const RecordText &b) noexcept;
    friend bool operator==(const RecordText &a, QStringView b) noexcept;
    friend bool operator==(const RecordText &a, const QString &b) noexcept { return a == QStringView(b); }
    friend bool operator==(const QString &a, const RecordText &b) noexcept { return b == QStringView(a); }
    friend bool operator==(const RecordText &a, const char *b) { return a == QString::fromUtf8(b); }
    friend bool operator!=(const RecordText &a, const RecordText &b) noexcept { return !(a == b); }
    friend bool operator!=(const RecordText &a, const QString &b) noexcept { return !(a == b); }
    friend bool operator!=(const QString &a, const RecordText &b) noexcept { return !(b == a); }
    friend bool operator!=(const RecordText &a, const char *b) { return !(a == b); }

    // The encoded form: a 4-byte head (the size in UTF-16 units and the form), then the characters
    // or the checksum's bytes. Blocks of records hold texts in this form, 4-byte aligned.
    static size_t maxEncodedSize(QStringView text) noexcept { return 4 + 2 * size_t(text.size()); }
    static size_t maxEncodedSize(QLatin1String text) noexcept { return 4 + size_t(text.size()); }
    // Writes `text` encoded at `out`, which has room for maxEncodedSize(text) bytes; returns the
    // bytes written.
    static size_t encode(QStringView text, char *out) noexcept;
    static size_t encode(QLatin1String text, char *out) noexcept;
    // The size of an encoded text, head included.
    static size_t encodedSizeAt(const char *encoded) noexcept;

private:
    friend class PackageDraft;
    enum Form : unsigned { Latin1 = 0, Utf16 = 1, Digest = 2 };
    static constexpr int formBits = 2;
    static constexpr unsigned lent = 1;

    // Makes this empty text the one encoded at `encoded`, lent: not freed, copied out whole.
    void lend(const char *encoded) noexcept
    {
        Q_ASSERT(bits == 0 && (reinterpret_cast<quintptr>(encoded) & 3) == 0);
        bits = reinterpret_cast<quintptr>(encoded) | lent;
    }
    const char *encoded() const noexcept { return reinterpret_cast<const char *>(bits & ~quintptr(lent)); }
    unsigned head() const noexcept;
    Form form() const noexcept { return Form(head() & ((1u << formBits) - 1)); }
    const char *data() const noexcept { return encoded() + 4; }
    template<typename Text>
    static RecordText owned(Text text);
    void release() noexcept;

    // The encoded text's address, its lowest bit set when the text is lent; 0 for the empty text.
    quintptr bits = 0;
};
