#include "source/SourceSetOptions.h"

#include "session/SessionObjectFactory.h"

#include <QFile>

namespace quarvel {

TSourceSetOptionsBase::TSourceSetOptionsBase(const QString& itemType)
    : ItemType(itemType), FSourceOptions(ModelAs<TSourceOptions>(
                              RequiredSessionObjectFactory().NewSourceOptions(itemType),
                              QStringLiteral("TSourceOptions"))) {}

TSourceSetOptionsBase::~TSourceSetOptionsBase() = default;

// --- T1ItemSourceSetOptions ---

void T1ItemSourceSetOptions::SaveToFile(const QString& fileName, const QString& sectionName) {
    SourceOptions().SaveToFile(fileName, sectionName);
}

void T1ItemSourceSetOptions::LoadFromFile(const QString& fileName, const QString& sectionName) {
    SourceOptions().LoadFromFile(fileName, sectionName);
    SourceOptions().Refresh();
}

bool T1ItemSourceSetOptions::IsEqual(const TDataConvertModel& other) const {
    return SourceOptions().IsEqual(
        dynamic_cast<const T1ItemSourceSetOptions&>(other).SourceOptions());
}

// --- TNItemSourceSetOptions ---

TNItemSourceSetOptions::TNItemSourceSetOptions(const QString& itemType, const QString& setType)
    : TSourceSetOptionsBase(itemType), SetType(setType) {
    SourceOptions().SetType = setType;
    FChoiceOptions = ModelAs<TSourceSetChoiceOptions>(
        RequiredSessionObjectFactory().NewSourceSetChoiceOptions(itemType),
        QStringLiteral("TSourceSetChoiceOptions"));
}

TNItemSourceSetOptions::~TNItemSourceSetOptions() {
    FChoiceOptions.reset();
}

void TNItemSourceSetOptions::SaveToFile(const QString& fileName, const QString& sectionName) {
    FChoiceOptions->SaveToFile(fileName, sectionName);
    SourceOptions().SaveToFile(fileName, sectionName);
}

void TNItemSourceSetOptions::LoadFromFile(const QString& fileName, const QString& sectionName) {
    FChoiceOptions->LoadFromFile(fileName, sectionName);
    if (SetType == QStringLiteral("SetTypeNTo1")) {
        SourceOptions().LoadFromFile(fileName, sectionName);
    } else {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly))
            throw Exception(
                QStringLiteral("Cannot read \"%1\": %2").arg(fileName, file.errorString()));
        if (file.readAll().contains("MapColumns="))
            SourceOptions().LoadFromFile(fileName, sectionName);
    }
    // the first file the scan found, whatever file the session names
    SourceOptions().SetSourcePath(FChoiceOptions->GetFirstItemPath());
    SourceOptions().Refresh();
}

bool TNItemSourceSetOptions::IsEqual(const TDataConvertModel& other) const {
    const auto& o = dynamic_cast<const TNItemSourceSetOptions&>(other);
    return FChoiceOptions->IsEqual(*o.FChoiceOptions) && SourceOptions().IsEqual(o.SourceOptions());
}

QStringList TNItemSourceSetOptions::ItemsConverted(const QStringList& names) {
    return FChoiceOptions->ItemsConverted(names);
}

void TNItemSourceSetOptions::SelectItem(int index) {
    FChoiceOptions->ApplyItem(SourceOptions(), index);
    if (SetType == QStringLiteral("SetTypeNToN") && !SourceOptions().MapColumns)
        SourceOptions().ClearSelection();
    SourceOptions().Refresh();
}

} // namespace quarvel
