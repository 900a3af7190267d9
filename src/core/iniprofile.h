#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

/// Windows-1252, the code page of the program's files.
QString fromWindows1252(const QByteArray& bytes);
/// nullopt when the text holds a character that Windows-1252 cannot hold.
std::optional<QByteArray> toWindows1252(const QString& text);

/// The lines of an INI file, read and changed the way the Windows profile functions do it:
/// sections and keys are found without regard to case and to blanks around their names
/// ("[ Servers ]" is Servers, " = x" has the empty key), the first of duplicates counts, and
/// every line the change does not touch (comments, blank lines, unknown entries) is kept.
class IniDocument
{
public:
    IniDocument() = default;
    /// Lines end in CR LF, LF or CR.
    static IniDocument parse(const QString& text);
    /// A file that begins with the UTF-8 byte-order mark (as Notepad writes it) is UTF-8,
    /// any other Windows-1252. The document keeps that encoding for toBytes().
    static IniDocument fromBytes(const QByteArray& bytes);
    /// A missing file gives an empty document, an unreadable one nullopt.
    static std::optional<IniDocument> load(const QString& path);

    /// The trimmed value, or a null string when the section or key is missing.
    QString value(const QString& section, const QString& key) const;
    /// Replaces the value in place; a missing key goes to the end of its section, a
    /// missing section to the end of the document. Texts with a line break (or, in the
    /// key, "=") are refused, so a value can never add lines of its own: false, no change.
    bool setValue(const QString& section, const QString& key, const QString& value);
    /// Replaces all lines of the section by the entries ("key=value"); creates a missing
    /// section. Refuses line breaks as setValue does.
    bool setSection(const QString& section, const QStringList& entries);

    /// CR LF after every line, in the encoding the file had: Windows-1252, or the byte-order
    /// mark and UTF-8, which Windows reads back the same way. nullopt when a character
    /// cannot be held, and for a UTF-8 file that held bytes that are not UTF-8 (writing it
    /// would lose them).
    std::optional<QByteArray> toBytes() const;
    /// Writes a new file and then replaces the old one, so a failed write leaves the old
    /// file as it was. False when the folder is missing, the write fails or a character
    /// cannot be held.
    bool save(const QString& path) const;

private:
    struct Range {
        qsizetype header = -1; // index of the section line
        qsizetype end = 0;     // one past the last non-blank line of the section
    };
    std::optional<Range> findSection(const QString& section) const;
    qsizetype findKey(const Range& range, const QString& key) const;

    QStringList m_lines;
    bool m_utf8 = false;
    bool m_undecodable = false;
};

/// The three Windows profile calls on files. The writers return false when nothing was
/// written.
namespace IniProfile
{

/// GetPrivateProfileString's buffer: a value reads as at most BufferSize - 1 characters.
constexpr qsizetype BufferSize = 255;

/// GetPrivateProfileString with an empty default: the value trimmed, one pair of enclosing
/// quotes (" or ') dropped, cut to the buffer; "" for a missing file, section or key.
QString readString(const QString& path, const QString& section, const QString& key);
/// WritePrivateProfileString: creates the file when its folder exists.
bool writeString(const QString& path, const QString& section, const QString& key,
                 const QString& value);
/// WritePrivateProfileSection: the entries replace the whole section.
bool writeSection(const QString& path, const QString& section, const QStringList& entries);

} // namespace IniProfile
