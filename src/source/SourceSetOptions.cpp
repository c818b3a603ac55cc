/*
 * Loads, saves and steps through the source side of a session, for one item or for the items a
 * chooser finds. One source options object, made by the session object factory, serves whichever
 * item is current. A load of many items reads the chooser first, because its items supply the path
 * whose columns are sampled. SelectItem later points the same options at another item and samples
 * again.
 */
#include "source/SourceSetOptions.h"

#include "session/SessionObjectFactory.h"

#include "app/Log.h"

#include <QFile>
#include <QFileInfo>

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
    // The sample is taken at once, so the column names are known as soon as the session is loaded.
    SourceOptions().Refresh();
}

bool T1ItemSourceSetOptions::IsEqual(const TDataConvertModel& other) const {
    // The cast is to a reference, so a model of another class raises std::bad_cast.
    return SourceOptions().IsEqual(
        dynamic_cast<const T1ItemSourceSetOptions&>(other).SourceOptions());
}

// --- TNItemSourceSetOptions ---

TNItemSourceSetOptions::TNItemSourceSetOptions(const QString& itemType, const QString& setType)
    : TSourceSetOptionsBase(itemType), SetType(setType) {
    // The options learn the set type before anything is loaded into them.
    SourceOptions().SetType = setType;
    FChoiceOptions = ModelAs<TSourceSetChoiceOptions>(
        RequiredSessionObjectFactory().NewSourceSetChoiceOptions(itemType),
        QStringLiteral("TSourceSetChoiceOptions"));
}

TNItemSourceSetOptions::~TNItemSourceSetOptions() {
    // The chooser goes first; the base class destructor frees the source options after it.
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
        // Outside N-to-1 the column choice is read only from a file that holds this key, which the
        // source options write when saved. The search covers the whole file, not just sectionName.
        if (file.readAll().contains("MapColumns="))
            SourceOptions().LoadFromFile(fileName, sectionName);
    }
    // the first file of the scan that reads names the columns, whatever file the session
    // names; a broken file fails only itself, when its turn comes
    QString folder;
    FChoiceOptions->GetDescription(folder);
    if (FChoiceOptions->GetItemCount() == 0) {
        // A named folder that does not exist is an error, while an existing one without matching
        // files is only logged and leaves the source options without a sample.
        if (!folder.trimmed().isEmpty() && !QFileInfo(folder).isDir())
            throw Exception(QStringLiteral("The data folder \"%1\" does not exist.").arg(folder));
        LogInfo(QStringLiteral("The data folder \"%1\" holds no file to import.").arg(folder));
        return;
    }
    QString firstError;
    for (const QString& name : FChoiceOptions->GetItemNames()) {
        const QString path = FChoiceOptions->ToItemPath(name);
        try {
            SourceOptions().SetSourcePath(path);
            SourceOptions().Refresh();
            // The first item that can be sampled ends the search; those after it are not opened
            // here.
            return;
        } catch (const Exception& e) {
            // Each failure is logged, but the first is the one raised: if three files all fail,
            // the error below carries the message of file one.
            if (firstError.isEmpty())
                firstError = e.Message();
            LogError(QStringLiteral("%1 cannot name the columns of the folder's files: %2")
                         .arg(path, e.Message()));
        }
    }
    throw Exception(firstError);
}

bool TNItemSourceSetOptions::IsEqual(const TDataConvertModel& other) const {
    const auto& o = dynamic_cast<const TNItemSourceSetOptions&>(other);
    // Both the choice of items and the column choice must agree; SetType is not compared.
    return FChoiceOptions->IsEqual(*o.FChoiceOptions) && SourceOptions().IsEqual(o.SourceOptions());
}

QStringList TNItemSourceSetOptions::ItemsConverted(const QStringList& names) {
    return FChoiceOptions->ItemsConverted(names);
}

void TNItemSourceSetOptions::SelectItem(int index) {
    FChoiceOptions->ApplyItem(SourceOptions(), index);
    // In N-to-N without mapping, the columns chosen for the previous item must not carry over to
    // this one. PrepareConvert finds the selection empty and takes all columns of the new item.
    if (SetType == QStringLiteral("SetTypeNToN") && !SourceOptions().MapColumns)
        SourceOptions().ClearSelection();
    // Sampling comes after ApplyItem, so the names and rows belong to the item just chosen.
    SourceOptions().Refresh();
}

} // namespace quarvel
