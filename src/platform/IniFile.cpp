#include "platform/IniFile.h"

#include "platform/Exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <filesystem>

namespace quarvel::platform {

namespace {

QString DecodeFileText(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder decoder(QStringConverter::Utf16LE);
        return decoder(bytes.mid(2));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringConverter::Utf16BE);
        return decoder(bytes.mid(2));
    }
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

QStringList SplitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(text.mid(start, i - start));
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

TIniFile::TIniFile(QString fileName) : FFileName(std::move(fileName)) {}

void TIniFile::Load() {
    std::error_code ec;
    const std::filesystem::path path(FFileName.toStdU16String());
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path, ec));
    if (ec) {
        FLines.clear();
        FLoaded = true;
        FStampSize = -1;
        return;
    }
    const auto time = std::filesystem::last_write_time(path, ec).time_since_epoch().count();
    if (FLoaded && size == FStampSize && time == FStampTime)
        return;
    QFile file(FFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        FLines.clear();
        FLoaded = true;
        FStampSize = -1;
        return;
    }
    const QString text = DecodeFileText(file.readAll());
    FLines.clear();
    for (const QString& raw : SplitLines(text)) {
        TLine line;
        line.Text = raw;
        const QString trimmed = raw.trimmed();
        if (trimmed.startsWith(QLatin1Char('['))) {
            const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
            line.Kind = TLine::TKind::Section;
            line.Name = (close < 0 ? trimmed.mid(1) : trimmed.mid(1, close - 1)).trimmed();
        } else if (!trimmed.isEmpty() && !trimmed.startsWith(QLatin1Char(';'))) {
            const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
            if (eq > 0) {
                line.Kind = TLine::TKind::Entry;
                line.Name = trimmed.left(eq).trimmed();
                line.Value = trimmed.mid(eq + 1).trimmed();
            }
        }
        FLines.append(line);
    }
    FLoaded = true;
    FStampSize = size;
    FStampTime = time;
}

void TIniFile::Save() {
    QString text;
    for (const TLine& line : FLines) {
        text += line.Text;
        text += QStringLiteral("\r\n");
    }
    const QFileInfo info(FFileName);
    QDir().mkpath(info.absolutePath());
    QSaveFile file(FFileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        throw Exception(
            QStringLiteral("Cannot write \"%1\": %2").arg(FFileName, file.errorString()));
    FLoaded = false; // the next operation takes the new stamp
}

int TIniFile::FindSection(const QString& section) const {
    const QString name = section.trimmed();
    for (int i = 0; i < FLines.size(); ++i)
        if (FLines.at(i).Kind == TLine::TKind::Section && SameName(FLines.at(i).Name, name))
            return i;
    return -1;
}

int TIniFile::SectionEnd(int sectionLine) const {
    int i = sectionLine + 1;
    while (i < FLines.size() && FLines.at(i).Kind != TLine::TKind::Section)
        ++i;
    return i;
}

int TIniFile::FindEntry(int sectionLine, const QString& key) const {
    const QString name = key.trimmed();
    const int end = SectionEnd(sectionLine);
    for (int i = sectionLine + 1; i < end; ++i)
        if (FLines.at(i).Kind == TLine::TKind::Entry && SameName(FLines.at(i).Name, name))
            return i;
    return -1;
}

QString TIniFile::ReadString(const QString& section, const QString& key,
                             const QString& defaultValue) {
    Load();
    const int s = FindSection(section);
    if (s < 0)
        return defaultValue;
    const int e = FindEntry(s, key);
    return e < 0 ? defaultValue : FLines.at(e).Value;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) {
    const QString text = ReadString(section, key, QString()).trimmed();
    if (text.isEmpty())
        return defaultValue;
    bool ok = false;
    int value = 0;
    if (text.startsWith(QLatin1Char('$')))
        value = text.mid(1).toInt(&ok, 16);
    else if (text.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive))
        value = text.mid(2).toInt(&ok, 16);
    else
        value = text.toInt(&ok, 10);
    return ok ? value : defaultValue;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')))
        throw Exception(QStringLiteral("Cannot write key \"%1\" of section \"%2\" to \"%3\": "
                                       "the value holds a line break")
                            .arg(key, section, FFileName));
    Load();
    TLine entry;
    entry.Kind = TLine::TKind::Entry;
    entry.Name = key.trimmed();
    entry.Value = value.trimmed();
    entry.Text = entry.Name + QLatin1Char('=') + value;
    int s = FindSection(section);
    if (s < 0) {
        TLine head;
        head.Kind = TLine::TKind::Section;
        head.Name = section.trimmed();
        head.Text = QLatin1Char('[') + head.Name + QLatin1Char(']');
        FLines.append(head);
        FLines.append(entry);
    } else if (const int e = FindEntry(s, key); e >= 0) {
        if (FLines.at(e).Text == entry.Text)
            return;
        entry.Name = FLines.at(e).Name;
        entry.Text = entry.Name + QLatin1Char('=') + value;
        FLines[e] = entry;
    } else {
        // after the last non-blank line of the section
        int insertAt = SectionEnd(s);
        while (insertAt > s + 1 && FLines.at(insertAt - 1).Text.trimmed().isEmpty())
            --insertAt;
        FLines.insert(insertAt, entry);
    }
    Save();
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::SectionExists(const QString& section) {
    Load();
    return FindSection(section) >= 0;
}

bool TIniFile::ValueExists(const QString& section, const QString& key) {
    Load();
    const int s = FindSection(section);
    return s >= 0 && FindEntry(s, key) >= 0;
}

QStringList TIniFile::ReadSections() {
    Load();
    QStringList names;
    for (const TLine& line : FLines)
        if (line.Kind == TLine::TKind::Section && !names.contains(line.Name, Qt::CaseInsensitive))
            names.append(line.Name);
    return names;
}

QStringList TIniFile::ReadSection(const QString& section) {
    QStringList names;
    for (const auto& pair : ReadSectionValues(section))
        names.append(pair.first);
    return names;
}

QList<QPair<QString, QString>> TIniFile::ReadSectionValues(const QString& section) {
    Load();
    QList<QPair<QString, QString>> values;
    const int s = FindSection(section);
    if (s < 0)
        return values;
    const int end = SectionEnd(s);
    for (int i = s + 1; i < end; ++i) {
        const TLine& line = FLines.at(i);
        if (line.Kind != TLine::TKind::Entry)
            continue;
        const bool seen = std::any_of(values.begin(), values.end(),
                                      [&](const auto& p) { return SameName(p.first, line.Name); });
        if (!seen)
            values.append({line.Name, line.Value});
    }
    return values;
}

void TIniFile::DeleteKey(const QString& section, const QString& key) {
    Load();
    const int s = FindSection(section);
    if (s < 0)
        return;
    const int e = FindEntry(s, key);
    if (e < 0)
        return;
    FLines.removeAt(e);
    Save();
}

void TIniFile::EraseSection(const QString& section) {
    Load();
    const int s = FindSection(section);
    if (s < 0)
        return;
    FLines.remove(s, SectionEnd(s) - s);
    Save();
}

} // namespace quarvel::platform
