/*
 * Passes a session's save, load, compare and describe calls on to the destination side. The base
 * constructor has the session object factory make one destination options object for the item type
 * and owns it from then on. The one-item set forwards the calls straight to that object, while the
 * N-item set forwards them to a container made for the same item type.
 */
#include "engine/DestSetOptions.h"

#include "session/SessionObjectFactory.h"

namespace quarvel {

TDestSetOptionsBase::TDestSetOptionsBase(const QString& itemType)
    : ItemType(itemType),
      FDestOptions(ModelAs<TDestOptions>(RequiredSessionObjectFactory().NewDestOptions(itemType),
                                         QStringLiteral("TDestOptions"))) {}

TDestSetOptionsBase::~TDestSetOptionsBase() = default;

QString TDestSetOptionsBase::GetCurrentDestName() const {
    QString name;
    FDestOptions->GetShortName(name);
    return name;
}

// --- T1ItemDestSetOptions ---

void T1ItemDestSetOptions::SaveToFile(const QString& fileName, const QString& sectionName) {
    DestOptions().SaveToFile(fileName, sectionName);
}

void T1ItemDestSetOptions::LoadFromFile(const QString& fileName, const QString& sectionName) {
    DestOptions().LoadFromFile(fileName, sectionName);
    // Refresh comes after the load, so that it works from the values just read and not from those
    // held before.
    DestOptions().Refresh();
}

bool T1ItemDestSetOptions::IsEqual(const TDataConvertModel& other) const {
    // A reference cast throws std::bad_cast on a mismatch, so other must be a set of this same
    // class.
    return DestOptions().IsEqual(dynamic_cast<const T1ItemDestSetOptions&>(other).DestOptions());
}

// --- TNItemDestSetOptions ---

TNItemDestSetOptions::TNItemDestSetOptions(const QString& itemType)
    : TDestSetOptionsBase(itemType),
      FContainOptions(RequiredSessionObjectFactory().NewDestSetContainOptions(itemType)) {}

TNItemDestSetOptions::~TNItemDestSetOptions() = default;

void TNItemDestSetOptions::SaveToFile(const QString& fileName, const QString& sectionName) {
    FContainOptions->SaveToFile(fileName, sectionName);
}

void TNItemDestSetOptions::LoadFromFile(const QString& fileName, const QString& sectionName) {
    FContainOptions->LoadFromFile(fileName, sectionName);
}

bool TNItemDestSetOptions::IsEqual(const TDataConvertModel& other) const {
    return FContainOptions->IsEqual(
        *dynamic_cast<const TNItemDestSetOptions&>(other).FContainOptions);
}

void TNItemDestSetOptions::GetDescription(QString& text) const {
    FContainOptions->GetDebugInfo(text);
}

} // namespace quarvel
