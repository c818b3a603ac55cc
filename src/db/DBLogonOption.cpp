#include "db/DBLogonOption.h"

#include "db/DBDictionary.h"
#include "platform/RegistryStore.h"

namespace quarvel {

namespace {
const QString KWindowsAuthentication = QStringLiteral("Windows Authentication");
const QString KServerAuthentication = QStringLiteral("SQL Server Authentication");
} // namespace

// --- TLogonOption ---

platform::TRegistryStore& TLogonOption::Store() const {
    return FStore ? *FStore : platform::TRegistryStore::CurrentUser();
}

QString TLogonOption::EscapeEntryName(const QString& name) {
    return QString(name).replace(QLatin1Char('\\'), QStringLiteral("//"));
}

QString TLogonOption::UnescapeEntryName(const QString& name) {
    return QString(name)
        .replace(QStringLiteral("//"), QStringLiteral("\\"))
        .replace(QStringLiteral("_$slash$_"), QStringLiteral("\\"));
}

QString TLogonOption::EntryKey(const QString& entryName) const {
    return GetRegistryKey() + QLatin1Char('\\') + EscapeEntryName(entryName);
}

QStringList TLogonOption::LoadRecentNames() const {
    const QString key = GetRegistryKey();
    Store().CreateKey(key);
    QStringList names;
    for (const QString& subKey : Store().SubKeyNames(key))
        if (subKey != QStringLiteral("LastTime"))
            names.append(UnescapeEntryName(subKey));
    return names;
}

QString TLogonOption::GetLastServer(const QString& role) const {
    return Store()
        .ReadString(GetRegistryKey(), QStringLiteral("Last") + role + QStringLiteral("Server"))
        .value_or(QString());
}

void TLogonOption::SetLastServer(const QString& entryName, const QString& role) {
    Store().WriteString(GetRegistryKey(), QStringLiteral("Last") + role + QStringLiteral("Server"),
                        entryName);
}

// --- TDBLogonOption ---

QString TDBLogonOption::GetRegistryKey() const {
    QString list = GetDBType();
    if (list == QStringLiteral("SQL Server"))
        list = QStringLiteral("SqlServer");
    else if (list == QStringLiteral("PostgreSQL"))
        list = QStringLiteral("Postgres");
    return QStringLiteral("Software\\Kestrune\\") + list + QStringLiteral("List");
}

QString TDBLogonOption::GetDescription() const {
    return QStringLiteral("DBType: %1, UseSSH: %2, UseUnicode: %3")
        .arg(GetDBType(), UseSSH ? QStringLiteral("-1") : QStringLiteral("0"), UseUnicode);
}

QString TDBLogonOption::GetConnectionName(const platform::TUniConnection& connection) const {
    return ConnectionName(connection);
}

// --- TMsSqlDBLogonOption ---

bool TMsSqlDBLogonOption::Check() {
    if (Server.isEmpty())
        ErrorMessage = QStringLiteral("Please choose Server.");
    else if (Database.isEmpty())
        ErrorMessage = QStringLiteral("Please choose Database.");
    else if (Authentication.isEmpty())
        ErrorMessage = QStringLiteral("Please choose Authentication.");
    else
        return true;
    return false;
}

void TMsSqlDBLogonOption::LoadFromCmdLine(const TNameValueList& params) {
    const auto read = [&params](const char* longName, const char* shortName) {
        const QString value = params.Value(QString::fromLatin1(longName)).trimmed();
        return value.isEmpty() ? params.Value(QString::fromLatin1(shortName)).trimmed() : value;
    };
    Username = read("mssql_username", "username");
    Password = read("mssql_password", "password");
    Server = read("mssql_server", "server");
    Port = read("mssql_port", "port");
    Database = read("mssql_database", "database");
    const QString auth = params.Value(QStringLiteral("mssql_auth")).trimmed().toLower();
    Authentication = auth.isEmpty() ? params.Value(QStringLiteral("auth")).trimmed() : auth;
}

QString TMsSqlDBLogonOption::GetCmdLineParams() const {
    const std::pair<const char*, const QString*> pairs[] = {
        {"mssql_username", &Username}, {"mssql_password", &Password},
        {"mssql_server", &Server},     {"mssql_port", &Port},
        {"mssql_database", &Database}, {"mssql_auth", &Authentication},
    };
    QString text;
    for (const auto& [name, value] : pairs)
        text += QLatin1Char(' ') + QString::fromLatin1(name) + QStringLiteral("=\"") + *value +
                QLatin1Char('"');
    return text;
}

bool TMsSqlDBLogonOption::IsServerAuthentication() const {
    return Authentication.compare(KServerAuthentication, Qt::CaseInsensitive) == 0 ||
           Authentication.compare(QStringLiteral("server"), Qt::CaseInsensitive) == 0;
}

void TMsSqlDBLogonOption::ApplyToConnection(platform::TUniConnection& connection) const {
    connection.Server = Server;
    bool ok = false;
    const int port = Port.toInt(&ok);
    connection.Port = ok ? port : 1433;
    connection.Database = Database;
    connection.WindowsAuthentication = !IsServerAuthentication();
    connection.Username = connection.WindowsAuthentication ? QString() : Username;
    connection.Password = connection.WindowsAuthentication ? QString() : Password;
}

void TMsSqlDBLogonOption::LoadFromConnection(const platform::TUniConnection& connection) {
    Username = connection.Username;
    Password = connection.Password;
    Server = connection.Server;
    Database = connection.Database;
    Port = connection.Port == 0 ? QStringLiteral("1433") : QString::number(connection.Port);
    Authentication =
        connection.WindowsAuthentication ? KWindowsAuthentication : KServerAuthentication;
}

} // namespace quarvel
