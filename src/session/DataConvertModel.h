#pragma once

#include "app/RttiUtil.h"
#include "platform/Object.h"

#include <QString>

namespace quarvel {

// An option model: one piece of a conversion's configuration that saves itself into an ini
// section key by key, loads itself back, compares itself with another model of its class and
// describes itself for the debug log. All models of a session share one file and one section.
//
// Persistence contract of every model: writes go key by key through the plain ini writer (file
// and section created when missing, a key replaced in place, everything else untouched; integers
// as decimal text, booleans "1"/"0"); reads go through TMyIniFile on the full path (values whole;
// booleans read as integers, non-zero is true; a missing or non-numeric value gives the
// default). A model never deletes keys.
class TDataConvertModel : public TObject {
public:
    QUARVEL_CLASS(TDataConvertModel)

    virtual void SaveToFile(const QString& fileName, const QString& sectionName) = 0;
    virtual void LoadFromFile(const QString& fileName, const QString& sectionName) = 0;
    // True when other (of the same class) holds equal settings.
    virtual bool IsEqual(const TDataConvertModel& other) const = 0;
    // Called once after LoadFromFile when a whole session is loaded.
    virtual void Refresh() {}
    virtual void GetDebugInfo(QString& text) const;

    // The first of "[load]", "[unload]", "[import]", "[export]", "[convert]" found anywhere in the
    // file (letter case ignored) as "Load", "Unload", ...; empty when none is found.
    static QString DetectSectionName(const QString& fileName);

protected:
    // The file name expanded to a full path, as every model reads it.
    static QString FullPath(const QString& fileName);
};

// What is converted into what: "XmlToTable" (one XML file into one table) or "XmlSetToTable" (a
// set of XML files into one table), and where a single source comes from ("File" or "Url").
class TConvertTypeOptions : public TDataConvertModel {
public:
    QUARVEL_CLASS(TConvertTypeOptions)

    QString ConvertType;
    QString SourceType;
    QString DestType;
    QString SourceStoreType;

    void SaveToFile(const QString& fileName, const QString& sectionName) override;
    void LoadFromFile(const QString& fileName, const QString& sectionName) override;
    bool IsEqual(const TDataConvertModel& other) const override;
    void GetDebugInfo(QString& text) const override;

    static std::unique_ptr<TConvertTypeOptions> CreateByConvertType(const QString& convertType);
    // The options of the file's detected section; none when it names no source or destination.
    static std::unique_ptr<TConvertTypeOptions> CreateFromFile(const QString& fileName);
    static std::unique_ptr<TConvertTypeOptions> Clone(const TConvertTypeOptions& options);
    void ReadSourceStoreType(const QString& fileName);
    static QString ReadUnloadFileType(const QString& fileName);
    QString ToText() const;

    bool IsOneToOne() const;
    bool IsNToOne() const;
    bool IsNToN() const;
    static bool IsSetType(const QString& typeName);
    static QString SetItemType(const QString& typeName);
    // "tables", "collections" or "files".
    static QString SetNoun(const QString& setType);
};

} // namespace quarvel
