/*
 * Turns the type names of a conversion into the objects that carry it out, by finding class names
 * and creating the classes through TRttiUtil. To load a session, the file is checked, its options
 * are read and completed, and a session is built with the file setting of its convert type before
 * its contents are read. Creators for one source or destination type use the class name tables,
 * while those for areas, sets and item maps switch on the shape of the conversion. A derived
 * factory fills the tables in its Register methods, so Initialize has to run before any lookup.
 * The current factory is reached through a global pointer that does not own it.
 */
#include "session/SessionObjectFactory.h"

#include "app/App.h"
#include "app/Units.h"

#include <QFileInfo>

namespace quarvel {

namespace {
// Null until SetSessionObjectFactory is called, and again once the published factory is destroyed,
// so a reader may find no factory.
TConvertSessionObjectFactory* GFactory = nullptr;
// Passed as the second string argument to the NItem source classes, which serve both set shapes
// and learn from it which one is meant.
const QString SetTypeNTo1 = QStringLiteral("SetTypeNTo1");
const QString SetTypeNToN = QStringLiteral("SetTypeNToN");
} // namespace

TConvertSessionObjectFactory* SessionObjectFactory() {
    return GFactory;
}

// For callers that cannot go on without a factory: a null pointer becomes a readable exception
// here instead of a crash at the first use.
TConvertSessionObjectFactory& RequiredSessionObjectFactory() {
    TConvertSessionObjectFactory* factory = SessionObjectFactory();
    if (factory == nullptr)
        throw Exception(QStringLiteral("There is no session object factory."));
    return *factory;
}
void SetSessionObjectFactory(TConvertSessionObjectFactory* factory) {
    GFactory = factory;
}

// Only the published factory clears the pointer. One that was never published, or has been
// replaced since, can be destroyed without disturbing the current one.
TConvertSessionObjectFactory::~TConvertSessionObjectFactory() {
    if (GFactory == this)
        GFactory = nullptr;
}

// --- tables ---

void TConvertSessionObjectFactory::Initialize() {
    // Each table is emptied before its Register method fills it, so a second call leaves no stale
    // entries. This is a step of its own and not part of the constructor, because a virtual call
    // made while the base is being constructed would not reach the derived class's methods.
    FFileExtensions.Clear();
    RegisterFileExtensions();
    FSessionFileSettings.clear();
    RegisterSessionFileSettings();
    FDialogClasses.Clear();
    RegisterDialogClasses();
    FSourceClassNames.clear();
    FDestClassNames.clear();
    RegisterClassNames();
}

// The key includes the dot, as in ".xif"; IsSessionFile and LoadSessionFromFile put the dot in
// front of the suffix before they look it up.
void TConvertSessionObjectFactory::AddFileExtension(const QString& extension,
                                                    const QString& convertType) {
    FFileExtensions.SetValue(extension, convertType);
}

// Registering a convert type a second time replaces its earlier setting.
void TConvertSessionObjectFactory::AddSessionFileSetting(const QString& convertType,
                                                         const TSessionFileSetting& setting) {
    FSessionFileSettings.insert(convertType, setting);
}

void TConvertSessionObjectFactory::AddDialogClass(const QString& name, const QString& className) {
    FDialogClasses.SetValue(name, className);
}

void TConvertSessionObjectFactory::AddSourceClassName(const QString& sourceType,
                                                      const QString& role,
                                                      const QString& className) {
    // The index operator creates the role's inner table on first use, so a role becomes known to
    // the lookup as soon as one type is registered under it.
    FSourceClassNames[role].SetValue(sourceType, className);
}

void TConvertSessionObjectFactory::AddDestClassName(const QString& destType, const QString& role,
                                                    const QString& className) {
    FDestClassNames[role].SetValue(destType, className);
}

// Looks up the role first and then the type within it, and throws with both names when either step
// finds nothing. An empty class name is never returned, so callers need no check of their own.
QString TConvertSessionObjectFactory::GetSourceTypeClass(const QString& sourceType,
                                                         const QString& role) const {
    const auto it = FSourceClassNames.constFind(role);
    if (it == FSourceClassNames.constEnd())
        throw Exception(
            QStringLiteral("TConvertSessionObjectFactory.GetSourceTypeClass TryGetValue "
                           "False Error SourceType/ClassType: ") +
            sourceType + QLatin1Char('/') + role);
    QString key = sourceType;
    // Csv and Tsv share the class registered for Txt, so an entry made under "Csv" itself would
    // not be used. The error text below still names the type that was asked for.
    if (key == QStringLiteral("Csv") || key == QStringLiteral("Tsv"))
        key = QStringLiteral("Txt");
    const QString className = it->Value(key);
    if (className.isEmpty())
        throw Exception(
            QStringLiteral("TConvertSessionObjectFactory.GetSourceTypeClass Result Empty "
                           "Error SourceType/ClassType: ") +
            sourceType + QLatin1Char('/') + role);
    return className;
}

// Works in the same two steps as the source lookup but has no alias for Csv and Tsv: a destination
// needs an entry under its own type name.
QString TConvertSessionObjectFactory::GetDestTypeClass(const QString& destType,
                                                       const QString& role) const {
    const auto it = FDestClassNames.constFind(role);
    if (it == FDestClassNames.constEnd())
        throw Exception(QStringLiteral("TConvertSessionObjectFactory.GetDestTypeClass TryGetValue "
                                       "False Error DestType/ClassType: ") +
                        destType + QLatin1Char('/') + role);
    const QString className = it->Value(destType);
    if (className.isEmpty())
        throw Exception(QStringLiteral("TConvertSessionObjectFactory.GetDestTypeClass Result Empty "
                                       "Error DestType/ClassType: ") +
                        destType + QLatin1Char('/') + role);
    return className;
}

QString TConvertSessionObjectFactory::QualifiedClassName(const QString& className) {
    return TRttiUtil::QualifiedClassName(className);
}

// "Ini" becomes "Ini_Origin", the form in which BySource hands a type to a shared source class.
QString TConvertSessionObjectFactory::OriginName(const QString& type) {
    return type + QStringLiteral("_Origin");
}

TSessionFileSetting
TConvertSessionObjectFactory::GetSessionFileSetting(const QString& convertType) const {
    // An unknown convert type gives a default-constructed setting and no error, and NewSession
    // would carry on with that.
    return FSessionFileSettings.value(convertType);
}

QString TConvertSessionObjectFactory::ConvertTypeOfExtension(const QString& extension) const {
    return FFileExtensions.Value(extension);
}

// Letter case matters here, and only single file types are listed: "Xml" gives true, while "xml",
// "XmlSet" and "Table" give false.
bool TConvertSessionObjectFactory::IsFileType(const QString& type) {
    static const QStringList types = {QStringLiteral("Txt"),   QStringLiteral("Csv"),
                                      QStringLiteral("Tsv"),   QStringLiteral("Ini"),
                                      QStringLiteral("Excel"), QStringLiteral("Xml"),
                                      QStringLiteral("Json"),  QStringLiteral("Rdf")};
    return types.contains(type);
}

bool TConvertSessionObjectFactory::IsSessionFile(const QString& fileName) const {
    const QString suffix = QFileInfo(fileName).suffix();
    // Without this test a name that has no extension would be looked up as a lone dot.
    if (suffix.isEmpty())
        return false;
    const QString extension = QLatin1Char('.') + suffix;
    // UP.XIF is a session file as much as up.xif
    return FFileExtensions.Contains(extension);
}

// --- sessions ---

std::unique_ptr<TConvertSession>
TConvertSessionObjectFactory::LoadSessionFromFile(const QString& fileName) {
    // Check the file before anything is built, so that a broken file is named as such.
    TTaskSession::CheckSessionFile(fileName, QString());
    std::unique_ptr<TConvertTypeOptions> options = TConvertTypeOptions::CreateFromFile(fileName);
    // When the file names no source or destination, its extension is the only clue left. A .xin
    // file without types is thus taken as "XmlSetToTable" in the XML import factory, and an
    // unregistered extension ends in an exception.
    if (!options) {
        const QString extension = QLatin1Char('.') + QFileInfo(fileName).suffix();
        const QString convertType = ConvertTypeOfExtension(extension);
        if (convertType.isEmpty())
            throw Exception(
                QStringLiteral("Session file \"%1\" does not name what it converts "
                               "(SourceType, DestType) and its extension \"%2\" is not "
                               "one of %3.")
                    .arg(fileName, extension, FFileExtensions.Names().join(QStringLiteral(", "))));
        options = TConvertTypeOptions::CreateByConvertType(convertType);
    }
    if (options->ConvertType.isEmpty()) {
        // The file names its types but not its convert type. Without one the session would take
        // an empty file setting and read its models from another section, losing every setting
        // of the file; the extension (or the two types) says what it is.
        options->ConvertType =
            ConvertTypeOfExtension(QLatin1Char('.') + QFileInfo(fileName).suffix());
        // Last resort when the extension is not registered either: "Xml" and "Table" give
        // "XmlToTable", the same form as the registered convert types.
        if (options->ConvertType.isEmpty())
            options->ConvertType = options->SourceType + QStringLiteral("To") + options->DestType;
    }
    // "SelectFile" and "SelectFileSet" stand for a destination whose real type is stored elsewhere
    // in the file; with the unload file type "Csv" they become "Csv" and "CsvSet". The replacement
    // has to come before NewSession, because the options are moved into the session there and the
    // creators pick classes by DestType.
    if (options->DestType == QStringLiteral("SelectFile"))
        options->DestType = TConvertTypeOptions::ReadUnloadFileType(fileName);
    else if (options->DestType == QStringLiteral("SelectFileSet"))
        options->DestType =
            TConvertTypeOptions::ReadUnloadFileType(fileName) + QStringLiteral("Set");
    // NewSession applies the file setting before the contents are read. The order matters because
    // the section the models are read from depends on that setting.
    std::unique_ptr<TConvertSession> session = NewSession(std::move(options));
    session->LoadFromFile(fileName);
    return session;
}

std::unique_ptr<TConvertSession>
TConvertSessionObjectFactory::NewSession(std::unique_ptr<TConvertTypeOptions> options) {
    // Copied first because options is null once it has been moved into the session on the next
    // line. The caller must pass options that are not null.
    const QString convertType = options->ConvertType;
    auto session = std::make_unique<TConvertSession>(std::move(options), *this);
    session->ApplyFileSetting(GetSessionFileSetting(convertType));
    return session;
}

std::unique_ptr<TObject> TConvertSessionObjectFactory::NewExecutor() {
    return Create(QStringLiteral("ConvertSessionExecutor"));
}

std::unique_ptr<TObject>
TConvertSessionObjectFactory::NewLogOutputer(const QString& sessionFileName,
                                             const QString& logFileName) {
    // The first inner list holds string arguments and the second object pointers. Strings are told
    // apart by position alone, so the session file name has to stay in front of the log file name.
    return Create(QStringLiteral("LogConvertOutputer"), {{sessionFileName, logFileName}, {}});
}

std::unique_ptr<TObject>
TConvertSessionObjectFactory::NewConvertUIPackage(const TConvertTypeOptions& options) {
    // The batch package is for N-to-N only. Any other shape gets the plain package, even one that
    // ShapeOf would call None, so this call does not reject unsupported types.
    return Create(options.IsNToN() ? QStringLiteral("BatchConvertUIPackage")
                                   : QStringLiteral("ConvertUIPackage"));
}

std::unique_ptr<TObject>
TConvertSessionObjectFactory::NewViewConfiguration(TConvertSession& session, TObject* uiPackage) {
    return Create(QStringLiteral("ConvertSessionViewConfiguration"), {{}, {&session, uiPackage}});
}

// Callers and tables use short names such as "XmlSourceOptions"; the qualified name is formed
// here, just before the object is created.
std::unique_ptr<TObject> TConvertSessionObjectFactory::Create(const QString& name,
                                                              const TCreateArgs& args) {
    return TRttiUtil::CreateObjectByName(QualifiedClassName(name), args);
}

// --- one source or destination type ---

std::unique_ptr<TObject> TConvertSessionObjectFactory::BySource(const QString& type,
                                                                const char* role,
                                                                const char* direct,
                                                                bool withOrigin) {
    // Creates the class registered for the type and role. direct names a class that must be told
    // its type, and only that class gets an argument; with a null direct there is never one. The
    // argument is built from the requested type and not from the alias: for "Csv" the class comes
    // from the Txt entry, but the argument is "Csv" or "Csv_Origin".
    const QString className = GetSourceTypeClass(type, QString::fromLatin1(role));
    if (direct != nullptr && className == QLatin1String(direct))
        return Create(className, {{withOrigin ? OriginName(type) : type}, {}});
    return Create(className);
}

// Follows the scheme of BySource without the "_Origin" form: if "Csv" is registered with the class
// named by direct, that class is created with the argument "Csv", and another class is created
// with none.
std::unique_ptr<TObject> TConvertSessionObjectFactory::ByDest(const QString& type, const char* role,
                                                              const char* direct) {
    const QString className = GetDestTypeClass(type, QString::fromLatin1(role));
    if (direct != nullptr && className == QLatin1String(direct))
        return Create(className, {{type}, {}});
    return Create(className);
}

namespace {
// Changes the owning pointer from TObject to TDataConvertModel. The cast runs while object still
// owns the instance, so an exception from it frees the instance. Only then is ownership released
// and taken over by the new pointer, with nothing in between that could throw.
std::unique_ptr<TDataConvertModel> AsModel(std::unique_ptr<TObject> object) {
    auto* model = TRttiUtil::VerifiedCast<TDataConvertModel>(
        object.get(), QStringLiteral("TObject"), QStringLiteral("TDataConvertModel"));
    object.release();
    return std::unique_ptr<TDataConvertModel>(model);
}
} // namespace

// Only ShowDataSourceUIPackage is created with the "_Origin" name. The class registered for Xml,
// XmlSourceUIPackage, is a different one and therefore gets no argument.
std::unique_ptr<TObject> TConvertSessionObjectFactory::NewSourceUIPackage(const QString& type) {
    return BySource(type, "SourceUIPackage", "ShowDataSourceUIPackage", true);
}
// No options class is told its type here, so a class that serves several source types gets no hint
// which one it was created for.
std::unique_ptr<TDataConvertModel>
TConvertSessionObjectFactory::NewSourceOptions(const QString& type) {
    return AsModel(BySource(type, "SourceOptions", nullptr, false));
}
// Passes the same "_Origin" name as NewSourceUIPackage does, so a shared page and its shared
// controller are created for the same source. Keep the two in step.
std::unique_ptr<TObject> TConvertSessionObjectFactory::NewSourceController(const QString& type) {
    return BySource(type, "SourceController", "ShowDataSourceController", true);
}
// The set choice classes are registered under the item type, so callers pass "Xml" here. "XmlSet"
// has no entry in the XML import factory and would end in the lookup's exception.
std::unique_ptr<TObject>
TConvertSessionObjectFactory::NewSourceSetChoiceUIPackage(const QString& type) {
    return BySource(type, "SourceSetChoiceUIPackage", nullptr, false);
}
std::unique_ptr<TDataConvertModel>
TConvertSessionObjectFactory::NewSourceSetChoiceOptions(const QString& type) {
    return AsModel(BySource(type, "SourceSetChoiceOptions", nullptr, false));
}
std::unique_ptr<TObject>
TConvertSessionObjectFactory::NewSourceSetChoiceController(const QString& type) {
    return BySource(type, "SourceSetChoiceController", nullptr, false);
}
// FileDestUIPackage is told which type it is created for, whereas TableDestUIPackage, the class
// registered for Table, gets no argument.
std::unique_ptr<TObject> TConvertSessionObjectFactory::NewDestUIPackage(const QString& type) {
    return ByDest(type, "DestUIPackage", "FileDestUIPackage");
}
std::unique_ptr<TDataConvertModel>
TConvertSessionObjectFactory::NewDestOptions(const QString& type) {
    return AsModel(ByDest(type, "DestOptions", "FileDestOptions"));
}
std::unique_ptr<TObject> TConvertSessionObjectFactory::NewDestController(const QString& type) {
    return ByDest(type, "DestController", "FileDestController");
}
// The three FileExport roles work only in a factory that registers them. The XML import factory
// does not, so there these calls end in the exception of GetDestTypeClass.
std::unique_ptr<TObject> TConvertSessionObjectFactory::NewFileExportUIPackage(const QString& type) {
    return ByDest(type, "FileExportUIPackage", nullptr);
}
std::unique_ptr<TDataConvertModel>
TConvertSessionObjectFactory::NewFileExportOptions(const QString& type) {
    return AsModel(ByDest(type, "FileExportOptions", nullptr));
}
std::unique_ptr<TObject>
TConvertSessionObjectFactory::NewFileExportController(const QString& type) {
    return ByDest(type, "FileExportController", nullptr);
}
// The FolderContain classes of the three DestSetContain roles receive the type as their argument.
// As with the FileExport roles, a factory has to register them before they can be created.
std::unique_ptr<TObject>
TConvertSessionObjectFactory::NewDestSetContainUIPackage(const QString& type) {
    return ByDest(type, "DestSetContainUIPackage", "FolderContainUIPackage");
}
std::unique_ptr<TDataConvertModel>
TConvertSessionObjectFactory::NewDestSetContainOptions(const QString& type) {
    return AsModel(ByDest(type, "DestSetContainOptions", "FolderContainOptions"));
}
std::unique_ptr<TObject>
TConvertSessionObjectFactory::NewDestSetContainController(const QString& type) {
    return ByDest(type, "DestSetContainController", "FolderContainController");
}

// --- by shape ---

TConvertSessionObjectFactory::TShape
TConvertSessionObjectFactory::ShapeOf(const TConvertTypeOptions& options) {
    // Reduces the options to a single value for the switches below. The tests run in this order
    // and the first that holds decides; options that pass none of them give None.
    if (options.IsOneToOne())
        return TShape::OneToOne;
    if (options.IsNToOne())
        return TShape::NToOne;
    if (options.IsNToN())
        return TShape::NToN;
    return TShape::None;
}

// Always throws, so a creator can end with this call and needs no return value after it. operation
// is the name of the creator, and the options' text shows which types did not fit.
void TConvertSessionObjectFactory::RaiseShapeError(const char* operation,
                                                   const TConvertTypeOptions& options) {
    throw Exception(QStringLiteral("TConvertSessionObjectFactory.") + QLatin1String(operation) +
                    QStringLiteral(" Error ConvertTypeOptions: ") + options.ToText());
}

// A single source goes through the source table, so its class depends on the type. Both set shapes
// use one fixed class, which is given the item type and the constant for its shape; item plays no
// part in the one-to-one case.
std::unique_ptr<TObject>
TConvertSessionObjectFactory::NewSourceAreaUIPackage(const TConvertTypeOptions& o) {
    const QString item = TConvertTypeOptions::SetItemType(o.SourceType);
    switch (ShapeOf(o)) {
    case TShape::OneToOne:
        return NewSourceUIPackage(o.SourceType);
    case TShape::NToOne:
        return Create(QStringLiteral("NItemSourceSetUIPackage"), {{item, SetTypeNTo1}, {}});
    case TShape::NToN:
        return Create(QStringLiteral("NItemSourceSetUIPackage"), {{item, SetTypeNToN}, {}});
    case TShape::None:
        break;
    }
    RaiseShapeError("NewSourceAreaUIPackage", o);
}

// One-to-one and N-to-one fall together because both write to a single destination, whose class
// comes from the destination table. Only N-to-N has a set on this side and takes the fixed set
// class.
std::unique_ptr<TObject>
TConvertSessionObjectFactory::NewDestAreaUIPackage(const TConvertTypeOptions& o) {
    switch (ShapeOf(o)) {
    case TShape::OneToOne:
    case TShape::NToOne:
        return NewDestUIPackage(o.DestType);
    case TShape::NToN:
        return Create(QStringLiteral("NItemDestSetUIPackage"),
                      {{TConvertTypeOptions::SetItemType(o.DestType)}, {}});
    case TShape::None:
        break;
    }
    RaiseShapeError("NewDestAreaUIPackage", o);
}

// The 1Item class is given the whole source type, the NItem class the item type and the set type
// constant. CreateTyped returns the object as TSourceSetOptions, so callers need no cast.
std::unique_ptr<TSourceSetOptions>
TConvertSessionObjectFactory::NewSourceSetOptions(const TConvertTypeOptions& o) {
    const QString item = TConvertTypeOptions::SetItemType(o.SourceType);
    switch (ShapeOf(o)) {
    case TShape::OneToOne:
        return CreateTyped<TSourceSetOptions>(QStringLiteral("1ItemSourceSetOptions"),
                                              "TSourceSetOptions", {{o.SourceType}, {}});
    case TShape::NToOne:
        return CreateTyped<TSourceSetOptions>(QStringLiteral("NItemSourceSetOptions"),
                                              "TSourceSetOptions", {{item, SetTypeNTo1}, {}});
    case TShape::NToN:
        return CreateTyped<TSourceSetOptions>(QStringLiteral("NItemSourceSetOptions"),
                                              "TSourceSetOptions", {{item, SetTypeNToN}, {}});
    case TShape::None:
        break;
    }
    RaiseShapeError("NewSourceSetOptions", o);
}

// DestType already names a single type in the first two shapes and is passed on unchanged; for
// N-to-N it names a set and is reduced to its item type first.
std::unique_ptr<TDestSetOptions>
TConvertSessionObjectFactory::NewDestSetOptions(const TConvertTypeOptions& o) {
    switch (ShapeOf(o)) {
    case TShape::OneToOne:
    case TShape::NToOne:
        return CreateTyped<TDestSetOptions>(QStringLiteral("1ItemDestSetOptions"),
                                            "TDestSetOptions", {{o.DestType}, {}});
    case TShape::NToN:
        return CreateTyped<TDestSetOptions>(QStringLiteral("NItemDestSetOptions"),
                                            "TDestSetOptions",
                                            {{TConvertTypeOptions::SetItemType(o.DestType)}, {}});
    case TShape::None:
        break;
    }
    RaiseShapeError("NewDestSetOptions", o);
}

// The string arguments match those of NewSourceSetOptions shape by shape, so that the controller
// and the options describe the same set. A change to one has to be made in the other.
std::unique_ptr<TObject>
TConvertSessionObjectFactory::NewSourceSetController(const TConvertTypeOptions& o) {
    const QString item = TConvertTypeOptions::SetItemType(o.SourceType);
    switch (ShapeOf(o)) {
    case TShape::OneToOne:
        return Create(QStringLiteral("1ItemSourceSetController"), {{o.SourceType}, {}});
    case TShape::NToOne:
        return Create(QStringLiteral("NItemSourceSetController"), {{item, SetTypeNTo1}, {}});
    case TShape::NToN:
        return Create(QStringLiteral("NItemSourceSetController"), {{item, SetTypeNToN}, {}});
    case TShape::None:
        break;
    }
    RaiseShapeError("NewSourceSetController", o);
}

// Counterpart of NewDestSetOptions, with the same grouping of shapes and the same string
// arguments.
std::unique_ptr<TObject>
TConvertSessionObjectFactory::NewDestSetController(const TConvertTypeOptions& o) {
    switch (ShapeOf(o)) {
    case TShape::OneToOne:
    case TShape::NToOne:
        return Create(QStringLiteral("1ItemDestSetController"), {{o.DestType}, {}});
    case TShape::NToN:
        return Create(QStringLiteral("NItemDestSetController"),
                      {{TConvertTypeOptions::SetItemType(o.DestType)}, {}});
    case TShape::None:
        break;
    }
    RaiseShapeError("NewDestSetController", o);
}

// Here the source side decides: N-to-one runs over several items just as N-to-N does, so it takes
// the NItem page, although the destination creators group it with one-to-one.
std::unique_ptr<TObject>
TConvertSessionObjectFactory::NewExecuteUIPackage(const TConvertTypeOptions& o) {
    switch (ShapeOf(o)) {
    case TShape::OneToOne:
        return Create(QStringLiteral("ConvertExecuteUIPackage"));
    case TShape::NToOne:
    case TShape::NToN:
        return Create(QStringLiteral("NItemConvertExecuteUIPackage"));
    case TShape::None:
        break;
    }
    RaiseShapeError("NewExecuteUIPackage", o);
}

// Groups the shapes as NewExecuteUIPackage does, so an execute page and its controller are either
// both the single kind or both the NItem kind.
std::unique_ptr<TObject>
TConvertSessionObjectFactory::NewExcuteController(const TConvertTypeOptions& o) {
    switch (ShapeOf(o)) {
    case TShape::OneToOne:
        return Create(QStringLiteral("ConvertSessionExecuteController"));
    case TShape::NToOne:
    case TShape::NToN:
        return Create(QStringLiteral("NItemConvertSessionExecuteController"));
    case TShape::None:
        break;
    }
    RaiseShapeError("NewExcuteController", o);
}

// Items have to be matched only when there are several on both sides. The other two shapes get a
// Null class, so the caller still receives an object and needs no special case.
std::unique_ptr<TObject>
TConvertSessionObjectFactory::NewItemMapUIPackage(const TConvertTypeOptions& o) {
    switch (ShapeOf(o)) {
    case TShape::OneToOne:
    case TShape::NToOne:
        return Create(QStringLiteral("NullItemMapUIPackage"));
    case TShape::NToN:
        return Create(QStringLiteral("ItemMapUIPackage"));
    case TShape::None:
        break;
    }
    RaiseShapeError("NewItemMapUIPackage", o);
}

// The options differ for all three shapes, even though the page and the controller share one Null
// class between one-to-one and N-to-one.
std::unique_ptr<TItemMapOptions>
TConvertSessionObjectFactory::NewItemMapOptions(const TConvertTypeOptions& o) {
    switch (ShapeOf(o)) {
    case TShape::OneToOne:
        return CreateTyped<TItemMapOptions>(QStringLiteral("1To1ItemMapOptions"),
                                            "TItemMapOptions");
    case TShape::NToOne:
        return CreateTyped<TItemMapOptions>(QStringLiteral("NTo1ItemMapOptions"),
                                            "TItemMapOptions");
    case TShape::NToN:
        // The argument list takes pointers to non-const objects, hence the const_cast. What is
        // passed is the address of the caller's own options object, not a copy made here.
        return CreateTyped<TItemMapOptions>(QStringLiteral("NToNItemMapOptions"), "TItemMapOptions",
                                            {{}, {const_cast<TConvertTypeOptions*>(&o)}});
    case TShape::None:
        break;
    }
    RaiseShapeError("NewItemMapOptions", o);
}

// Uses the same grouping as NewItemMapUIPackage, so the Null page goes with the Null controller.
std::unique_ptr<TObject>
TConvertSessionObjectFactory::NewItemMapController(const TConvertTypeOptions& o) {
    switch (ShapeOf(o)) {
    case TShape::OneToOne:
    case TShape::NToOne:
        return Create(QStringLiteral("NullItemMapController"));
    case TShape::NToN:
        return Create(QStringLiteral("NToNItemMapController"),
                      {{}, {const_cast<TConvertTypeOptions*>(&o)}});
    case TShape::None:
        break;
    }
    return nullptr;
}

// --- by destination type ---

std::unique_ptr<TObject>
TConvertSessionObjectFactory::NewPreviewUIPackage(const TConvertTypeOptions& o) {
    // The whole name is compared, so only a single table gets the grid; "TableSet" takes
    // PartUIPackage like the file types do.
    return Create(o.DestType == QStringLiteral("Table") ? QStringLiteral("GridPreviewUIPackage")
                                                        : QStringLiteral("PartUIPackage"));
}

std::unique_ptr<TObject>
TConvertSessionObjectFactory::NewPreviewController(const TConvertTypeOptions& o) {
    // Applies the same test as NewPreviewUIPackage, which keeps the grid page and the grid
    // controller together. Change both tests at once.
    return Create(o.DestType == QStringLiteral("Table") ? QStringLiteral("GridPreviewController")
                                                        : QStringLiteral("NullPreviewController"));
}

namespace {
// True for exactly these two names. A set of files such as "CsvSet" gives false and is handled in
// field mapping like a single destination.
bool IsContainerSetType(const QString& destType) {
    return destType == QStringLiteral("MongoCollectionSet") ||
           destType == QStringLiteral("TableSet");
}
} // namespace

// The container sets get PartUIPackage in place of a field map page, matching the Null controller
// that NewFieldMapController gives them.
std::unique_ptr<TObject>
TConvertSessionObjectFactory::NewFieldMapUIPackage(const TConvertTypeOptions& o) {
    return Create(IsContainerSetType(o.DestType) ? QStringLiteral("PartUIPackage")
                                                 : QStringLiteral("FieldMapUIPackage"));
}

// The base can serve only the container sets. A derived factory has to supply the controller for
// other destinations before calling this, as the XML import factory does for Table; what remains
// ends in the exception.
std::unique_ptr<TObject>
TConvertSessionObjectFactory::NewFieldMapController(const TConvertTypeOptions& o) {
    if (IsContainerSetType(o.DestType))
        return Create(QStringLiteral("NullFieldMapController"));
    RaiseShapeError("NewFieldMapController", o);
}

// The two dialog types test itemType differently: the summary compares the whole name, while the
// conversion looks for "Set" anywhere in it. "Table" thus gives PreviewSummaryDlg and OutputDlg,
// and "TableSet" gives SimpleSummaryDlg and OutputAllDlg. Any other dialog type throws, so a
// derived factory has to handle its own ones first.
std::unique_ptr<TObject> TConvertSessionObjectFactory::NewWizardDialog(const QString& itemType,
                                                                       const QString& dialogType) {
    if (dialogType == QStringLiteral("Summary"))
        return Create(itemType == QStringLiteral("Table") ? QStringLiteral("PreviewSummaryDlg")
                                                          : QStringLiteral("SimpleSummaryDlg"));
    if (dialogType == QStringLiteral("Convert"))
        return Create(itemType.contains(QStringLiteral("Set")) ? QStringLiteral("OutputAllDlg")
                                                               : QStringLiteral("OutputDlg"));
    throw Exception(QStringLiteral("Error ItemType/DlgType: ") + itemType + QLatin1Char('/') +
                    dialogType);
}

// --- the XML import factory ---

void TXmlImportSessionObjectFactory::RegisterFileExtensions() {
    // The names on the right are the keys of the file settings registered below. They must be
    // spelled alike, or a file found by its extension would get a default-constructed setting.
    AddFileExtension(QStringLiteral(".xif"), QStringLiteral("XmlToTable"));
    AddFileExtension(QStringLiteral(".xin"), QStringLiteral("XmlSetToTable"));
}

void TXmlImportSessionObjectFactory::RegisterSessionFileSettings() {
    // The extension stands here without its dot, whereas the keys of the extension table include
    // it.
    AddSessionFileSetting(QStringLiteral("XmlToTable"),
                          {QStringLiteral("SessionList"),
                           QStringLiteral("1 To 1 Xml Import Session (*.xif)|*.xif"),
                           QStringLiteral("xif"), QStringLiteral("Load")});
    AddSessionFileSetting(QStringLiteral("XmlSetToTable"),
                          {QStringLiteral("NTo1SessionList"),
                           QStringLiteral("N To 1 Xml Import Session (*.xin)|*.xin"),
                           QStringLiteral("xin"), QStringLiteral("Load")});
}

void TXmlImportSessionObjectFactory::RegisterClassNames() {
    const QString xml = QStringLiteral("Xml");
    const QString table = QStringLiteral("Table");
    // Roles are plain strings and must match those used in the New methods letter for letter. A
    // mistyped role still compiles and shows up only as an exception when the object is created.
    AddSourceClassName(xml, QStringLiteral("SourceUIPackage"),
                       QStringLiteral("XmlSourceUIPackage"));
    AddSourceClassName(xml, QStringLiteral("SourceOptions"), QStringLiteral("XmlSourceOptions"));
    AddSourceClassName(xml, QStringLiteral("SourceController"),
                       QStringLiteral("XmlSourceController"));
    // None of the table classes is the shared class that ByDest compares with, so all three are
    // created without a type argument.
    AddDestClassName(table, QStringLiteral("DestUIPackage"), QStringLiteral("TableDestUIPackage"));
    AddDestClassName(table, QStringLiteral("DestOptions"), QStringLiteral("TableDestOptions"));
    AddDestClassName(table, QStringLiteral("DestController"),
                     QStringLiteral("TableDestController"));
    AddSourceClassName(xml, QStringLiteral("SourceSetChoiceUIPackage"),
                       QStringLiteral("FolderChoiceUIPackage"));
    AddSourceClassName(xml, QStringLiteral("SourceSetChoiceOptions"),
                       QStringLiteral("FolderChoiceOptions"));
    AddSourceClassName(xml, QStringLiteral("SourceSetChoiceController"),
                       QStringLiteral("FolderChoiceController"));
}

// Tries the dialogs of the XML import first and leaves every other pair to the base. Both names
// have to fit: "Source" goes with "Xml" and "SourceFirst" with "XmlSet", though both open the same
// dialog class, while "Source" with "XmlSet" falls through to the base and throws.
std::unique_ptr<TObject>
TXmlImportSessionObjectFactory::NewWizardDialog(const QString& itemType,
                                                const QString& dialogType) {
    if (dialogType == QStringLiteral("Source") && itemType == QStringLiteral("Xml"))
        return TRttiUtil::CreateObjectByName(QualifiedClassName(QStringLiteral("OpenXmlDlg")));
    if (dialogType == QStringLiteral("SourceFirst") && itemType == QStringLiteral("XmlSet"))
        return TRttiUtil::CreateObjectByName(QualifiedClassName(QStringLiteral("OpenXmlDlg")));
    // The folder dialog gets one string argument that holds two file masks, separated by a
    // semicolon.
    if (dialogType == QStringLiteral("SourceSet") && itemType == QStringLiteral("XmlSet"))
        return TRttiUtil::CreateObjectByName(QualifiedClassName(QStringLiteral("OpenFolderDlg")),
                                             {{QStringLiteral("*.xml;*.*")}, {}});
    if (dialogType == QStringLiteral("Dest") && itemType == QStringLiteral("Table"))
        return TRttiUtil::CreateObjectByName(QualifiedClassName(QStringLiteral("SetTableDlg")));
    return TConvertSessionObjectFactory::NewWizardDialog(itemType, dialogType);
}

// Covers the Table destination that both registered convert types share. For the rest the base
// decides: a Null controller for a container set, an exception otherwise.
std::unique_ptr<TObject>
TXmlImportSessionObjectFactory::NewFieldMapController(const TConvertTypeOptions& o) {
    if (o.DestType == QStringLiteral("Table"))
        return TRttiUtil::CreateObjectByName(
            QualifiedClassName(QStringLiteral("TableFieldMapController")));
    return TConvertSessionObjectFactory::NewFieldMapController(o);
}

// --- start-up ---

void RegisterSessionLayer() {
    // These registrations have to be in place before the hook below is called, because the hook
    // creates the factory by its class name.
    AddUnit(TUnitStage::ClassRegistrations, QStringLiteral("SessionClasses"),
            [] {
                TRttiUtil::RegisterClass<TConvertRowsSelectOptions>(
                    QStringLiteral("TConvertRowsSelectOptions"));
                TRttiUtil::RegisterClass<TConvertMiscOptions>(
                    QStringLiteral("TConvertMiscOptions"));
                TRttiUtil::RegisterClass<TXmlImportSessionObjectFactory>(
                    QStringLiteral("TXmlImportSessionObjectFactory"));
            },
            {});
    AppHooks().CreateSessionObjectFactory = []() -> std::unique_ptr<TObject> {
        auto factory = TRttiUtil::CreateAs<TXmlImportSessionObjectFactory>(
            TRttiUtil::QualifiedClassName(QStringLiteral("XmlImportSessionObjectFactory")),
            QStringLiteral("TXmlImportSessionObjectFactory"));
        // The tables are filled before the factory is published, so code that reaches it through
        // the global pointer does not meet empty ones.
        factory->Initialize();
        // The global keeps only the raw pointer, while ownership passes to the hook's caller with
        // the return. That caller has to hold the object for as long as sessions are created; its
        // destructor then resets the pointer.
        SetSessionObjectFactory(factory.get());
        return factory;
    };
}

} // namespace quarvel
