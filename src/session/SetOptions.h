#pragma once

#include "session/DataConvertModel.h"

namespace quarvel {

// The session's view of its source set: which source items there are and which is current.
// The set classes of each shape derive from it and are created by name through the session
// object factory.
class TSourceSetOptions : public TDataConvertModel {
public:
    QUARVEL_CLASS(TSourceSetOptions)
    // After a run: the items converted whole. Returns what could not be done with them (a file
    // that could not be moved), one text each.
    virtual QStringList ItemsConverted(const QStringList& names) { return {}; }
    virtual void SelectItem(int index) = 0;
    virtual int GetItemCount() const = 0;
    virtual void GetDescription(QString& text) const = 0;
    // The current item's source options.
    virtual TDataConvertModel* CurrentSourceOptions() const = 0;
    virtual QString GetCurrentSourceName() const = 0;
};

// The session's view of its destination set.
class TDestSetOptions : public TDataConvertModel {
public:
    QUARVEL_CLASS(TDestSetOptions)
    virtual void GetDescription(QString& text) const = 0;
    // The current item's destination options.
    virtual TDataConvertModel* CurrentDestOptions() const = 0;
    // Whether the current destination wants rows written.
    virtual bool WantsData() const = 0;
    virtual QString GetCurrentDestName() const = 0;
};

// Ties the n-th item of a run to a source item and a destination item.
class TItemMapOptions : public TDataConvertModel {
public:
    QUARVEL_CLASS(TItemMapOptions)
    virtual void SetSourceSet(TSourceSetOptions* set) { FSourceSet = set; }
    virtual void SetDestSet(TDestSetOptions* set) { FDestSet = set; }
    virtual int GetItemCount() const {
        return FSourceSet != nullptr ? FSourceSet->GetItemCount() : 0;
    }
    // Makes item index (0-based) current in both sets.
    virtual void SelectItem(int index) = 0;
    virtual void AfterConvertOne(int index) {}

    TSourceSetOptions* SourceSet() const { return FSourceSet; }
    TDestSetOptions* DestSet() const { return FDestSet; }

private:
    TSourceSetOptions* FSourceSet = nullptr;
    TDestSetOptions* FDestSet = nullptr;
};

// How the items of a source set are chosen (a folder's files, for example). The base gives the
// behaviour shared by every chooser; the rest is the chooser's own.
class TSourceSetChoiceOptions : public TDataConvertModel {
public:
    QUARVEL_CLASS(TSourceSetChoiceOptions)
    virtual QString ToItemName(const QString& path) const { return path; }
    virtual QString ToItemPath(const QString& name) const { return name; }
    virtual QString GetFirstItemPath() const = 0;
    virtual int GetItemCount() const = 0;
    // Points the source options at item index.
    virtual void ApplyItem(TDataConvertModel& sourceOptions, int index) = 0;
    virtual int IndexOfItem(const QString& name) const = 0;
    virtual const QStringList& GetItemNames() const = 0;
    virtual void GetDescription(QString& text) const = 0;
    virtual QString DeriveDestName(const QString& sourceItemName) const { return sourceItemName; }
    virtual QStringList ItemsConverted(const QStringList& paths) { return {}; }
};

// Source options that read a file name it can be compared against.
class IFileSource {
public:
    virtual ~IFileSource() = default;
    virtual QString SourceFileName() const = 0;
};

class TConvertRowsSelectOptions;
class TConvertMiscOptions;

// The session's view of its convert item: what it is given for each item of a run.
class TConvertItemBase : public TObject {
public:
    QUARVEL_CLASS(TConvertItemBase)
    virtual void Configure(bool multiItem, TConvertTypeOptions* convertTypeOptions,
                           TDataConvertModel* sourceOptions, TDataConvertModel* destOptions,
                           TConvertRowsSelectOptions* rowsSelectOptions,
                           TConvertMiscOptions* miscOptions) = 0;
};

} // namespace quarvel
