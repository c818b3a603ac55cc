/*
 * Makes objects from a table that maps lower-cased qualified class names to creator functions.
 * Registering and unregistering take a plain class name and build the key themselves, while lookup
 * and creation take the qualified name, so both sides meet at the same key. A class must be
 * registered before it is asked for by name, because creation throws for an unknown key.
 */
#include "app/RttiUtil.h"

#include "app/Log.h"
#include "platform/NameValueList.h"

#include <QHash>

namespace quarvel {

namespace {
// The table is built on the first call, so registering works even from another file's static
// initialisers.
QHash<QString, TRttiUtil::TCreator>& Classes() {
    static QHash<QString, TRttiUtil::TCreator> classes;
    return classes;
}
QString KeyOf(const QString& qualifiedName) {
    return qualifiedName.toLower();
}
QString NameWithoutT(const QString& className) {
    return className.startsWith(QLatin1Char('T')) ? className.mid(1) : className;
}
} // namespace

QString TRttiUtil::QualifiedClassName(const QString& name) {
    return QLatin1Char('U') + name + QStringLiteral(".T") + name;
}

void TRttiUtil::RegisterClass(const QString& className, TCreator creator) {
    // Registering a class again under the same key replaces its earlier creator.
    Classes().insert(KeyOf(QualifiedClassName(NameWithoutT(className))), std::move(creator));
}

void TRttiUtil::UnregisterClass(const QString& className) {
    Classes().remove(KeyOf(QualifiedClassName(NameWithoutT(className))));
}

bool TRttiUtil::IsRegistered(const QString& qualifiedName) {
    return Classes().contains(KeyOf(qualifiedName));
}

std::unique_ptr<TObject> TRttiUtil::CreateObjectByName(const QString& qualifiedName,
                                                       const TCreateArgs& args) {
    const auto it = Classes().constFind(KeyOf(qualifiedName));
    if (it == Classes().constEnd()) {
        const QString message = QStringLiteral("Can not find class type: ") + qualifiedName;
        LogError(message);
        throw Exception(message);
    }
    return it.value()(args);
}

QString TRttiUtil::CastErrorText(const QString& sourceName, const QString& targetName,
                                 const QString& realName) {
    return QStringLiteral("Cast Error: ") + sourceName + QStringLiteral(" to ") + targetName +
           QStringLiteral(", Real type: ") + realName;
}

} // namespace quarvel
