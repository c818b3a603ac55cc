/*
 * Gives a session the same interface over one source item or many. Callers work with a single
 * source options object; where there are many items, a chooser holds their list and SelectItem
 * points that object at one of them. What was sampled from the previous item is therefore gone
 * after each SelectItem.
 */
#pragma once

#include "session/SetOptions.h"
#include "source/SourceOptions.h"

#include <memory>

namespace quarvel {

// What the source sets share: the source options of the current item, made by the session
// object factory for the item type.
class TSourceSetOptionsBase : public TSourceSetOptions {
public:
    QUARVEL_CLASS(TSourceSetOptionsBase)
    explicit TSourceSetOptionsBase(const QString& itemType);
    ~TSourceSetOptionsBase() override;

    QString ItemType;
    // Const covers the set and not what it points to, so callers holding a const set can still
    // change the options.
    TSourceOptions& SourceOptions() const { return *FSourceOptions; }
    TDataConvertModel* CurrentSourceOptions() const override { return FSourceOptions.get(); }
    QString GetCurrentSourceName() const override { return FSourceOptions->SourceName; }

private:
    // Set in the constructor and not replaced, so references from SourceOptions() hold as long as
    // the set lives.
    std::unique_ptr<TSourceOptions> FSourceOptions;
};

// One item: the source options themselves.
class T1ItemSourceSetOptions : public TSourceSetOptionsBase {
public:
    QUARVEL_CLASS(T1ItemSourceSetOptions)
    using TSourceSetOptionsBase::TSourceSetOptionsBase;
    void SaveToFile(const QString& fileName, const QString& sectionName) override;
    void LoadFromFile(const QString& fileName, const QString& sectionName) override;
    bool IsEqual(const TDataConvertModel& other) const override;
    // There is nothing to choose, so the index is ignored; LoadFromFile has already sampled the
    // item.
    void SelectItem(int index) override {}
    int GetItemCount() const override { return 1; }
    void GetDescription(QString& text) const override { text = SourceOptions().GetSourcePath(); }
};

// The items a chooser finds (the files of a folder); the source options point at one of them.
class TNItemSourceSetOptions : public TSourceSetOptionsBase {
public:
    QUARVEL_CLASS(TNItemSourceSetOptions)
    TNItemSourceSetOptions(const QString& itemType, const QString& setType);
    ~TNItemSourceSetOptions() override;

    // Compared as text: "SetTypeNTo1" makes a load always read the column choice, and
    // "SetTypeNToN" makes SelectItem drop it unless columns are mapped.
    QString SetType;
    TSourceSetChoiceOptions& ChoiceOptions() const { return *FChoiceOptions; }

    void SaveToFile(const QString& fileName, const QString& sectionName) override;
    void LoadFromFile(const QString& fileName, const QString& sectionName) override;
    bool IsEqual(const TDataConvertModel& other) const override;
    // Renews the list of items only; the source options keep their sample until SelectItem.
    void Refresh() override { FChoiceOptions->Refresh(); }
    QStringList ItemsConverted(const QStringList& names) override;
    void SelectItem(int index) override;
    // Can be 0, as for a folder without matching files.
    int GetItemCount() const override { return FChoiceOptions->GetItemCount(); }
    void GetDescription(QString& text) const override { FChoiceOptions->GetDescription(text); }

    int IndexOfItem(const QString& name) const { return FChoiceOptions->IndexOfItem(name); }
    const QStringList& GetItemNames() const { return FChoiceOptions->GetItemNames(); }
    QString DeriveDestName(const QString& name) const {
        return FChoiceOptions->DeriveDestName(name);
    }

private:
    std::unique_ptr<TSourceSetChoiceOptions> FChoiceOptions;
};

} // namespace quarvel
