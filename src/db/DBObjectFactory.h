#pragma once

#include "app/RttiUtil.h"
#include "db/DBDictionary.h"
#include "db/DBHelper.h"
#include "db/DBLogon.h"
#include "values/DateFormatParser.h"

#include <memory>

namespace quarvel {

// Everything of one database that depends on its type, found by role name: the logon, the
// dictionary and the SQL executor it owns, and the helpers it creates for callers.
class TDBObjectFactory : public TObject {
public:
    QUARVEL_CLASS(TDBObjectFactory)
    // type: a short or provider name ("MsSql", "SQL Server").
    explicit TDBObjectFactory(const QString& dbType);
    ~TDBObjectFactory() override;

    virtual QString GetDBType() const { return FDBType; }
    virtual TDBDictionary& GetDictionary() const { return *FDictionary; }
    virtual TDBLogon& GetLogon() const { return *FLogon; }
    virtual TUniSqlExecutor& GetSqlExecutor() const { return *FExecutor; }
    platform::TUniConnection& GetConnection() const { return FLogon->Connection(); }

    static std::unique_ptr<TDBDictionary> CreateDBDictionary(platform::TUniConnection& connection);
    static std::unique_ptr<TUniSqlExecutor> CreateSqlExecutor(platform::TUniConnection& connection);
    static std::unique_ptr<platform::TUniConnection> CreateConnection(const QString& dbType);
    static std::unique_ptr<TDBHelper> CreateDBHelper(const QString& dbType);
    static std::unique_ptr<TDBLogonOption> CreateDBLogonOption(const QString& dbType);
    static std::unique_ptr<TDBLogon> CreateLogon(const QString& dbType);

private:
    QString FDBType;
    // Freed in reverse: the executor, the dictionary, then the logon with its connection.
    std::unique_ptr<TDBLogon> FLogon;
    std::unique_ptr<TDBDictionary> FDictionary;
    std::unique_ptr<TUniSqlExecutor> FExecutor;
};

// The objects a conversion needs for one connection (none for the XML source side).
class TDBConvertObjectFactory : public TObject {
public:
    QUARVEL_CLASS(TDBConvertObjectFactory)
    void SetConnection(platform::TUniConnection* connection) { FConnection = connection; }
    platform::TUniConnection* Connection() const { return FConnection; }
    // The short type of the connection's provider; empty without a connection.
    QString GetDBType() const;
    // The date parser of a database type (role "DateFormatParser"). The writer of the type
    // (role "Writer") is made by CreateWriter of the writers layer, which sits above this one.
    static std::unique_ptr<TDateFormatParser> CreateDateFormatParser(const QString& dbType) {
        return quarvel::CreateDateFormatParser(dbType);
    }

private:
    platform::TUniConnection* FConnection = nullptr;
};

// Registers the database classes by their role names and hands the application its database
// factory creators.
void RegisterDBClasses();

} // namespace quarvel
