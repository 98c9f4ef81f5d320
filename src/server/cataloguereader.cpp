#include "server/cataloguereader.h"

#include <QIODevice>
#include <QSet>
#include <QString>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Nesting of values under keys the catalogue does not use; deeper text is left to the general reader.
const int maxSkipDepth = 64;

// Well-formed UTF-8 of Unicode scalar values other than noncharacters. Anything else is left to the
// general reader, whose verdict on it is the one that counts.
bool plainUtf8(const unsigned char *s, const unsigned char *end)
{
    while (s < end) {
        const unsigned c = *s;
        if (c < 0x80) {
            ++s;
            continue;
        }
        // `more` counts the bytes after the lead byte and `cp` gathers the code point: E2 82 AC
        // gives more = 2 and cp = 2, then 0x82, then 0x20AC.
        int more;
        unsigned cp;
        // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The sequence takes more + 1 bytes, so this has to come before s[i] is read: a three-byte
        // form with two bytes left is cut short.
        if (end - s <= more)
            return false;
        for (int i = 1; i <= more; ++i) {
            if ((s[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i] & 0x3F);
        }
        // Overlong and out-of-range forms: E0 80 80 gives 0, which needs no three bytes, and F4 90
        // 80 80 gives 0x110000, past the last code point. Two-byte forms need no test, as a lead
        // of C2 already starts at 0x80.
        if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        // Surrogates, then the last two code points of each plane (0x1FFFF & 0xFFFE is 0xFFFE),
        // then the separate block of noncharacters.
        if ((cp >= 0xD800 && cp <= 0xDFFF) || (cp & 0xFFFE) == 0xFFFE || (cp >= 0xFDD0 && cp <= 0xFDEF))
            return false;
        s += more + 1;
    }
    return true;
}

// A string token of the body, between its quotes. Its bytes stay where they are only until the
// reader reads on: it is turned into a value at once.
struct Token {
    const char *begin = nullptr;
    const char *end = nullptr;
    bool escaped = false;
    bool nonAscii = false;
};

// An object's key, decoded: known keys are short and plain, so anything longer is no key of ours.
struct Key {
    char text[16];
    int length = -1;

    bool is(const char *key, size_t size) const { return length == int(size) && std::memcmp(text, key, size) == 0; }
};

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Equal texts within one package (a file's name, path and checksum in each of its versions, the
// program a version runs) are kept once: the records share the string instead of holding copies.
class SharedTexts
{
public:
    QString keep(QString text)
    {
        if (text.isEmpty())
            return text;
        const auto it = texts.constFind(text);
        if (it != texts.constEnd())
            return *it;
        texts.insert(text);
        return text;
    }
    void clear()
    {
        if (!texts.isEmpty())
            texts.clear();
    }

private:
    QSet<QString> texts;
};

class Reader
{
public:
    // The whole body in memory.
    Reader(const char *begin, const char *end) : p(begin), end(end), base(begin) {}
    // A body read from `device` as the reader goes, `chunkBytes` at a time.
    Reader(QIODevice *device, int chunkBytes) : device(device), chunk(qMax(chunkBytes, 1))
    {
        buffer.resize(chunk);
        p = end = base = buffer.constData();
    }

    // Where each accepted package lies in the body goes here; with `spansOnly` the records
    // themselves are not kept.
    std::vector<CatalogueReader::PackageSpan> *spans = nullptr;
    bool spansOnly = false;

    // One package object, alone (a span of an accepted body).
    std::shared_ptr<AbsPkgInfo> onePackage()
    {
        auto record = package();
        space();
        return gaveUp || p != end ? nullptr : record;
    }

    // Set when the text takes a form this reader leaves to the general one.
    bool gaveUp = false;
    // Set when the device could not be read to its end.
    bool readFailed = false;

    bool readEnvelope(CatalogueReader::Reply &reply);

private:
    const char *p;
    const char *end;
    // The body's offset of `base`, the first byte in memory.
    qint64 origin = 0;
    const char *base;
    QIODevice *device = nullptr;
    int chunk = 0;
    QByteArray buffer;
    bool exhausted = false;
    FileRecordClaims claims;
    SharedTexts shared;

    bool giveUp()
    {
        gaveUp = true;
        return false;
    }
    // Reads on: everything from `keep` to the end stays (at a new place: `keep` and `p` follow it)
    // and more follows it. False when the body has no more.
    bool more(const char *&keep);
    // At least `count` bytes from `p` on, keeping everything from `keep`.
    bool have(qsizetype count, const char *&keep)
    {
        while (end - p < count) {
            if (!more(keep))
                return false;
        }
        return true;
    }
    void space()
    {
        for (;;) {
            while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
                ++p;
            const char *here = p;
            if (p < end || !more(here))
                return;
        }
    }
    char next()
    {
        space();
        return p < end ? *p : '\0';
    }
    bool take(char c)
    {
        if (next() != c)
            return giveUp();
        ++p;
        return true;
    }

    bool string(Token &token);
    bool key(Key &out);
    QString text(const Token &token) const;
    int integerText(const Token &token) const;
    bool number(double *value);
    bool literal(const char *word, size_t length);
    bool skip(int depth);

    // Reads an object, calling `member(key)` with the position at the key's value; the member
    // consumes the value.
    template<typename Member>
    bool object(Member &&member);
    template<typename Element>
    bool array(Element &&element);

    // Reads a known key's value as a string into `out` (with `convert`): false gives up; `accepted`
    // cleared when it is not one.
    template<typename Value, typename Convert>
    bool stringMember(Value &out, bool &accepted, Convert convert);
    bool textMember(QString &out, bool &accepted, bool share);
    bool integerMember(int &out, bool &accepted);

    std::shared_ptr<VerPkgFile> file();
    std::shared_ptr<PkgDepInfo> dependency();
    std::shared_ptr<VerPkgInfo> version();
    std::shared_ptr<AbsPkgInfo> package();
    // Reads the "data" array: packages up to the first refused one, the rest only checked as text.
    bool packages(CatalogueReader::Reply &reply);
};

bool Reader::more(const char *&keep)
{
    if (!device || exhausted)
        return false;
    const qsizetype kept = end - keep;
    const qsizetype at = p - keep;
    char *data = buffer.data();
    origin += keep - data;
    if (kept > 0 && keep != data)
        std::memmove(data, keep, size_t(kept));
    // A token longer than the buffer makes it grow; it never holds more than the longest token
    // and one chunk.
    if (buffer.size() - kept < chunk)
        buffer.resize(int(qMin<qint64>(qint64(kept) + chunk, std::numeric_limits<int>::max())));
    data = buffer.data();
    const qint64 got = buffer.size() > kept ? device->read(data + kept, buffer.size() - kept) : -1;
    keep = base = data;
    p = data + at;
    end = data + kept + qMax<qint64>(got, 0);
    if (got <= 0) {
        exhausted = true;
        readFailed = got < 0 || !device->atEnd();
        return false;
    }
    return true;
}

bool Reader::string(Token &token)
{
    if (next() != '"')
        return giveUp();
    token.begin = ++p;
    token.escaped = token.nonAscii = false;
    for (;;) {
        if (p >= end && !more(token.begin))
            return giveUp();
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"')
            break;
        if (c == '\\') {
            if (!have(2, token.begin))
                return giveUp();
            switch (p[1]) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': p += 2; break;
            case 'u':
                if (!have(6, token.begin))
                    return giveUp();
                for (int i = 2; i < 6; ++i) {
                    if (hexValue(p[i]) < 0)
                        return giveUp();
                }
                p += 6;
                break;
            default: return giveUp();
            }
            token.escaped = true;
            continue;
        }
        if (c < 0x20)
            return giveUp();
        if (c >= 0x80)
            token.nonAscii = true;
        ++p;
    }
    token.end = p++;
    if (token.nonAscii
        && !plainUtf8(reinterpret_cast<const unsigned char *>(token.begin), reinterpret_cast<const unsigned char *>(token.end)))
        return giveUp();
    return true;
}

bool Reader::key(Key &out)
{
    Token token;
    if (!string(token))
        return false;
    out.length = -1;
    if (!token.escaped) {
        const qsizetype length = token.end - token.begin;
        if (length <= qsizetype(sizeof out.text)) {
            std::memcpy(out.text, token.begin, size_t(length));
            out.length = int(length);
        }
        return true;
    }
    // An escaped key means what it decodes to, as it does to the general reader.
    const QString decoded = text(token);
    if (decoded.size() > int(sizeof out.text))
        return true;
    for (int i = 0; i < decoded.size(); ++i) {
        if (decoded.at(i).unicode() >= 0x80)
            return true;
        out.text[i] = char(decoded.at(i).unicode());
    }
    out.length = decoded.size();
    return true;
}

QString Reader::text(const Token &token) const
{
    const int length = int(token.end - token.begin);
    if (!token.escaped)
        return token.nonAscii ? QString::fromUtf8(token.begin, length) : QString::fromLatin1(token.begin, length);
    // Each \uXXXX stands for that one UTF-16 unit, as the general reader takes it, surrogates
    // and all; the text between escapes is well-formed UTF-8.
    QString decoded;
    decoded.reserve(length);
    const char *run = token.begin;
    const auto flush = [&](const char *upTo) {
        if (upTo > run)
            decoded += token.nonAscii ? QString::fromUtf8(run, int(upTo - run)) : QString::fromLatin1(run, int(upTo - run));
    };
    for (const char *c = token.begin; c < token.end;) {
        if (*c != '\\') {
            ++c;
            continue;
        }
        flush(c);
        switch (c[1]) {
        case 'b': decoded += QLatin1Char('\b'); break;
        case 'f': decoded += QLatin1Char('\f'); break;
        case 'n': decoded += QLatin1Char('\n'); break;
        case 'r': decoded += QLatin1Char('\r'); break;
        case 't': decoded += QLatin1Char('\t'); break;
        case 'u':
            decoded += QChar(ushort((hexValue(c[2]) << 12) | (hexValue(c[3]) << 8) | (hexValue(c[4]) << 4) | hexValue(c[5])));
            c += 4;
            break;
        default: decoded += QLatin1Char(c[1]); break; // " \ /
        }
        c += 2;
        run = c;
    }
    flush(token.end);
    return decoded;
}

// The value QString::toInt gives in base 10, without making the string for plain short numbers.
int Reader::integerText(const Token &token) const
{
    const char *c = token.begin;
    const bool negative = c < token.end && *c == '-';
    if (negative)
        ++c;
    const qsizetype digits = token.end - c;
    // Nine digits reach at most 999999999, which fits an int without an overflow test. "-42" has
    // two digits and returns -42.
    if (!token.escaped && digits > 0 && digits <= 9) {
        int value = 0;
        for (; c < token.end && *c >= '0' && *c <= '9'; ++c)
            value = value * 10 + (*c - '0');
        if (c == token.end)
            return negative ? -value : value;
    }
    // Everything else, such as an empty string, a plus sign, ten digits or letters, goes through
    // toInt, which gives 0 where it cannot convert. Such text is not a reason to refuse the
    // record.
    return text(token).toInt(nullptr, 10);
}

// Plain integers of up to 15 digits only: their value is exact in a double, whatever reads them.
bool Reader::number(double *value)
{
    space();
    const char *start = p;
    const bool negative = p < end && *p == '-';
    if (negative)
        ++p;
    for (;;) {
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
        if (p < end || !more(start))
            break;
    }
    const char *digits = start + (negative ? 1 : 0);
    const qsizetype count = p - digits;
    if (count == 0 || count > 15 || (count > 1 && *digits == '0'))
        return giveUp();
    if (p < end && (*p == '.' || *p == 'e' || *p == 'E'))
        return giveUp();
    if (value) {
        double v = 0;
        for (const char *c = digits; c < p; ++c)
            v = v * 10 + (*c - '0');
        *value = negative ? -v : v;
    }
    return true;
}

bool Reader::literal(const char *word, size_t length)
{
    const char *here = p;
    if (!have(qsizetype(length), here) || std::memcmp(p, word, length) != 0)
        return giveUp();
    p += length;
    return true;
}

bool Reader::skip(int depth)
{
    if (depth > maxSkipDepth)
        return giveUp();
    switch (next()) {
    case '{': return object([&](const Key &) { return skip(depth + 1); });
    case '[': return array([&] { return skip(depth + 1); });
    case '"': {
        Token token;
        return string(token);
    }
    case 't': return literal("true", 4);
    case 'f': return literal("false", 5);
    case 'n': return literal("null", 4);
    default: return number(nullptr);
    }
}

template<typename Member>
bool Reader::object(Member &&member)
{
    if (!take('{'))
        return false;
    if (next() == '}') {
        ++p;
        return true;
    }
    for (;;) {
        Key name;
        if (!key(name) || !take(':') || !member(name))
            return false;
        const char c = next();
        if (c == ',') {
            ++p;
            continue;
        }
        if (c == '}') {
            ++p;
            return true;
        }
        return giveUp();
    }
}

template<typename Element>
bool Reader::array(Element &&element)
{
    if (!take('['))
        return false;
    if (next() == ']') {
        ++p;
        return true;
    }
    for (;;) {
        if (!element())
            return false;
        const char c = next();
        if (c == ',') {
            ++p;
            continue;
        }
        if (c == ']') {
            ++p;
            return true;
        }
        return giveUp();
    }
}

template<typename Value, typename Convert>
bool Reader::stringMember(Value &out, bool &accepted, Convert convert)
{
    if (next() != '"') {
        accepted = false;
        return skip(1);
    }
    Token token;
    if (!string(token))
        return false;
    out = convert(token);
    return true;
}

bool Reader::textMember(QString &out, bool &accepted, bool share)
{
    return stringMember(out, accepted, [&](const Token &token) { return share ? shared.keep(text(token)) : text(token); });
}

bool Reader::integerMember(int &out, bool &accepted)
{
    return stringMember(out, accepted, [&](const Token &token) { return integerText(token); });
}

// Each reader below is at the start of one array element. It returns the record, or an empty
// pointer when the element is refused (not an object, a key missing or of the wrong type) or the
// text was given up (gaveUp set). A key given twice is given up: which value counts is the general
// reader's to say.

std::shared_ptr<VerPkgFile> Reader::file()
{
    if (next() != '{') {
        skip(1);
        return {};
    }
    static const char *const keys[] = {"id", "name", "readme", "path", "size", "sha256"};
    auto record = std::make_shared<VerPkgFile>();
    bool seen[6] = {};
    bool accepted = true;
    const bool read = object([&](const Key &key) {
        for (int i = 0; i < 6; ++i) {
            if (!key.is(keys[i], std::strlen(keys[i])))
                continue;
            if (seen[i])
                return giveUp();
            seen[i] = true;
            switch (i) {
            case 0: return integerMember(record->id, accepted);
            case 1: return textMember(record->name, accepted, true);
            case 2: return textMember(record->readme, accepted, true);
            case 3: return textMember(record->path, accepted, true);
            case 4: return integerMember(record->size, accepted);
            default: return textMember(record->sha256, accepted, true);
            }
        }
        return skip(1);
    });
    if (!read || !accepted || std::count(seen, seen + 6, true) != 6)
        return {};
    return record;
}

std::shared_ptr<PkgDepInfo> Reader::dependency()
{
    if (next() != '{') {
        skip(1);
        return {};
    }
    QString name;
    QString ver;
    bool seenName = false;
    bool seenVer = false;
    bool accepted = true;
    const bool read = object([&](const Key &key) {
        if (key.is("name", 4)) {
            if (seenName)
                return giveUp();
            seenName = true;
            return textMember(name, accepted, true);
        }
        if (key.is("ver", 3)) {
            if (seenVer)
                return giveUp();
            seenVer = true;
            return textMember(ver, accepted, false);
        }
        return skip(1);
    });
    if (!read || !accepted || !seenName || !seenVer)
        return {};
    return std::make_shared<PkgDepInfo>(name, ver);
}

std::shared_ptr<VerPkgInfo> Reader::version()
{
    if (next() != '{') {
        skip(1);
        return {};
    }
    static const char *const keys[] = {"ver", "run", "id", "readme"};
    QString ver;
    QString run;
    QString readme;
    int id = 0;
    bool seen[4] = {};
    bool seenFiles = false;
    bool seenDeps = false;
    bool accepted = true;
    std::vector<std::shared_ptr<VerPkgFile>> files;
    std::vector<std::shared_ptr<PkgDepInfo>> deps;
    const bool read = object([&](const Key &key) {
        for (int i = 0; i < 4; ++i) {
            if (!key.is(keys[i], std::strlen(keys[i])))
                continue;
            if (seen[i])
                return giveUp();
            seen[i] = true;
            switch (i) {
            case 0: return textMember(ver, accepted, false);
            case 1: return textMember(run, accepted, true);
            case 2: return integerMember(id, accepted);
            default: return textMember(readme, accepted, true);
            }
        }
        const bool isFiles = key.is("files", 5);
        if (isFiles || key.is("deps", 4)) {
            bool &seenArray = isFiles ? seenFiles : seenDeps;
            if (seenArray)
                return giveUp();
            seenArray = true;
            if (next() != '[') {
                accepted = false;
                return skip(1);
            }
            return array([&] {
                if (isFiles) {
                    auto record = file();
                    if (record && accepted)
                        files.push_back(std::move(record));
                    else
                        accepted = false;
                } else {
                    auto record = dependency();
                    if (record && accepted)
                        deps.push_back(std::move(record));
                    else
                        accepted = false;
                }
                return !gaveUp;
            });
        }
        return skip(1);
    });
    if (!read || !accepted || std::count(seen, seen + 4, true) != 4 || !seenFiles || !seenDeps)
        return {};
    auto record = std::make_shared<VerPkgInfo>(id, ver, run, readme);
    files.shrink_to_fit();
    deps.shrink_to_fit();
    record->files = std::move(files);
    record->deps = std::move(deps);
    return record;
}

std::shared_ptr<AbsPkgInfo> Reader::package()
{
    shared.clear();
    if (next() != '{') {
        skip(1);
        return {};
    }
    static const char *const keys[] = {"id", "name", "readme"};
    int id = 0;
    QString name;
    QString readme;
    bool seen[3] = {};
    bool seenVers = false;
    bool accepted = true;
    std::vector<std::shared_ptr<VerPkgInfo>> vers;
    const bool read = object([&](const Key &key) {
        for (int i = 0; i < 3; ++i) {
            if (!key.is(keys[i], std::strlen(keys[i])))
                continue;
            if (seen[i])
                return giveUp();
            seen[i] = true;
            switch (i) {
            case 0: return integerMember(id, accepted);
            case 1: return textMember(name, accepted, false);
            default: return textMember(readme, accepted, false);
            }
        }
        if (key.is("ver", 3)) {
            if (seenVers)
                return giveUp();
            seenVers = true;
            if (next() != '[') {
                accepted = false;
                return skip(1);
            }
            return array([&] {
                auto record = version();
                if (record && accepted)
                    vers.push_back(std::move(record));
                else
                    accepted = false;
                return !gaveUp;
            });
        }
        return skip(1);
    });
    if (!read || !accepted || std::count(seen, seen + 3, true) != 3 || !seenVers)
        return {};
    auto record = std::make_shared<AbsPkgInfo>(id, name, readme);
    vers.shrink_to_fit();
    record->vers = std::move(vers);
    sortVersionsNewestFirst(*record);
    return record;
}

bool Reader::packages(CatalogueReader::Reply &reply)
{
    reply.listAccepted = true;
    int index = 0;
    return array([&] {
        space();
        const qint64 begin = origin + (p - base);
        auto record = package();
        if (gaveUp)
            return false;
        if (reply.listAccepted && record && claims.claim(*record, index)) {
            if (spans)
                spans->push_back({record->name, begin, origin + (p - base)});
            if (!spansOnly)
                reply.packages.push_back(std::move(record));
            ++index;
        } else {
            reply.listAccepted = false;
        }
        return true;
    });
}

bool Reader::readEnvelope(CatalogueReader::Reply &reply)
{
    bool seenCode = false;
    bool seenData = false;
    bool codeIsNumber = false;
    bool dataIsArray = false;
    if (next() != '{')
        return giveUp();
    const bool read = object([&](const Key &key) {
        if (key.is("code", 4)) {
            if (seenCode)
                return giveUp();
            seenCode = true;
            const char c = next();
            codeIsNumber = c == '-' || (c >= '0' && c <= '9');
            return codeIsNumber ? number(&reply.code) : skip(1);
        }
        if (key.is("data", 4)) {
            if (seenData)
                return giveUp();
            seenData = true;
            dataIsArray = next() == '[';
            return dataIsArray ? packages(reply) : skip(1);
        }
        return skip(1);
    });
    if (!read)
        return false;
    space();
    if (p != end)
        return giveUp();
    reply.envelopeValid = seenCode && codeIsNumber && seenData && dataIsArray;
    return true;
}

} // namespace

namespace CatalogueReader {

bool read(const QByteArray &body, Reply &reply)
{
    reply = Reply();
    if (body.isEmpty() || static_cast<unsigned char>(body.at(0)) == 0xEF)
        return false;
    Reader reader(body.constData(), body.constData() + body.size());
    if (!reader.readEnvelope(reply) || reader.gaveUp) {
        reply = Reply();
        return false;
    }
    return true;
}

Outcome read(QIODevice &device, Reply &reply, int chunkBytes, std::vector<PackageSpan> *spans, bool spansOnly)
{
    reply = Reply();
    if (spans)
        spans->clear();
    Reader reader(&device, chunkBytes);
    reader.spans = spans;
    reader.spansOnly = spans && spansOnly;
    const bool read = reader.readEnvelope(reply) && !reader.gaveUp;
    if (reader.readFailed) {
        reply = Reply();
        if (spans)
            spans->clear();
        return Outcome::ReadFailed;
    }
    if (!read) {
        reply = Reply();
        if (spans)
            spans->clear();
        return Outcome::LeftToGeneralReader;
    }
    return Outcome::Read;
}

std::shared_ptr<AbsPkgInfo> readPackage(const QByteArray &text)
{
    Reader reader(text.constData(), text.constData() + text.size());
    return reader.onePackage();
}

} // namespace CatalogueReader
