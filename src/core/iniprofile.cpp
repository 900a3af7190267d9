/*
 * Reads and changes INI files line by line, matching section and key names trimmed and without
 * regard to case. fromBytes chooses the encoding from a leading UTF-8 byte-order mark, and parse
 * splits the text into lines. findSection and findKey locate the lines that value, setValue and
 * setSection read or rewrite. toBytes encodes the lines back in the encoding recorded in m_utf8.
 * The IniProfile functions load the file, make one change and save it; readString also drops
 * enclosing quotes and cuts the value to the buffer size.
 */
#include "iniprofile.h"

#include "platform/privatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <array>

namespace
{

// 0x80..0x9F; the five unassigned bytes map to the code point of the same number, as
// Windows' own conversion does, so every byte survives a round trip.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The profile reader's white space: ASCII spaces and the old end-of-file mark.
bool isIniSpace(QChar c)
{
    // Only these characters count as blanks, so a U+00A0 around a name or value stays part of it.
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\r' || u == '\n' || u == '\v' || u == '\f' || u == 0x1A;
}

QString trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isIniSpace(text[begin]))
        ++begin;
    while (end > begin && isIniSpace(text[end - 1]))
        --end;
    return text.mid(begin, end - begin).toString();
}

bool isBlank(const QString& line)
{
    return trimmed(line).isEmpty();
}

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// The name of a section line ("[name]", the last "]" ends it, blanks inside are no part of
// the name), or a null string.
QString sectionName(const QString& line)
{
    // Trimming first lets blanks before "[" pass: "  [ A ] x" trims to "[ A ] x", the last "]" is
    // at 4, mid(1, 3) is " A ", and the name is "A". With "[a]b]" the name is "a]b".
    const QString t = trimmed(line);
    if (!t.startsWith(u'['))
        return {};
    const qsizetype close = t.lastIndexOf(u']');
    // A line with "[" but no "]" is no section line, so it is read as an entry of the section
    // above it.
    if (close < 0)
        return {};
    return trimmed(QStringView(t).mid(1, close - 1));
}

// The key of an entry line: what stands before "=" (the whole line without one), trimmed;
// " = x" has the empty key.
QString keyName(const QString& line)
{
    // Without "=", indexOf gives -1 and QStringView::left(-1) returns the whole view, so the whole
    // trimmed line is the key.
    return trimmed(QStringView(line).left(line.indexOf(u'=')));
}

// Names asked for are trimmed too, as the profile functions do.
bool sameName(const QString& name, const QString& asked)
{
    return name.compare(trimmed(asked), Qt::CaseInsensitive) == 0;
}

bool holdsLineBreak(const QString& text)
{
    return text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(0));
}

} // namespace

QString fromWindows1252(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        // Bytes outside 0x80..0x9F are their own code point, e.g. 0xE9 gives U+00E9; bytes in that
        // range are looked up in the table by their offset from 0x80.
        text.append(u >= 0x80 && u < 0xA0 ? QChar(kHighControls[u - 0x80]) : QChar(u));
    }
    return text;
}

std::optional<QByteArray> toWindows1252(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // ASCII and U+00A0..U+00FF map one to one. Any other character must be one of the table's
        // entries, and its index plus 0x80 is the byte; one miss refuses the whole text.
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            bytes.append(static_cast<char>(u));
            continue;
        }
        const auto* found = std::find(kHighControls.begin(), kHighControls.end(), u);
        if (found == kHighControls.end())
            return std::nullopt;
        bytes.append(static_cast<char>(0x80 + (found - kHighControls.begin())));
    }
    return bytes;
}

IniDocument IniDocument::parse(const QString& text)
{
    IniDocument doc;
    QString normal = text;
    // CR LF is replaced first, so "a\r\nb" becomes "a\nb" and not two line ends with an empty line
    // between them.
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    doc.m_lines = normal.split(u'\n');
    // "a\nb\n" splits into "a", "b" and "". Empty text splits into one "", which is removed too,
    // leaving no lines.
    if (normal.endsWith(u'\n') || normal.isEmpty())
        doc.m_lines.removeLast(); // the terminator of the last line opens no new line
    return doc;
}

IniDocument IniDocument::fromBytes(const QByteArray& bytes)
{
    if (!bytes.startsWith(kUtf8Bom))
        return parse(fromWindows1252(bytes));
    // A second mark after the first is text and stays.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    // sliced(3) drops the first mark. Decoding errors are kept in m_undecodable, so that toBytes
    // later refuses to write this document.
    const QString text = decoder.decode(QByteArrayView(bytes).sliced(3));
    IniDocument doc = parse(text);
    doc.m_utf8 = true;
    doc.m_undecodable = decoder.hasError();
    return doc;
}

std::optional<IniDocument> IniDocument::load(const QString& path)
{
    QFile file(path);
    // A missing file is an empty document, so the writers create it. A file that exists but cannot
    // be opened is nullopt, and the writers stop.
    if (!file.exists())
        return IniDocument();
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return fromBytes(file.readAll());
}

std::optional<IniDocument::Range> IniDocument::findSection(const QString& section) const
{
    // The first matching section wins; later sections of the same name are never read or changed.
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const QString name = sectionName(m_lines[i]);
        if (name.isNull() || !sameName(name, section))
            continue;
        Range range{i, i + 1};
        // end moves only past non-blank lines, so blank lines before the next section stay outside
        // the range. For "[A]", "x=1", "", "[B]" the range is header 0, end 2.
        for (qsizetype j = i + 1; j < m_lines.size() && sectionName(m_lines[j]).isNull(); ++j) {
            if (!isBlank(m_lines[j]))
                range.end = j + 1;
        }
        return range;
    }
    return std::nullopt;
}

qsizetype IniDocument::findKey(const Range& range, const QString& key) const
{
    // A comment line without "=" has its whole trimmed text as key, so it matches only a key
    // spelled like it.
    for (qsizetype i = range.header + 1; i < range.end; ++i) {
        if (sameName(keyName(m_lines[i]), key))
            return i;
    }
    return -1;
}

QString IniDocument::value(const QString& section, const QString& key) const
{
    const auto range = findSection(section);
    if (!range)
        return {};
    const qsizetype i = findKey(*range, key);
    if (i < 0)
        return {};
    const QString& line = m_lines[i];
    const qsizetype eq = line.indexOf(u'=');
    // A key line without "=" gives an empty but non-null value, unlike the null string returned
    // for a missing key.
    return eq < 0 ? QStringLiteral("") : trimmed(QStringView(line).mid(eq + 1));
}

bool IniDocument::setValue(const QString& section, const QString& key, const QString& value)
{
    // All checks run before any change, so refused text leaves the document as it was.
    if (holdsLineBreak(section) || holdsLineBreak(key) || key.contains(u'=') ||
        holdsLineBreak(value))
        return false;
    const auto range = findSection(section);
    if (!range) {
        // The name and key are stored trimmed, the value as given, after every line of the
        // document, including trailing blank lines.
        m_lines.append(u'[' + trimmed(section) + u']');
        m_lines.append(trimmed(key) + u'=' + value);
        return true;
    }
    const qsizetype i = findKey(*range, key);
    if (i < 0) {
        // range->end is one past the section's last non-blank line, so the new entry follows the
        // last entry and comes before any blank lines that close the section.
        m_lines.insert(range->end, trimmed(key) + u'=' + value);
        return true;
    }
    // The existing key keeps its spelling and case but loses its blanks, and the new value is
    // written untrimmed: "  Host = a" set to "b" becomes "Host=b".
    m_lines[i] = keyName(m_lines[i]) + u'=' + value;
    return true;
}

bool IniDocument::setSection(const QString& section, const QStringList& entries)
{
    if (holdsLineBreak(section) || std::any_of(entries.begin(), entries.end(), &holdsLineBreak))
        return false;
    const auto range = findSection(section);
    if (!range) {
        m_lines.append(u'[' + trimmed(section) + u']');
        m_lines.append(entries);
        return true;
    }
    m_lines.remove(range->header + 1, range->end - range->header - 1);
    for (qsizetype i = 0; i < entries.size(); ++i)
        m_lines.insert(range->header + 1 + i, entries[i]);
    return true;
}

std::optional<QByteArray> IniDocument::toBytes() const
{
    if (m_utf8) {
        if (m_undecodable)
            return std::nullopt;
        QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        QByteArray bytes(kUtf8Bom);
        for (const QString& line : m_lines) {
            // A lone surrogate cannot be encoded; the encoder records it and the check after the
            // loop refuses the whole document.
            bytes += QByteArray(encoder.encode(line));
            bytes += "\r\n";
        }
        return encoder.hasError() ? std::nullopt : std::optional<QByteArray>(bytes);
    }
    QByteArray bytes;
    for (const QString& line : m_lines) {
        const auto encoded = toWindows1252(line);
        if (!encoded)
            return std::nullopt;
        bytes += *encoded + "\r\n";
    }
    return bytes;
}

bool IniDocument::save(const QString& path) const
{
    const auto bytes = toBytes();
    // The folder is checked before anything is written, so a missing folder creates nothing.
    if (!bytes || !QFileInfo(path).absoluteDir().exists())
        return false;
    return PrivateFiles::save(path, *bytes);
}

namespace IniProfile
{

QString readString(const QString& path, const QString& section, const QString& key)
{
    if (path.isEmpty() || section.isEmpty() || key.isEmpty())
        return {};
    const auto doc = IniDocument::load(path);
    const QString value = doc ? doc->value(section, key) : QString();
    // The reader drops one pair of enclosing quotes and copies at most BufferSize - 1
    // characters; the closing quote is dropped only when it fitted into the buffer.
    QStringView rest = value;
    // "''" has size 2 and is quoted: rest is "'", result is "'", and the chop leaves "". A single
    // "\"" has size 1 and is kept as it is.
    const bool quoted = value.size() > 1 && (value.front() == u'"' || value.front() == u'\'') &&
                        value.back() == value.front();
    if (quoted)
        rest = rest.mid(1);
    QString result = rest.left(BufferSize - 1).toString();
    if (quoted && rest.size() <= BufferSize)
        result.chop(1);
    return result;
}

bool writeString(const QString& path, const QString& section, const QString& key,
                 const QString& value)
{
    if (path.isEmpty() || section.isEmpty() || key.isEmpty())
        return false;
    auto doc = IniDocument::load(path); // an unreadable file is never replaced
    // The calls short-circuit, so a refused value or an unreadable file returns false before save
    // and leaves the file untouched.
    return doc && doc->setValue(section, key, value) && doc->save(path);
}

bool writeSection(const QString& path, const QString& section, const QStringList& entries)
{
    if (path.isEmpty() || section.isEmpty())
        return false;
    auto doc = IniDocument::load(path);
    // An empty list leaves only the section line.
    return doc && doc->setSection(section, entries) && doc->save(path);
}

} // namespace IniProfile
