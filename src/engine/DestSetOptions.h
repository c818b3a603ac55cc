#pragma once

#include "engine/DestOptions.h"
#include "session/SetOptions.h"

#include <memory>

namespace quarvel {

// What the destination sets share: the destination options of the current item, made by the
// session object factory for the item type.
class TDestSetOptionsBase : public TDestSetOptions {
public:
    QUARVEL_CLASS(TDestSetOptionsBase)
    explicit TDestSetOptionsBase(const QString& itemType);
    ~TDestSetOptionsBase() override;

    QString ItemType;
    TDestOptions& DestOptions() const { return *FDestOptions; }
    TDataConvertModel* CurrentDestOptions() const override { return FDestOptions.get(); }
    bool WantsData() const override { return FDestOptions->WantsData(); }
    QString GetCurrentDestName() const override;

private:
    std::unique_ptr<TDestOptions> FDestOptions;
};

// One destination for every item: used by the 1-to-1 and the N-to-1 shape.
class T1ItemDestSetOptions : public TDestSetOptionsBase {
public:
    QUARVEL_CLASS(T1ItemDestSetOptions)
    using TDestSetOptionsBase::TDestSetOptionsBase;
    void SaveToFile(const QString& fileName, const QString& sectionName) override;
    void LoadFromFile(const QString& fileName, const QString& sectionName) override;
    bool IsEqual(const TDataConvertModel& other) const override;
    void GetDescription(QString& text) const override { DestOptions().GetDescription(text); }
};

// One destination per item, found by a container. No container is registered for tables, so
// making one fails with the factory's lookup error: N-to-N sessions cannot be built here.
class TNItemDestSetOptions : public TDestSetOptionsBase {
public:
    QUARVEL_CLASS(TNItemDestSetOptions)
    explicit TNItemDestSetOptions(const QString& itemType);
    ~TNItemDestSetOptions() override;
    void SaveToFile(const QString& fileName, const QString& sectionName) override;
    void LoadFromFile(const QString& fileName, const QString& sectionName) override;
    bool IsEqual(const TDataConvertModel& other) const override;
    void Refresh() override { FContainOptions->Refresh(); }
    void GetDescription(QString& text) const override;

private:
    std::unique_ptr<TDataConvertModel> FContainOptions;
};

} // namespace quarvel
