#pragma once

#include "session/DataConvertModel.h"

namespace quarvel {

// Which rows of a source are read: only a LoadRowsType of "part" (any letter case) limits them
// to LoadRows rows after skipping SkipRows.
class TConvertRowsSelectOptions : public TDataConvertModel {
public:
    QUARVEL_CLASS(TConvertRowsSelectOptions)

    QString LoadRowsType;
    int LoadRows = 0;
    int SkipRows = 0;

    bool IsPart() const { return LoadRowsType.toLower() == QStringLiteral("part"); }

    void SaveToFile(const QString& fileName, const QString& sectionName) override;
    void LoadFromFile(const QString& fileName, const QString& sectionName) override;
    bool IsEqual(const TDataConvertModel& other) const override;
    void GetDebugInfo(QString& text) const override;
};

// The error limit (0: no limit) and the log file of a run.
class TConvertMiscOptions : public TDataConvertModel {
public:
    QUARVEL_CLASS(TConvertMiscOptions)

    int ErrorsToAllow = 0;
    QString LogFile;

    void SaveToFile(const QString& fileName, const QString& sectionName) override;
    void LoadFromFile(const QString& fileName, const QString& sectionName) override;
    bool IsEqual(const TDataConvertModel& other) const override;
    void GetDebugInfo(QString& text) const override;
};

} // namespace quarvel
