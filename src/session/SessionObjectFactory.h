#pragma once

#include "platform/NameValueList.h"
#include "session/ConvertSession.h"

#include <QHash>
#include <QMap>
#include <memory>

namespace quarvel {

// The factory of everything that depends on what is converted into what. Per role it keeps a
// table from a source or destination type name to a class name and builds the object by its
// qualified name; the classes of later layers plug in by registering themselves with TRttiUtil.
class TSessionObjectFactory : public TObject {
public:
    QUARVEL_CLASS(TSessionObjectFactory)
    virtual bool IsSessionFile(const QString& fileName) const = 0;
    virtual std::unique_ptr<TConvertSession> LoadSessionFromFile(const QString& fileName) = 0;
    virtual std::unique_ptr<TObject> NewExecutor() = 0;
    virtual std::unique_ptr<TObject> NewLogOutputer(const QString& sessionFileName,
                                                    const QString& logFileName) = 0;
};

class TConvertSessionObjectFactory : public TSessionObjectFactory {
public:
    QUARVEL_CLASS(TConvertSessionObjectFactory)
    TConvertSessionObjectFactory() = default;
    ~TConvertSessionObjectFactory() override;
    // Creates and fills the five tables; call once right after construction.
    void Initialize();

    bool IsSessionFile(const QString& fileName) const override;
    std::unique_ptr<TConvertSession> LoadSessionFromFile(const QString& fileName) override;
    std::unique_ptr<TObject> NewExecutor() override;
    std::unique_ptr<TObject> NewLogOutputer(const QString& sessionFileName,
                                            const QString& logFileName) override;
    virtual void RegisterFileExtensions() {}
    virtual void RegisterSessionFileSettings() {}
    virtual void RegisterDialogClasses() {}
    virtual void RegisterClassNames() {}
    virtual std::unique_ptr<TObject> NewWizardDialog(const QString& itemType,
                                                     const QString& dialogType);
    virtual std::unique_ptr<TObject> NewFieldMapController(const TConvertTypeOptions& options);
    virtual bool SupportsNullIf() const { return true; }

    // --- name tables ---
    void AddSourceClassName(const QString& sourceType, const QString& role,
                            const QString& className);
    void AddDestClassName(const QString& destType, const QString& role, const QString& className);
    QString GetSourceTypeClass(const QString& sourceType, const QString& role) const;
    QString GetDestTypeClass(const QString& destType, const QString& role) const;
    static QString QualifiedClassName(const QString& className);
    static QString OriginName(const QString& type);
    TSessionFileSetting GetSessionFileSetting(const QString& convertType) const;
    QString ConvertTypeOfExtension(const QString& extension) const;
    static bool IsFileType(const QString& type);
    static QString SetNoun(const QString& setType) { return TConvertTypeOptions::SetNoun(setType); }
    const TNameValueList& FileExtensions() const { return FFileExtensions; }

    // --- sessions ---
    std::unique_ptr<TConvertSession> NewSession(std::unique_ptr<TConvertTypeOptions> options);
    std::unique_ptr<TObject> NewConvertUIPackage(const TConvertTypeOptions& options);
    std::unique_ptr<TObject> NewViewConfiguration(TConvertSession& session, TObject* uiPackage);

    // --- objects of one source or destination type ---
    std::unique_ptr<TObject> NewSourceUIPackage(const QString& type);
    std::unique_ptr<TDataConvertModel> NewSourceOptions(const QString& type);
    std::unique_ptr<TObject> NewSourceController(const QString& type);
    std::unique_ptr<TObject> NewSourceSetChoiceUIPackage(const QString& type);
    std::unique_ptr<TDataConvertModel> NewSourceSetChoiceOptions(const QString& type);
    std::unique_ptr<TObject> NewSourceSetChoiceController(const QString& type);
    std::unique_ptr<TObject> NewDestUIPackage(const QString& type);
    std::unique_ptr<TDataConvertModel> NewDestOptions(const QString& type);
    std::unique_ptr<TObject> NewDestController(const QString& type);
    std::unique_ptr<TObject> NewFileExportUIPackage(const QString& type);
    std::unique_ptr<TDataConvertModel> NewFileExportOptions(const QString& type);
    std::unique_ptr<TObject> NewFileExportController(const QString& type);
    std::unique_ptr<TObject> NewDestSetContainUIPackage(const QString& type);
    std::unique_ptr<TDataConvertModel> NewDestSetContainOptions(const QString& type);
    std::unique_ptr<TObject> NewDestSetContainController(const QString& type);

    // --- objects chosen by the session's shape ---
    std::unique_ptr<TObject> NewSourceAreaUIPackage(const TConvertTypeOptions& options);
    std::unique_ptr<TObject> NewDestAreaUIPackage(const TConvertTypeOptions& options);
    std::unique_ptr<TSourceSetOptions> NewSourceSetOptions(const TConvertTypeOptions& options);
    std::unique_ptr<TDestSetOptions> NewDestSetOptions(const TConvertTypeOptions& options);
    std::unique_ptr<TObject> NewSourceSetController(const TConvertTypeOptions& options);
    std::unique_ptr<TObject> NewDestSetController(const TConvertTypeOptions& options);
    std::unique_ptr<TObject> NewExecuteUIPackage(const TConvertTypeOptions& options);
    std::unique_ptr<TObject> NewExcuteController(const TConvertTypeOptions& options);
    std::unique_ptr<TObject> NewItemMapUIPackage(const TConvertTypeOptions& options);
    std::unique_ptr<TItemMapOptions> NewItemMapOptions(const TConvertTypeOptions& options);
    // None (instead of an error) for a type pair with no shape.
    std::unique_ptr<TObject> NewItemMapController(const TConvertTypeOptions& options);

    // --- objects chosen by the destination type ---
    std::unique_ptr<TObject> NewPreviewUIPackage(const TConvertTypeOptions& options);
    std::unique_ptr<TObject> NewPreviewController(const TConvertTypeOptions& options);
    std::unique_ptr<TObject> NewFieldMapUIPackage(const TConvertTypeOptions& options);

protected:
    void AddFileExtension(const QString& extension, const QString& convertType);
    void AddSessionFileSetting(const QString& convertType, const TSessionFileSetting& setting);
    void AddDialogClass(const QString& name, const QString& className);

private:
    enum class TShape { OneToOne, NToOne, NToN, None };
    static TShape ShapeOf(const TConvertTypeOptions& options);
    [[noreturn]] static void RaiseShapeError(const char* operation,
                                             const TConvertTypeOptions& options);
    // Creates class by its plain name ("T" + name is the class) with arguments.
    static std::unique_ptr<TObject> Create(const QString& name, const TCreateArgs& args = {});
    template <class T>
    static std::unique_ptr<T> CreateTyped(const QString& name, const char* target,
                                          const TCreateArgs& args = {}) {
        return TRttiUtil::CreateAs<T>(QualifiedClassName(name), QString::fromLatin1(target), args);
    }
    std::unique_ptr<TObject> BySource(const QString& type, const char* role, const char* direct,
                                      bool withOrigin);
    std::unique_ptr<TObject> ByDest(const QString& type, const char* role, const char* direct);

    TNameValueList FFileExtensions;
    QMap<QString, TSessionFileSetting> FSessionFileSettings;
    TNameValueList FDialogClasses;
    QHash<QString, TNameValueList> FSourceClassNames;
    QHash<QString, TNameValueList> FDestClassNames;
};

// The factory of this program: XML sources into SQL Server tables.
class TXmlImportSessionObjectFactory : public TConvertSessionObjectFactory {
public:
    QUARVEL_CLASS(TXmlImportSessionObjectFactory)
    void RegisterFileExtensions() override;
    void RegisterSessionFileSettings() override;
    void RegisterDialogClasses() override {}
    void RegisterClassNames() override;
    std::unique_ptr<TObject> NewWizardDialog(const QString& itemType,
                                             const QString& dialogType) override;
    std::unique_ptr<TObject> NewFieldMapController(const TConvertTypeOptions& options) override;
};

// The program-wide session object factory (none until the application made it).
TConvertSessionObjectFactory* SessionObjectFactory();
// The same, raising "There is no session object factory." when there is none.
TConvertSessionObjectFactory& RequiredSessionObjectFactory();
// A model of the factory as the class the caller needs (a cast error names both classes).
template <class T>
std::unique_ptr<T> ModelAs(std::unique_ptr<TDataConvertModel> model, const QString& className) {
    T* typed =
        TRttiUtil::VerifiedCast<T>(model.get(), QStringLiteral("TDataConvertModel"), className);
    model.release();
    return std::unique_ptr<T>(typed);
}
void SetSessionObjectFactory(TConvertSessionObjectFactory* factory);

// Registers the classes of this layer and the application's session hooks; called at start-up.
void RegisterSessionLayer();

} // namespace quarvel
