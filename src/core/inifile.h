#pragma once
// A small INI file in the Windows style: sections in brackets, "key=value" lines, values taken
// as written (no escapes), keys compared without regard to letter case. Lines it does not
// understand and other sections are kept as they are when the file is written back.
#include <QString>
#include <QStringList>

namespace pkq {

class IniFile {
public:
    // Reads the file (system ANSI code page, or UTF-8 with a byte-order mark). A missing or
    // unreadable file gives an empty document.
    explicit IniFile(const QString &path);
    static IniFile fromText(const QString &text);

    QString path() const { return m_path; }
    bool exists() const { return m_exists; }
    QString readString(const QString &section, const QString &key, const QString &def = QString()) const;
    bool hasKey(const QString &section, const QString &key) const;
    void writeString(const QString &section, const QString &key, const QString &value);
    QStringList sectionNames() const;
    QStringList keys(const QString &section) const;
    // Writes the whole document (ANSI code page, CR LF) through a temporary file renamed over the
    // old one, so that a failed write never leaves half a file. False with errorString() set on failure.
    bool save();
    QString errorString() const { return m_error; }
    QString text() const;

private:
    IniFile() = default;
    void parse(const QString &text);
    int findSection(const QString &section) const;
    int findKey(int sectionLine, const QString &key) const;

    QString m_path;
    QStringList m_lines;
    bool m_exists = false;
    QString m_error;
};

} // namespace pkq
