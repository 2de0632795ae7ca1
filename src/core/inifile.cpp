/*
 * Keeps an INI document as a plain list of lines and does lookups and edits directly on that list,
 * with no separate index. Both ways of building one go through parse(), which fills m_lines; each
 * read or write then finds the section header first and the key below it. Edits stay in memory
 * until save() joins the lines again and replaces the file.
 */
#include "core/inifile.h"
#include "core/helpers.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

namespace pkq {

IniFile::IniFile(const QString &path) : m_path(path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    m_exists = true;
    const QByteArray bytes = f.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        parse(QString::fromUtf8(bytes.mid(3)));
    else
        parse(ansiDecode(bytes));
}

IniFile IniFile::fromText(const QString &text)
{
    IniFile f;
    f.parse(text);
    return f;
}

void IniFile::parse(const QString &text)
{
    QString t = text;
    // The pairs go first: if a lone CR were turned first, "a\r\nb" would give an extra blank line
    // between a and b.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    m_lines = t.split(QLatin1Char('\n'));
    // text() adds one line end after the last line, so the empty tail left by split() must go, or
    // the document would grow by a line at each load and save.
    while (!m_lines.isEmpty() && m_lines.last().isEmpty())
        m_lines.removeLast();
}

// Gives the line index of the first header that matches, or -1; a later section of the same name
// is not reached.
int IniFile::findSection(const QString &section) const
{
    for (int i = 0; i < m_lines.size(); ++i) {
        const QString l = m_lines.at(i).trimmed();
        if (l.startsWith(QLatin1Char('[')) && l.endsWith(QLatin1Char(']'))
            && l.mid(1, l.size() - 2).trimmed().compare(section, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// Expects the index of a header line, so callers rule out -1 first. The search ends at the next
// line that begins with a bracket, and the first of duplicate keys wins.
int IniFile::findKey(int sectionLine, const QString &key) const
{
    for (int i = sectionLine + 1; i < m_lines.size(); ++i) {
        const QString l = m_lines.at(i).trimmed();
        if (l.startsWith(QLatin1Char('[')))
            break;
        const int eq = l.indexOf(QLatin1Char('='));
        // A line such as "=5" has its sign at 0 and so no key. In ";a=1" the key is ";a", which
        // does not match "a".
        if (eq > 0 && l.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool IniFile::hasKey(const QString &section, const QString &key) const
{
    const int s = findSection(section);
    return s >= 0 && findKey(s, key) >= 0;
}

QString IniFile::readString(const QString &section, const QString &key, const QString &def) const
{
    const int s = findSection(section);
    if (s < 0)
        return def;
    const int k = findKey(s, key);
    if (k < 0)
        return def;
    const QString &l = m_lines.at(k);
    // Only the first sign separates: "a=b=c" reads as "b=c". A key present with nothing after the
    // sign gives an empty string, not def.
    QString v = l.mid(l.indexOf(QLatin1Char('=')) + 1).trimmed();
    // A value quoted as a whole loses its quotes, as Windows reads it.
    if (v.size() >= 2
        && ((v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"')))
            || (v.startsWith(QLatin1Char('\'')) && v.endsWith(QLatin1Char('\'')))))
        v = v.mid(1, v.size() - 2);
    return v;
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    int s = findSection(section);
    if (s < 0) {
        m_lines << QLatin1Char('[') + section + QLatin1Char(']');
        s = m_lines.size() - 1;
    }
    QString v = value;
    // An entry must stay on one line, or the rest of the value would be read as a separate line
    // next time.
    v.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const int k = findKey(s, key);
    if (k >= 0) {
        m_lines[k] = key + QLatin1Char('=') + v;
        return;
    }
    // After the last key line of the section (before blank lines that separate sections).
    int insertAt = s + 1;
    // With the lines "[A]", "x=1", "", "[B]" and s = 0, insertAt stops at 2, so the new key lands
    // above the blank line.
    for (int i = s + 1; i < m_lines.size(); ++i) {
        const QString l = m_lines.at(i).trimmed();
        if (l.startsWith(QLatin1Char('[')))
            break;
        if (!l.isEmpty())
            insertAt = i + 1;
    }
    m_lines.insert(insertAt, key + QLatin1Char('=') + v);
}

QStringList IniFile::sectionNames() const
{
    QStringList out;
    for (const QString &line : m_lines) {
        const QString l = line.trimmed();
        if (l.startsWith(QLatin1Char('[')) && l.endsWith(QLatin1Char(']')))
            out << l.mid(1, l.size() - 2).trimmed();
    }
    return out;
}

QStringList IniFile::keys(const QString &section) const
{
    QStringList out;
    const int s = findSection(section);
    if (s < 0)
        return out;
    for (int i = s + 1; i < m_lines.size(); ++i) {
        const QString l = m_lines.at(i).trimmed();
        if (l.startsWith(QLatin1Char('[')))
            break;
        const int eq = l.indexOf(QLatin1Char('='));
        if (eq > 0)
            out << l.left(eq).trimmed();
    }
    return out;
}

QString IniFile::text() const { return m_lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"); }

bool IniFile::save()
{
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly)) {
        m_error = f.errorString();
        return false;
    }
    // The configuration holds the SMTP settings: only its owner reads it.
    ::fchmod(f.handle(), S_IRUSR | S_IWUSR);
    // The result of write() is not needed here: QSaveFile remembers a write error and commit()
    // then fails, leaving the old file in place.
    f.write(ansiEncode(text()));
    if (!f.commit()) {
        m_error = f.errorString();
        return false;
    }
    m_exists = true;
    return true;
}

} // namespace pkq
