/*
 * Supplies the small models and the fixture that let sessions be built without real data sources
 * or dialogs. RegisterStubClasses enters the stubs in the class registry under the names used for
 * the real classes, and objects are then created by name. The registry is shared by the whole
 * process, so SetUp and TearDown have to register and unregister in pairs.
 */
#include "StubModels.h"

#include "app/Settings.h"
#include "platform/Exception.h"

namespace quarvel::test {

// Several models write into the same section, so a model must touch only its own key.
void TStubSourceOptions::SaveToFile(const QString& fileName, const QString& sectionName) {
    platform::TIniFile(fileName).WriteString(sectionName, QStringLiteral("SourceFile"), SourceFile);
}

void TStubSourceOptions::LoadFromFile(const QString& fileName, const QString& sectionName) {
    // A missing key gives an empty string. The value is stored before the check below, so a failed
    // load leaves it in this object; the test for bad files depends on that.
    SourceFile =
        TMyIniFile(fileName).ReadString(sectionName, QStringLiteral("SourceFile"), QString());
    // This file name is the switch that lets a test make a model fail halfway through loading a
    // session.
    if (SourceFile == QStringLiteral("fail-while-loading"))
        throw Exception(QStringLiteral("stub source failed"));
}

// A model of another class makes the reference cast throw std::bad_cast; it does not count as
// merely unequal.
bool TStubSourceOptions::IsEqual(const TDataConvertModel& other) const {
    return SourceFile == dynamic_cast<const TStubSourceOptions&>(other).SourceFile;
}

void TStubDestSet::SaveToFile(const QString& fileName, const QString& sectionName) {
    platform::TIniFile(fileName).WriteString(sectionName, QStringLiteral("DestTable"), DestTable);
}

void TStubDestSet::LoadFromFile(const QString& fileName, const QString& sectionName) {
    DestTable =
        TMyIniFile(fileName).ReadString(sectionName, QStringLiteral("DestTable"), QString());
}

namespace {
// Used for both registering and unregistering, so a name added here is covered on both sides.
const QStringList StubObjectNames = {
    QStringLiteral("TOpenXmlDlg"),
    QStringLiteral("TOpenFolderDlg"),
    QStringLiteral("TSetTableDlg"),
    QStringLiteral("TPreviewSummaryDlg"),
    QStringLiteral("TSimpleSummaryDlg"),
    QStringLiteral("TOutputAllDlg"),
    QStringLiteral("TOutputDlg"),
    QStringLiteral("TXmlSourceUIPackage"),
    QStringLiteral("TNItemSourceSetUIPackage"),
    QStringLiteral("TTableFieldMapController"),
    QStringLiteral("TNullItemMapController"),
    QStringLiteral("TNToNItemMapController"),
};
} // namespace

void RegisterStubObject(const QString& className) {
    // The name is captured by value because the registry keeps the function after this call has
    // returned. One class serves all these names and is told which one it was created as.
    TRttiUtil::RegisterClass(className, [className](const TCreateArgs& args) {
        return std::make_unique<TStubObject>(className, args);
    });
}

void RegisterStubClasses() {
    // Single and multiple item names share one stub. The texts passed at creation are kept, so a
    // test can see which kind was asked for.
    for (const char* name : {"T1ItemSourceSetOptions", "TNItemSourceSetOptions"})
        TRttiUtil::RegisterClass(QString::fromLatin1(name), [](const TCreateArgs& args) {
            return std::make_unique<TStubSourceSet>(args.Texts);
        });
    for (const char* name : {"T1ItemDestSetOptions", "TNItemDestSetOptions"})
        TRttiUtil::RegisterClass(QString::fromLatin1(name), [](const TCreateArgs& args) {
            return std::make_unique<TStubDestSet>(args.Texts);
        });
    for (const char* name : {"T1To1ItemMapOptions", "TNTo1ItemMapOptions", "TNToNItemMapOptions"})
        TRttiUtil::RegisterClass<TStubItemMap>(QString::fromLatin1(name));
    TRttiUtil::RegisterClass<TStubConvertItem>(QStringLiteral("TConvertItem"));
    // Rows and misc options are the real models, so the session tests cover their actual keys and
    // defaults.
    TRttiUtil::RegisterClass<TConvertRowsSelectOptions>(
        QStringLiteral("TConvertRowsSelectOptions"));
    TRttiUtil::RegisterClass<TConvertMiscOptions>(QStringLiteral("TConvertMiscOptions"));
    for (const QString& name : StubObjectNames)
        RegisterStubObject(name);
}

void UnregisterStubClasses() {
    // These names are spelled out again here, so a class added to RegisterStubClasses needs its
    // name in this list too.
    for (const char* name : {"T1ItemSourceSetOptions", "TNItemSourceSetOptions",
                             "T1ItemDestSetOptions", "TNItemDestSetOptions", "T1To1ItemMapOptions",
                             "TNTo1ItemMapOptions", "TNToNItemMapOptions", "TConvertItem",
                             "TConvertRowsSelectOptions", "TConvertMiscOptions"})
        TRttiUtil::UnregisterClass(QString::fromLatin1(name));
    for (const QString& name : StubObjectNames)
        TRttiUtil::UnregisterClass(name);
}

void SessionFixture::SetUp() {
    TTempHome::SetUp();
    // The temporary home is in place first, and the classes are known before the factory is
    // initialized or creates a session.
    RegisterStubClasses();
    Factory.Initialize();
}

void SessionFixture::TearDown() {
    UnregisterStubClasses();
    TTempHome::TearDown();
}

// The convert type text decides the shape: "XmlSetToTable", for example, gives an N to 1 session.
// The caller owns the result, which has no settings and no file yet.
std::unique_ptr<TConvertSession> SessionFixture::NewSession(const QString& convertType) {
    return Factory.NewSession(TConvertTypeOptions::CreateByConvertType(convertType));
}

} // namespace quarvel::test
