/*
 * Builds the type-dependent objects of one database and gives the application its way to them. The
 * constructor makes the logon first; the dictionary and the SQL executor then work on the
 * connection which that logon owns, so all three share one connection. Classes that vary by type
 * are looked up by a composed role name, which relies on the registrations set up in
 * RegisterDBClasses. The application's hooks pass plain TObject pointers, which are cast back
 * here.
 */
#include "db/DBObjectFactory.h"

#include "app/App.h"
#include "app/Units.h"
#include "values/ValueHelpers.h"

namespace quarvel {

TDBObjectFactory::TDBObjectFactory(const QString& dbType) : FDBType(dbType) {
    // Must precede the next two lines, which use the connection inside FLogon. CreateLogon
    // shortens the type name, whereas FDBType keeps the caller's spelling.
    FLogon = CreateLogon(dbType);
    FDictionary = CreateDBDictionary(FLogon->Connection());
    FExecutor = CreateSqlExecutor(FLogon->Connection());
}

TDBObjectFactory::~TDBObjectFactory() = default;

std::unique_ptr<TDBDictionary>
TDBObjectFactory::CreateDBDictionary(platform::TUniConnection& connection) {
    // The class follows from the connection's ProviderName, so that must be set before this call.
    auto dictionary = TRttiUtil::CreateAs<TDBDictionary>(
        RoleClassName(connection.ProviderName, QStringLiteral("DBDictionary")),
        QStringLiteral("TDBDictionary"));
    dictionary->SetConnection(&connection);
    return dictionary;
}

std::unique_ptr<TUniSqlExecutor>
TDBObjectFactory::CreateSqlExecutor(platform::TUniConnection& connection) {
    auto executor = std::make_unique<TUniSqlExecutor>();
    executor->SetConnection(&connection);
    return executor;
}

std::unique_ptr<platform::TUniConnection>
TDBObjectFactory::CreateConnection(const QString& dbType) {
    auto connection = std::make_unique<platform::TUniConnection>();
    // Shortening first lets a short name and a provider name lead to the same provider. The
    // connection is returned unopened.
    connection->ProviderName = ProviderNameOf(ShortDBType(dbType));
    return connection;
}

std::unique_ptr<TDBHelper> TDBObjectFactory::CreateDBHelper(const QString& dbType) {
    return TRttiUtil::CreateAs<TDBHelper>(RoleClassName(dbType, QStringLiteral("DBHelper")),
                                          QStringLiteral("TDBHelper"));
}

std::unique_ptr<TDBLogonOption> TDBObjectFactory::CreateDBLogonOption(const QString& dbType) {
    return TRttiUtil::CreateAs<TDBLogonOption>(
        RoleClassName(dbType, QStringLiteral("DBLogonOption")), QStringLiteral("TDBLogonOption"));
}

std::unique_ptr<TDBLogon> TDBObjectFactory::CreateLogon(const QString& dbType) {
    return std::make_unique<TDBLogon>(ShortDBType(dbType));
}

QString TDBConvertObjectFactory::GetDBType() const {
    return FConnection ? ShortDBType(FConnection->ProviderName) : QString();
}

void RegisterDBClasses() {
    // The registrations wait in a unit of the ClassRegistrations stage, while the hooks below are
    // set at once.
    AddUnit(TUnitStage::ClassRegistrations, QStringLiteral("DBClasses"),
            [] {
                TRttiUtil::RegisterClass<TMsSqlDBHelper>(QStringLiteral("TMsSqlDBHelper"));
                TRttiUtil::RegisterClass<TMsSqlDBDictionary>(QStringLiteral("TMsSqlDBDictionary"));
                TRttiUtil::RegisterClass<TMsSqlDBLogonOption>(
                    QStringLiteral("TMsSqlDBLogonOption"));
            },
            {});
    TAppHooks& hooks = AppHooks();
    hooks.CreateDBObjectFactory = [](const QString& dbType) -> std::unique_ptr<TObject> {
        return std::make_unique<TDBObjectFactory>(dbType);
    };
    hooks.CreateDBConvertObjectFactory = [](TObject* dbFactory) -> std::unique_ptr<TObject> {
        auto convert = std::make_unique<TDBConvertObjectFactory>();
        // For a null or foreign object the converter is still returned, but without a connection,
        // so its GetDBType is empty.
        if (auto* factory = dynamic_cast<TDBObjectFactory*>(dbFactory))
            convert->SetConnection(&factory->GetConnection());
        return convert;
    };
    // The result is borrowed from the factory's logon; the caller must not delete it.
    hooks.LogonOptionOf = [](TObject* dbFactory) -> TObject* {
        auto* factory = dynamic_cast<TDBObjectFactory*>(dbFactory);
        return factory ? &factory->GetLogon().GetLogonOption() : nullptr;
    };
    hooks.ConnectedServerVersion = [](TObject* dbFactory) -> QString {
        auto* factory = dynamic_cast<TDBObjectFactory*>(dbFactory);
        return factory && factory->GetConnection().Connected()
                   ? factory->GetConnection().ServerVersion()
                   : QString();
    };
}

} // namespace quarvel
