#pragma once

// Small models that stand in for the source, destination and item map classes of the later
// layers, registered under the names the session object factory composes.
#include "session/SessionObjectFactory.h"
#include "support/TestSupport.h"

#include <QStringList>

namespace quarvel::test {

class TStubSourceOptions : public TDataConvertModel, public IFileSource {
public:
    QUARVEL_CLASS(TStubSourceOptions)
    QString SourceFile;
    int Refreshes = 0;
    bool FailLoad = false; // raise while loading, after reading the key
    void SaveToFile(const QString& fileName, const QString& sectionName) override;
    void LoadFromFile(const QString& fileName, const QString& sectionName) override;
    bool IsEqual(const TDataConvertModel& other) const override;
    void Refresh() override { ++Refreshes; }
    QString SourceFileName() const override { return SourceFile; }
};

class TStubSourceSet : public TSourceSetOptions {
public:
    QUARVEL_CLASS(TStubSourceSet)
    explicit TStubSourceSet(QStringList args) : Args(std::move(args)) {}
    QStringList Args;
    TStubSourceOptions Options;
    void SaveToFile(const QString& f, const QString& s) override { Options.SaveToFile(f, s); }
    void LoadFromFile(const QString& f, const QString& s) override { Options.LoadFromFile(f, s); }
    bool IsEqual(const TDataConvertModel& other) const override {
        return Options.IsEqual(dynamic_cast<const TStubSourceSet&>(other).Options);
    }
    void Refresh() override { Options.Refresh(); }
    void SelectItem(int) override {}
    int GetItemCount() const override { return 1; }
    void GetDescription(QString& text) const override {
        text = QStringLiteral("File: ") + Options.SourceFile;
    }
    TDataConvertModel* CurrentSourceOptions() const override {
        return const_cast<TStubSourceOptions*>(&Options);
    }
    QString GetCurrentSourceName() const override { return Options.SourceFile; }
};

class TStubDestSet : public TDestSetOptions {
public:
    QUARVEL_CLASS(TStubDestSet)
    explicit TStubDestSet(QStringList args) : Args(std::move(args)) {}
    QStringList Args;
    QString DestTable;
    void SaveToFile(const QString& fileName, const QString& sectionName) override;
    void LoadFromFile(const QString& fileName, const QString& sectionName) override;
    bool IsEqual(const TDataConvertModel& other) const override {
        return DestTable == dynamic_cast<const TStubDestSet&>(other).DestTable;
    }
    void GetDescription(QString& text) const override {
        text = DestTable.isEmpty() ? QString() : QStringLiteral("Table: ") + DestTable;
    }
    TDataConvertModel* CurrentDestOptions() const override {
        return const_cast<TStubDestSet*>(this);
    }
    bool WantsData() const override { return true; }
    QString GetCurrentDestName() const override { return DestTable; }
};

class TStubItemMap : public TItemMapOptions {
public:
    QUARVEL_CLASS(TStubItemMap)
    QList<int> Selected;
    void SaveToFile(const QString&, const QString&) override {}
    void LoadFromFile(const QString&, const QString&) override {}
    bool IsEqual(const TDataConvertModel&) const override { return true; }
    void SelectItem(int index) override { Selected.append(index); }
};

class TStubConvertItem : public TConvertItemBase {
public:
    QUARVEL_CLASS(TStubConvertItem)
    bool MultiItem = true;
    TDataConvertModel* Source = nullptr;
    void Configure(bool multiItem, TConvertTypeOptions*, TDataConvertModel* source,
                   TDataConvertModel*, TConvertRowsSelectOptions*, TConvertMiscOptions*) override {
        MultiItem = multiItem;
        Source = source;
    }
};

// A plain object for roles whose classes are windows or run objects.
class TStubObject : public TObject {
public:
    explicit TStubObject(QString name, TCreateArgs args)
        : Name(std::move(name)), Args(std::move(args)) {}
    QString ClassName() const override { return Name; }
    QString Name;
    TCreateArgs Args;
};

// Registers the stubs under the class names the factory composes, and removes them again.
void RegisterStubClasses();
void UnregisterStubClasses();
// Registers a TStubObject under the class name ("TOpenXmlDlg").
void RegisterStubObject(const QString& className);

// A temporary home plus the stubs and an XML import factory.
class SessionFixture : public TTempHome {
protected:
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<TConvertSession>
    NewSession(const QString& convertType = QStringLiteral("XmlToTable"));
    TXmlImportSessionObjectFactory Factory;
};

} // namespace quarvel::test
