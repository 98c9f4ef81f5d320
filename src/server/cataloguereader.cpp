/*
 * Parses the JSON text of a catalogue reply in one forward pass, moving a single cursor through
 * the body. The envelope reader hands the "data" array to the package reader, which descends to
 * versions and from there to files and dependencies; each level collects tokens and turns them
 * into strings once its object is complete. Two kinds of failure are kept apart: a refused record
 * is dropped while the text goes on being checked, whereas giving up sets a flag and returns false
 * through every level. Tokens are bare pointers into the body, so it has to outlive the reader.
 */
#include "server/cataloguereader.h"

#include <QString>

#include <algorithm>
#include <cstring>

namespace {

// Nesting of values under keys the catalogue does not use; deeper text is left to the general reader.
const int maxSkipDepth = 64;
// Larger bodies are left to the general reader, which knows its own limits.
const qsizetype maxBodySize = qsizetype(120) * 1024 * 1024;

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

// A string token of the body, between its quotes.
struct Token {
    const char *begin = nullptr;
    const char *end = nullptr;
    bool escaped = false;
    bool nonAscii = false;

    bool is(const char *key, size_t length) const
    {
        // The escapes string() lets through stand for punctuation or control characters, so an
        // escaped key cannot equal a key made of letters and digits, and the raw bytes can be
        // compared without decoding.
        return !escaped && size_t(end - begin) == length && std::memcmp(begin, key, length) == 0;
    }
};

// One instance serves one body: gaveUp is not cleared once set, and the cursor and the claims
// carry over from one package to the next.
class Reader
{
public:
    Reader(const char *begin, const char *end) : p(begin), end(end) {}

    // Set when the text takes a form this reader leaves to the general one.
    bool gaveUp = false;

    bool readEnvelope(CatalogueReader::Reply &reply);

private:
    // The next unread character. Each successful read leaves it just after what it consumed, so
    // calls must follow the order of the text.
    const char *p;
    const char *end;
    // Shared by all packages of the body, so that a later package is checked against the pairs of
    // the earlier ones.
    FileRecordClaims claims;

    // Returns false so that callers can write `return giveUp()` and end the pass in one step.
    bool giveUp()
    {
        gaveUp = true;
        return false;
    }
    void space()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }
    // Looks at the next character after white space without consuming it. The end of the text
    // gives '\0', which matches no JSON token and so fails in whichever test comes next.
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

    // Reads a known key's value as a string: false gives up; `accepted` cleared when it is not one.
    bool stringMember(Token &token, bool &accepted);

    std::shared_ptr<VerPkgFile> file();
    std::shared_ptr<PkgDepInfo> dependency();
    std::shared_ptr<VerPkgInfo> version();
    std::shared_ptr<AbsPkgInfo> package();
    // Reads the "data" array: packages up to the first refused one, the rest only checked as text.
    bool packages(CatalogueReader::Reply &reply);
};

// Scans one string and leaves `token` spanning the raw bytes between the quotes, escapes still in
// place. The two flags gathered on the way let text() choose the cheapest conversion later.
bool Reader::string(Token &token)
{
    if (next() != '"')
        return giveUp();
    token.begin = ++p;
    token.escaped = token.nonAscii = false;
    for (;;) {
        if (p >= end)
            return giveUp();
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"')
            break;
        if (c == '\\') {
            if (p + 1 >= end)
                return giveUp();
            switch (p[1]) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
            default: return giveUp(); // \u and anything else
            }
            token.escaped = true;
            // Both characters are stepped over together, so an escaped quote does not end the
            // string and the second of two backslashes does not start a new escape.
            p += 2;
            continue;
        }
        // JSON does not allow raw control characters inside a string.
        if (c < 0x20)
            return giveUp();
        if (c >= 0x80)
            token.nonAscii = true;
        ++p;
    }
    token.end = p++;
    // The UTF-8 check needs a second walk over the bytes, so it is made only for strings that hold
    // a byte of 0x80 or more.
    if (token.nonAscii
        && !plainUtf8(reinterpret_cast<const unsigned char *>(token.begin), reinterpret_cast<const unsigned char *>(token.end)))
        return giveUp();
    return true;
}

// Copies the token into a QString, so records stay valid after the body is gone. Without escapes
// the bytes convert directly, pure ASCII by way of Latin-1; with escapes they are decoded first.
QString Reader::text(const Token &token) const
{
    const int length = int(token.end - token.begin);
    if (!token.escaped)
        return token.nonAscii ? QString::fromUtf8(token.begin, length) : QString::fromLatin1(token.begin, length);
    QByteArray decoded;
    // Each escape shrinks from two bytes to one, so the raw length is enough.
    decoded.reserve(length);
    for (const char *c = token.begin; c < token.end; ++c) {
        if (*c != '\\') {
            decoded += *c;
            continue;
        }
        // string() has checked that every backslash is followed by a second character of the
        // token, so this step stays within it.
        switch (*++c) {
        case 'b': decoded += '\b'; break;
        case 'f': decoded += '\f'; break;
        case 'n': decoded += '\n'; break;
        case 'r': decoded += '\r'; break;
        case 't': decoded += '\t'; break;
        default: decoded += *c; break; // " \ /
        }
    }
    return QString::fromUtf8(decoded);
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
    if (p < end && *p == '-')
        ++p;
    const char *digits = p;
    while (p < end && *p >= '0' && *p <= '9')
        ++p;
    const qsizetype count = p - digits;
    // JSON forbids leading zeros, so "0" passes and "01" gives up. Fifteen digits stay below 2^53,
    // up to which a double holds every integer.
    if (count == 0 || count > 15 || (count > 1 && *digits == '0'))
        return giveUp();
    if (p < end && (*p == '.' || *p == 'e' || *p == 'E'))
        return giveUp();
    // skip() passes null when the form of the number matters but not its value.
    if (value) {
        double v = 0;
        for (const char *c = digits; c < p; ++c)
            v = v * 10 + (*c - '0');
        *value = *start == '-' ? -v : v;
    }
    return true;
}

// Compares the word alone. In "truex" the x is left at the cursor, where the caller expects a
// comma or a closing bracket and gives up.
bool Reader::literal(const char *word, size_t length)
{
    if (size_t(end - p) < length || std::memcmp(p, word, length) != 0)
        return giveUp();
    p += length;
    return true;
}

// Consumes one value of any type while still checking its syntax. Callers start at depth 1; a
// container at depth 64 may be empty, but a value inside it would be at 65 and gives up.
bool Reader::skip(int depth)
{
    if (depth > maxSkipDepth)
        return giveUp();
    switch (next()) {
    case '{': return object([&](const Token &) { return skip(depth + 1); });
    case '[': return array([&] { return skip(depth + 1); });
    case '"': {
        Token token;
        return string(token);
    }
    case 't': return literal("true", 4);
    case 'f': return literal("false", 5);
    case 'n': return literal("null", 4);
    // Stray characters and the end of the text land here too: number() finds no digits and gives
    // up.
    default: return number(nullptr);
    }
}

// `member` must consume exactly one value, because the next thing looked for is a comma or the
// closing brace. A false from it ends the object at once.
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
        Token key;
        if (!string(key) || !take(':') || !member(key))
            return false;
        const char c = next();
        ++p;
        // After a comma another key has to follow, so a trailing comma gives up in string().
        if (c == ',')
            continue;
        if (c == '}')
            return true;
        return giveUp();
    }
}

// Works as object() does, with `element` consuming one value per call. After a trailing comma the
// element reader meets the bracket, which is no value, and gives up.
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
        ++p;
        if (c == ',')
            continue;
        if (c == ']')
            return true;
        return giveUp();
    }
}

// A value of another type is a refusal and not a reason to give up: it is skipped so that the text
// after it can still be checked, and the caller drops the record at the end.
bool Reader::stringMember(Token &token, bool &accepted)
{
    if (next() != '"') {
        accepted = false;
        return skip(1);
    }
    return string(token);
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
    Token values[6];
    bool seen[6] = {};
    bool accepted = true;
    // Keys may come in any order. Each is matched by its place in `keys`, which is also its place
    // in `values` and `seen`, so the three arrays must stay in step.
    const bool read = object([&](const Token &key) {
        for (int i = 0; i < 6; ++i) {
            if (!key.is(keys[i], std::strlen(keys[i])))
                continue;
            if (seen[i])
                return giveUp();
            seen[i] = true;
            return stringMember(values[i], accepted);
        }
        return skip(1);
    });
    // The record is built only after the closing brace, when all six keys are known to be present
    // as strings.
    if (!read || !accepted || std::count(seen, seen + 6, true) != 6)
        return {};
    auto record = std::make_shared<VerPkgFile>();
    record->id = integerText(values[0]);
    record->name = text(values[1]);
    record->readme = text(values[2]);
    record->path = text(values[3]);
    record->size = integerText(values[4]);
    record->sha256 = text(values[5]);
    return record;
}

// Both keys are required, but an empty "ver" is accepted; PkgDepInfo then matches every version.
std::shared_ptr<PkgDepInfo> Reader::dependency()
{
    if (next() != '{') {
        skip(1);
        return {};
    }
    Token name;
    Token ver;
    bool seenName = false;
    bool seenVer = false;
    bool accepted = true;
    const bool read = object([&](const Token &key) {
        if (key.is("name", 4)) {
            if (seenName)
                return giveUp();
            seenName = true;
            return stringMember(name, accepted);
        }
        if (key.is("ver", 3)) {
            if (seenVer)
                return giveUp();
            seenVer = true;
            return stringMember(ver, accepted);
        }
        return skip(1);
    });
    if (!read || !accepted || !seenName || !seenVer)
        return {};
    return std::make_shared<PkgDepInfo>(text(name), text(ver));
}

std::shared_ptr<VerPkgInfo> Reader::version()
{
    if (next() != '{') {
        skip(1);
        return {};
    }
    static const char *const keys[] = {"ver", "run", "id", "readme"};
    Token values[4];
    bool seen[4] = {};
    bool seenFiles = false;
    bool seenDeps = false;
    bool accepted = true;
    std::vector<std::shared_ptr<VerPkgFile>> files;
    std::vector<std::shared_ptr<PkgDepInfo>> deps;
    const bool read = object([&](const Token &key) {
        for (int i = 0; i < 4; ++i) {
            if (!key.is(keys[i], std::strlen(keys[i])))
                continue;
            if (seen[i])
                return giveUp();
            seen[i] = true;
            return stringMember(values[i], accepted);
        }
        const bool isFiles = key.is("files", 5);
        if (isFiles || key.is("deps", 4)) {
            // The reference marks whichever array is being read, so a second "files" or a second
            // "deps" gives up while one of each is fine.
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
                    // After the first refused element later records are still read, to check their
                    // text, but no longer kept.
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
                // A refused element does not stop the array; only giving up does.
                return !gaveUp;
            });
        }
        return skip(1);
    });
    if (!read || !accepted || std::count(seen, seen + 4, true) != 4 || !seenFiles || !seenDeps)
        return {};
    // The indices follow `keys`, not the constructor: 2 is "id", 0 is "ver", 1 is "run" and 3 is
    // "readme".
    auto record = std::make_shared<VerPkgInfo>(integerText(values[2]), text(values[0]), text(values[1]), text(values[3]));
    record->files = std::move(files);
    record->deps = std::move(deps);
    return record;
}

std::shared_ptr<AbsPkgInfo> Reader::package()
{
    if (next() != '{') {
        skip(1);
        return {};
    }
    static const char *const keys[] = {"id", "name", "readme"};
    Token values[3];
    bool seen[3] = {};
    bool seenVers = false;
    bool accepted = true;
    std::vector<std::shared_ptr<VerPkgInfo>> vers;
    const bool read = object([&](const Token &key) {
        for (int i = 0; i < 3; ++i) {
            if (!key.is(keys[i], std::strlen(keys[i])))
                continue;
            if (seen[i])
                return giveUp();
            seen[i] = true;
            return stringMember(values[i], accepted);
        }
        // In a package "ver" is an array of versions, while in a version or a dependency the same
        // key holds a string.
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
    auto record = std::make_shared<AbsPkgInfo>(integerText(values[0]), text(values[1]), text(values[2]));
    record->vers = std::move(vers);
    // The order of the text is not kept; the versions are put newest first before the package is
    // handed on.
    sortVersionsNewestFirst(*record);
    return record;
}

// Here the flag is set before the first element, so an empty "data" array counts as an accepted
// list without packages.
bool Reader::packages(CatalogueReader::Reply &reply)
{
    reply.listAccepted = true;
    int index = 0;
    return array([&] {
        auto record = package();
        // Tested before the record, because an empty pointer alone does not tell a refusal from
        // text that was given up.
        if (gaveUp)
            return false;
        // The order of the tests matters: after the first refusal claim() is no longer called and
        // nothing more is appended, yet package() still runs over the remaining text.
        if (reply.listAccepted && record && claims.claim(*record, index)) {
            reply.packages.push_back(std::move(record));
            ++index;
        } else {
            reply.listAccepted = false;
        }
        return true;
    });
}

// True means the text was read to its end, even if its shape is wrong; envelopeValid tells whether
// "code" and "data" were there with the right types.
bool Reader::readEnvelope(CatalogueReader::Reply &reply)
{
    bool seenCode = false;
    bool seenData = false;
    bool codeIsNumber = false;
    bool dataIsArray = false;
    if (next() != '{')
        return giveUp();
    const bool read = object([&](const Token &key) {
        if (key.is("code", 4)) {
            if (seenCode)
                return giveUp();
            seenCode = true;
            const char c = next();
            // The first character settles the type: 0 is read as a number, while "0" in quotes is
            // skipped and leaves the envelope invalid.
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
    // White space may follow the closing brace, but anything else gives up.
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
    // 0xEF is the first byte of a UTF-8 byte-order mark. The empty test comes first so that at(0)
    // has a byte to read.
    if (body.isEmpty() || body.size() > maxBodySize || static_cast<unsigned char>(body.at(0)) == 0xEF)
        return false;
    Reader reader(body.constData(), body.constData() + body.size());
    if (!reader.readEnvelope(reply) || reader.gaveUp) {
        // Packages may have been appended before the reader gave up, so the reply is cleared
        // again.
        reply = Reply();
        return false;
    }
    return true;
}

} // namespace CatalogueReader
