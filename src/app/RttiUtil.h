#pragma once

#include "platform/Exception.h"
#include "platform/Object.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace quarvel {

// Gives a class its name for diagnostics and cast errors.
#define QUARVEL_CLASS(Name)                                                                        \
    QString ClassName() const override {                                                           \
        return QStringLiteral(#Name);                                                              \
    }

// What a class created by name may be given: texts (types, set types) and objects it uses (the
// convert type options of an N-to-N item map, for example); the objects are not handed over.
struct TCreateArgs {
    QStringList Texts;
    QList<TObject*> Objects;
};

// Creation of classes by their qualified names "U" + name + ".T" + name. Every class that other
// parts create by name is registered once at start-up; lookups ignore letter case.
class TRttiUtil {
public:
    using TCreator = std::function<std::unique_ptr<TObject>(const TCreateArgs&)>;

    // "XmlSourceOptions" → "UXmlSourceOptions.TXmlSourceOptions".
    static QString QualifiedClassName(const QString& name);

    // Registers a class under the qualified name of its class name ("TXmlSourceOptions").
    static void RegisterClass(const QString& className, TCreator creator);
    template <class T> static void RegisterClass(const QString& className) {
        RegisterClass(className, [](const TCreateArgs&) { return std::make_unique<T>(); });
    }
    static void UnregisterClass(const QString& className);
    static bool IsRegistered(const QString& qualifiedName);

    // Creates the object; an unknown name is logged and raises "Can not find class type: " + name.
    static std::unique_ptr<TObject> CreateObjectByName(const QString& qualifiedName,
                                                       const TCreateArgs& args = {});

    // Creates by name and verifies the class: a wrong class raises
    // "Cast Error: TObject to <target>, Real type: <class>".
    template <class T>
    static std::unique_ptr<T> CreateAs(const QString& qualifiedName, const QString& targetName,
                                       const TCreateArgs& args = {}) {
        std::unique_ptr<TObject> object = CreateObjectByName(qualifiedName, args);
        T* typed = VerifiedCast<T>(object.get(), QStringLiteral("TObject"), targetName);
        object.release();
        return std::unique_ptr<T>(typed);
    }

    // A class-verifying cast; none stays none.
    template <class T>
    static T* VerifiedCast(TObject* object, const QString& sourceName, const QString& targetName) {
        if (object == nullptr)
            return nullptr;
        if (T* typed = dynamic_cast<T*>(object))
            return typed;
        throw Exception(CastErrorText(sourceName, targetName, object->ClassName()));
    }

    static QString CastErrorText(const QString& sourceName, const QString& targetName,
                                 const QString& realName);
};

} // namespace quarvel
