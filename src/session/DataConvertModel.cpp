/*
 * Gives option models their common helpers and works out what kind of conversion a file or a type
 * name stands for. A conversion type is split at "To" into a source and a destination type, and
 * "Set" inside either of these marks many items instead of one. The type options can be built from
 * such a name, from a file whose section is found by searching its text, or from other options,
 * with empty types derived again from the name.
 */
#include "session/DataConvertModel.h"

#include "app/Settings.h"

#include <QFileInfo>

namespace quarvel {

// Assigns text, so an override calls this first and then appends its own fields.
void TDataConvertModel::GetDebugInfo(QString& text) const {
    text = QStringLiteral("DataConvertModel class ") + ClassName();
}

QString TDataConvertModel::FullPath(const QString& fileName) {
    return QFileInfo(fileName).absoluteFilePath();
}

QString TDataConvertModel::DetectSectionName(const QString& fileName) {
    const QString text = ReadTextFile(fileName).toLower();
    // The order of this table decides, not the order in the file: a text with both "[export]" and
    // "[load]" gives "Load". The opening bracket keeps "[unload]" from matching "[load]".
    static const std::pair<const char*, const char*> headers[] = {{"[load]", "Load"},
                                                                  {"[unload]", "Unload"},
                                                                  {"[import]", "Import"},
                                                                  {"[export]", "Export"},
                                                                  {"[convert]", "Convert"}};
    for (const auto& [header, name] : headers)
        if (text.contains(QLatin1String(header)))
            return QLatin1String(name);
    // Empty means that none of the five headers was found; callers test for this before they read
    // any key.
    return QString();
}

// --- TConvertTypeOptions ---

namespace {
// Saving, loading and the functions that read a single key share these names, so what one writes
// the others find.
const QString KeyConvertType = QStringLiteral("ConvertType");
const QString KeySourceType = QStringLiteral("SourceType");
const QString KeyDestType = QStringLiteral("DestType");
const QString KeySourceStoreType = QStringLiteral("SourceStoreType");
} // namespace

void TConvertTypeOptions::SaveToFile(const QString& fileName, const QString& sectionName) {
    platform::TIniFile ini(fileName);
    ini.WriteString(sectionName, KeyConvertType, ConvertType);
    ini.WriteString(sectionName, KeySourceType, SourceType);
    ini.WriteString(sectionName, KeyDestType, DestType);
    ini.WriteString(sectionName, KeySourceStoreType, SourceStoreType);
}

void TConvertTypeOptions::LoadFromFile(const QString& fileName, const QString& sectionName) {
    TMyIniFile ini(FullPath(fileName));
    ConvertType = ini.ReadString(sectionName, KeyConvertType, QString());
    SourceType = ini.ReadString(sectionName, KeySourceType, QString());
    DestType = ini.ReadString(sectionName, KeyDestType, QString());
    SourceStoreType = ini.ReadString(sectionName, KeySourceStoreType, QString());
}

bool TConvertTypeOptions::IsEqual(const TDataConvertModel& other) const {
    const auto& o = *TRttiUtil::VerifiedCast<const TConvertTypeOptions>(
        const_cast<TDataConvertModel*>(&other), QStringLiteral("TDataConvertModel"),
        QStringLiteral("TConvertTypeOptions"));
    return ConvertType == o.ConvertType && SourceType == o.SourceType && DestType == o.DestType &&
           SourceStoreType == o.SourceStoreType;
}

void TConvertTypeOptions::GetDebugInfo(QString& text) const {
    TDataConvertModel::GetDebugInfo(text);
    text += QStringLiteral("\r\n") + ToText();
}

std::unique_ptr<TConvertTypeOptions>
TConvertTypeOptions::CreateByConvertType(const QString& convertType) {
    auto options = std::make_unique<TConvertTypeOptions>();
    options->ConvertType = convertType;
    // The split is at the first "To" and heeds letter case: in "TxtToTableSet" it stands at 3, so
    // the source is "Txt" and the destination, from 5 on, "TableSet". Without a "To" both types
    // stay empty.
    const qsizetype at = convertType.indexOf(QStringLiteral("To"));
    if (at >= 0) {
        options->SourceType = convertType.left(at);
        options->DestType = convertType.mid(at + 2);
    }
    return options;
}

std::unique_ptr<TConvertTypeOptions> TConvertTypeOptions::CreateFromFile(const QString& fileName) {
    auto options = std::make_unique<TConvertTypeOptions>();
    const QString section = DetectSectionName(fileName);
    if (!section.isEmpty())
        options->LoadFromFile(fileName, section);
    // Null means the file gives no usable pair: no known section, or either type absent or empty.
    // ConvertType is not split here to fill the gap, as Clone does.
    if (options->SourceType.isEmpty() || options->DestType.isEmpty())
        return nullptr;
    return options;
}

std::unique_ptr<TConvertTypeOptions>
TConvertTypeOptions::Clone(const TConvertTypeOptions& options) {
    auto copy = std::make_unique<TConvertTypeOptions>();
    copy->ConvertType = options.ConvertType;
    copy->SourceType = options.SourceType;
    copy->DestType = options.DestType;
    copy->SourceStoreType = options.SourceStoreType;
    // Only empty types are derived from ConvertType; one that is set stays even when the name says
    // otherwise. With "TxtToTableSet", an empty source and the destination "Table", the copy gets
    // "Txt" and keeps "Table".
    if (copy->SourceType.isEmpty() || copy->DestType.isEmpty()) {
        const auto derived = CreateByConvertType(options.ConvertType);
        if (copy->SourceType.isEmpty())
            copy->SourceType = derived->SourceType;
        if (copy->DestType.isEmpty())
            copy->DestType = derived->DestType;
    }
    return copy;
}

// Changes this one field only. A file without a known section empties it, so no value of an
// earlier file remains.
void TConvertTypeOptions::ReadSourceStoreType(const QString& fileName) {
    const QString section = DetectSectionName(fileName);
    SourceStoreType =
        section.isEmpty()
            ? QString()
            : TMyIniFile(FullPath(fileName)).ReadString(section, KeySourceStoreType, QString());
}

QString TConvertTypeOptions::ReadUnloadFileType(const QString& fileName) {
    TMyIniFile ini(FullPath(fileName));
    const QString unload = QStringLiteral("Unload");
    QString type = ini.ReadString(unload, KeyDestType, QString());
    // "SelectFile" is treated like an absent type, and the FileType key decides instead. The
    // result may still be empty when that key is missing too.
    if (type.isEmpty() || type == QStringLiteral("SelectFile"))
        type = ini.ReadString(unload, QStringLiteral("FileType"), QString());
    // CSV in any letter case is reported as "Txt"; other values are returned as they are stored.
    if (type.toUpper() == QStringLiteral("CSV"))
        return QStringLiteral("Txt");
    return type;
}

QString TConvertTypeOptions::ToText() const {
    // One arg call fills all four places in a single pass, so a "%1" inside a value is not
    // replaced in turn.
    return QStringLiteral("ConvertType: %1, SourceType: %2, DestType: %3, SourceStoreType: %4")
        .arg(ConvertType, SourceType, DestType, SourceStoreType);
}

bool TConvertTypeOptions::IsSetType(const QString& typeName) {
    return typeName.contains(QStringLiteral("Set"));
}

// "TableSet" gives "Table". A name without "Set" gives an empty string, not the name itself.
QString TConvertTypeOptions::SetItemType(const QString& typeName) {
    const qsizetype at = typeName.indexOf(QStringLiteral("Set"));
    return at < 0 ? QString() : typeName.left(at);
}

// A single source with a set as its destination meets none of this test and the two below, so a
// caller cannot take the last case for granted after two have failed.
bool TConvertTypeOptions::IsOneToOne() const {
    return !IsSetType(SourceType) && !IsSetType(DestType);
}
bool TConvertTypeOptions::IsNToOne() const {
    return IsSetType(SourceType) && !IsSetType(DestType);
}
bool TConvertTypeOptions::IsNToN() const {
    return IsSetType(SourceType) && IsSetType(DestType);
}

// The whole name has to match; any type other than these two is called "files".
QString TConvertTypeOptions::SetNoun(const QString& setType) {
    if (setType == QStringLiteral("TableSet"))
        return QStringLiteral("tables");
    if (setType == QStringLiteral("MongoCollectionSet"))
        return QStringLiteral("collections");
    return QStringLiteral("files");
}

} // namespace quarvel
