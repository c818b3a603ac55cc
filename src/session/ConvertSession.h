#pragma once

#include "session/ConvertOptions.h"
#include "session/SetOptions.h"

#include "platform/RegistryStore.h"

#include <QString>
#include <memory>
#include <vector>

namespace quarvel {

class TConvertSessionObjectFactory;

// What a convert type's session files look like.
struct TSessionFileSetting {
    QString RegistryName; // recent-files list under "Software\Kestrune\Quarvel\"
    QString Filter;       // file dialog filter
    QString DefaultExt;   // without dot
    QString SectionName;  // the section all models use
};

// A session saved to and loaded from one file, with a ".bak" copy and a recent-files list.
class TTaskSession : public TObject {
public:
    QUARVEL_CLASS(TTaskSession)
    ~TTaskSession() override;

    virtual void SaveToFile(const QString& fileName);
    virtual void LoadFromFile(const QString& fileName);
    virtual bool IsEqual(const TTaskSession& other) const = 0;
    // Writes the content without the backup and recent-list steps.
    virtual void SaveModels(const QString& fileName) = 0;
    virtual bool IsBlank() const = 0;
    virtual std::unique_ptr<TTaskSession> NewSameTypeSession() const = 0;
    virtual void GetDescription(QString& text) const = 0;

    void ApplyFileSetting(const TSessionFileSetting& setting);
    // True for a never-saved session, else when the file holds other settings.
    bool IsChanged() const;
    void GetTitle(QString& text) const;

    const QString& FileName() const { return FFileName; }
    const QString& Filter() const { return FFilter; }
    const QString& DefaultExt() const { return FDefaultExt; }
    const QString& SectionName() const { return FSectionName; }
    platform::TMruList* MruList() const { return FMruList.get(); }

    // Checks that a file can be loaded as a session before anything of the session changes:
    // it exists, is a text file, holds the section (or another recognised one) and no line of
    // that section is cut short. Raises an error that names the file and what is wrong.
    static void CheckSessionFile(const QString& fileName, const QString& sectionName);

protected:
    void SetFileName(const QString& fileName) { FFileName = fileName; }
    QString FSectionName;

private:
    void AddToRecentList();

    std::unique_ptr<platform::TMruList> FMruList;
    QString FFilter;
    QString FDefaultExt;
    QString FFileName;
};

// A conversion session: six option models in a fixed order and the convert item.
class TConvertSession : public TTaskSession {
public:
    QUARVEL_CLASS(TConvertSession)

    // Takes the convert type options; the factory makes the set and item map options.
    TConvertSession(std::unique_ptr<TConvertTypeOptions> options,
                    TConvertSessionObjectFactory& factory);
    ~TConvertSession() override;

    void SaveToFile(const QString& fileName) override;
    void SaveModels(const QString& fileName) override;
    void LoadFromFile(const QString& fileName) override;
    bool IsEqual(const TTaskSession& other) const override;
    // The files a command-line run writes (its log, script and bad-record file): an item whose
    // source is one of them fails before it is read.
    static void SetRunOutputFiles(const QStringList& files);
    static QStringList& RunOutputFiles();
    bool IsBlank() const override;
    std::unique_ptr<TTaskSession> NewSameTypeSession() const override;
    void GetDescription(QString& text) const override;

    int ItemCount() const;
    // Prepares the convert item for item index (0-based).
    void ConfigOne(int index);
    bool WantsData() const;
    void AfterConvertOne(int index);
    void GetCurrentSourceName(QString& text) const;
    void GetCurrentDestName(QString& text) const;

    const std::vector<std::unique_ptr<TDataConvertModel>>& Models() const { return FModels; }
    TConvertTypeOptions* ConvertTypeOptions() const { return FConvertTypeOptions; }
    TSourceSetOptions* SourceSetOptions() const { return FSourceSetOptions; }
    TDestSetOptions* DestSetOptions() const { return FDestSetOptions; }
    TItemMapOptions* ItemMapOptions() const { return FItemMapOptions; }
    TConvertRowsSelectOptions* RowsSelectOptions() const { return FRowsSelectOptions; }
    TConvertMiscOptions* MiscOptions() const { return FMiscOptions; }
    TConvertItemBase* ConvertItem() const { return FConvertItem.get(); }
    TConvertSessionObjectFactory& Factory() const { return FFactory; }

private:
    TConvertSessionObjectFactory& FFactory;
    std::vector<std::unique_ptr<TDataConvertModel>> FModels;
    TConvertTypeOptions* FConvertTypeOptions = nullptr;
    TSourceSetOptions* FSourceSetOptions = nullptr;
    TDestSetOptions* FDestSetOptions = nullptr;
    TItemMapOptions* FItemMapOptions = nullptr;
    TConvertRowsSelectOptions* FRowsSelectOptions = nullptr;
    TConvertMiscOptions* FMiscOptions = nullptr;
    std::unique_ptr<TConvertItemBase> FConvertItem;
};

} // namespace quarvel
