/*
 * Keeps two small option models, the row selection and the error limit with its log file, as keys
 * of one ini section, and compares and prints them. Loading makes the path absolute first and
 * names a default for each key. The comparisons receive the base type, so both go through one
 * checked cast before fields are read.
 */
#include "session/ConvertOptions.h"

#include "app/Settings.h"

namespace quarvel {

namespace {
// The const is cast away only for the call to VerifiedCast; the result is const again, so nothing
// here changes other.
template <class T> const T& SameClass(const TDataConvertModel& other, const char* target) {
    return *TRttiUtil::VerifiedCast<const T>(const_cast<TDataConvertModel*>(&other),
                                             QStringLiteral("TDataConvertModel"),
                                             QString::fromLatin1(target));
}
} // namespace

void TConvertRowsSelectOptions::SaveToFile(const QString& fileName, const QString& sectionName) {
    platform::TIniFile ini(fileName);
    ini.WriteString(sectionName, QStringLiteral("LoadRowsType"), LoadRowsType);
    ini.WriteInteger(sectionName, QStringLiteral("LoadRows"), LoadRows);
    ini.WriteInteger(sectionName, QStringLiteral("SkipRows"), SkipRows);
}

void TConvertRowsSelectOptions::LoadFromFile(const QString& fileName, const QString& sectionName) {
    TMyIniFile ini(FullPath(fileName));
    LoadRowsType = ini.ReadString(sectionName, QStringLiteral("LoadRowsType"), QString());
    LoadRows = ini.ReadInteger(sectionName, QStringLiteral("LoadRows"), 0);
    SkipRows = ini.ReadInteger(sectionName, QStringLiteral("SkipRows"), 0);
}

// All three fields count, even LoadRows and SkipRows while LoadRowsType is not "part" and they
// limit nothing.
bool TConvertRowsSelectOptions::IsEqual(const TDataConvertModel& other) const {
    const auto& o = SameClass<TConvertRowsSelectOptions>(other, "TConvertRowsSelectOptions");
    return LoadRowsType == o.LoadRowsType && LoadRows == o.LoadRows && SkipRows == o.SkipRows;
}

void TConvertRowsSelectOptions::GetDebugInfo(QString& text) const {
    // The base call assigns text instead of appending, so it has to come before the fields are
    // added.
    TDataConvertModel::GetDebugInfo(text);
    text += QStringLiteral("\r\nLoadRowsType: %1, LoadRows: %2, SkipRows: %3")
                .arg(LoadRowsType)
                .arg(LoadRows)
                .arg(SkipRows);
}

void TConvertMiscOptions::SaveToFile(const QString& fileName, const QString& sectionName) {
    platform::TIniFile ini(fileName);
    ini.WriteInteger(sectionName, QStringLiteral("ErrorsToAllow"), ErrorsToAllow);
    ini.WriteString(sectionName, QStringLiteral("LogFile"), LogFile);
}

void TConvertMiscOptions::LoadFromFile(const QString& fileName, const QString& sectionName) {
    TMyIniFile ini(FullPath(fileName));
    // A file without this key gives a limit of 50, while a newly made object starts at 0, which
    // means no limit.
    ErrorsToAllow = ini.ReadInteger(sectionName, QStringLiteral("ErrorsToAllow"), 50);
    LogFile = ini.ReadString(sectionName, QStringLiteral("LogFile"), QString());
}

bool TConvertMiscOptions::IsEqual(const TDataConvertModel& other) const {
    const auto& o = SameClass<TConvertMiscOptions>(other, "TConvertMiscOptions");
    return ErrorsToAllow == o.ErrorsToAllow && LogFile == o.LogFile;
}

void TConvertMiscOptions::GetDebugInfo(QString& text) const {
    TDataConvertModel::GetDebugInfo(text);
    text += QStringLiteral("\r\nErrorsToAllow: %1, LogFile: %2").arg(ErrorsToAllow).arg(LogFile);
}

} // namespace quarvel
