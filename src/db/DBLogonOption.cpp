/*
 * Moves logon settings between the option objects and their outside forms: registry entries, ini
 * sections, command-line parameters and live connections. The public load and save methods work
 * out the key or open the file, then call the virtual Read and Write methods. Each of these calls
 * its base class first and then handles its own values under the same key or section, so one entry
 * holds the settings of all levels. ApplyToConnection and LoadFromConnection are the two
 * directions between an option and a connection. Applying neither connects nor opens a tunnel;
 * that is left to the caller.
 */
#include "db/DBLogonOption.h"

#include "app/Settings.h"
#include "db/DBDictionary.h"
#include "db/PasswordCipher.h"

#include "platform/RegistryStore.h"
#include <QFileInfo>

namespace quarvel {

namespace {
// A missing value reads as false and a number other than 0 as true, so 1 and -1 mean the same.
bool ReadRegBool(platform::TRegistryStore& store, const QString& key, const QString& name) {
    return store.ReadInteger(key, name).value_or(0) != 0;
}
QString ReadRegText(platform::TRegistryStore& store, const QString& key, const QString& name) {
    return store.ReadString(key, name).value_or(QString());
}
// UseUnicode is kept as text, and the write methods compare it with exactly "True". Another
// spelling, such as "true" or "1", would be stored as off.
QString BoolText(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}
const QString KWindowsAuthentication = QStringLiteral("Windows Authentication");
// This text is both stored and compared: IsServerAuthentication looks for it, so a change here
// would make entries already saved with it count as Windows logons.
const QString KServerAuthentication = QStringLiteral("SQL Server Authentication");
} // namespace

// --- TLogonOption ---

platform::TRegistryStore& TLogonOption::Store() const {
    // Without a store of its own, the option works on the current user's registry.
    return FStore ? *FStore : platform::TRegistryStore::CurrentUser();
}

// A backslash separates registry keys, so a name such as HOST\SQL1 would otherwise become a key
// inside a key. It is stored as HOST//SQL1.
QString TLogonOption::EscapeEntryName(const QString& name) {
    return QString(name).replace(QLatin1Char('\\'), QStringLiteral("//"));
}

// Both "//" and "_$slash$_" are read back as a backslash, though EscapeEntryName writes only the
// first.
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
    // Makes sure that the list key exists before its subkeys are read, as on a first start.
    Store().CreateKey(key);
    QStringList names;
    for (const QString& subKey : Store().SubKeyNames(key))
        if (subKey != QStringLiteral("LastTime"))
            names.append(UnescapeEntryName(subKey));
    return names;
}

// The role becomes part of the value name: "Source" reads "LastSourceServer", and an empty role
// reads "LastServer". The value sits on the list key itself, beside the entries. SetLastServer
// must build the same name.
QString TLogonOption::GetLastServer(const QString& role) const {
    return Store()
        .ReadString(GetRegistryKey(), QStringLiteral("Last") + role + QStringLiteral("Server"))
        .value_or(QString());
}

void TLogonOption::SetLastServer(const QString& entryName, const QString& role) {
    Store().WriteString(GetRegistryKey(), QStringLiteral("Last") + role + QStringLiteral("Server"),
                        entryName);
}

// An entry that is not stored yet gets its key here and reads as defaults: false for the switches
// and empty for the texts.
void TLogonOption::LoadFromRegistry(const QString& entryName) {
    const QString key = EntryKey(entryName);
    Store().CreateKey(key);
    ReadRegistry(Store(), key);
}

void TLogonOption::SaveToRegistry(const QString& entryName) {
    WriteRegistry(Store(), EntryKey(entryName));
}

void TLogonOption::LoadFromIni(const QString& fileName, const QString& section) {
    // A relative file name is resolved against the current directory before the file is opened.
    TMyIniFile ini(QFileInfo(fileName).absoluteFilePath());
    ReadIni(ini, section);
}

void TLogonOption::SaveToIni(const QString& fileName, const QString& section) {
    platform::TIniFile ini(fileName);
    WriteIni(ini, section);
}

void TLogonOption::ReadRegistry(platform::TRegistryStore& store, const QString& key) {
    SavePassword = ReadRegBool(store, key, QStringLiteral("Save Password"));
    // Read before the password, because StoredPasswordText needs to know in which form the text
    // was stored.
    PasswordEncrypted = ReadRegBool(store, key, QStringLiteral("PasswordEncrypted"));
    Password =
        StoredPasswordText(ReadRegText(store, key, QStringLiteral("Password")), PasswordEncrypted);
    // An absent value gives "0", which differs from a stored 0, read as "False". Both are written
    // back as 0.
    UseUnicode = store.ValueExists(key, QStringLiteral("UseUnicode"))
                     ? BoolText(ReadRegBool(store, key, QStringLiteral("UseUnicode")))
                     : QStringLiteral("0");
}

void TLogonOption::WriteRegistry(platform::TRegistryStore& store, const QString& key) {
    store.WriteInteger(key, QStringLiteral("Save Password"), SavePassword ? 1 : 0);
    // Set to 1 even for an empty password, since a password written here is always encrypted.
    // PasswordEncrypted itself tells only what the last read found.
    store.WriteInteger(key, QStringLiteral("PasswordEncrypted"), 1);
    // When the password is not to be kept, an empty text is written in its place, so that one
    // stored earlier under this key does not stay behind.
    store.WriteString(key, QStringLiteral("Password"),
                      SavePassword && !Password.isEmpty() ? EncryptPassword(Password) : QString());
    store.WriteInteger(key, QStringLiteral("UseUnicode"),
                       UseUnicode == QStringLiteral("True") ? 1 : 0);
}

void TLogonOption::ReadIni(platform::TIniFile& ini, const QString& section) {
    SavePassword = ini.ReadBool(section, QStringLiteral("SavePassword"), false);
    PasswordEncrypted = ini.ReadBool(section, QStringLiteral("PasswordEncrypted"), false);
    Password = StoredPasswordText(ini.ReadString(section, QStringLiteral("Password"), QString()),
                                  PasswordEncrypted);
    // In an ini section a missing value reads as "False", not as "0" as in the registry.
    UseUnicode = BoolText(ini.ReadBool(section, QStringLiteral("UseUnicode"), false));
}

void TLogonOption::WriteIni(platform::TIniFile& ini, const QString& section) {
    ini.WriteBool(section, QStringLiteral("SavePassword"), SavePassword);
    ini.WriteBool(section, QStringLiteral("PasswordEncrypted"), true);
    // An empty password stays an empty text and is not encrypted, so the section shows that there
    // is none.
    ini.WriteString(section, QStringLiteral("Password"),
                    Password.isEmpty() ? QString() : EncryptPassword(Password));
    ini.WriteBool(section, QStringLiteral("UseUnicode"), UseUnicode == QStringLiteral("True"));
}

// --- TDBLogonOption ---

// The SSH settings of an entry or section follow "UseSSH" when it is on.
void TDBLogonOption::ReadRegistry(platform::TRegistryStore& store, const QString& key) {
    TLogonOption::ReadRegistry(store, key);
    UseSSH = ReadRegBool(store, key, QStringLiteral("UseSSH"));
    // With "UseSSH" off, SSHOption is not read and keeps what it held before.
    if (UseSSH)
        SSHOption.LoadFromRegistry(store, key);
}

void TDBLogonOption::WriteRegistry(platform::TRegistryStore& store, const QString& key) {
    TLogonOption::WriteRegistry(store, key);
    // SSH values from an earlier save may stay in the entry when the switch is off. They have no
    // effect, because ReadRegistry looks at this value first.
    store.WriteInteger(key, QStringLiteral("UseSSH"), UseSSH ? 1 : 0);
    if (UseSSH)
        SSHOption.SaveToRegistry(store, key);
}

void TDBLogonOption::ReadIni(platform::TIniFile& ini, const QString& section) {
    TLogonOption::ReadIni(ini, section);
    UseSSH = ini.ReadBool(section, QStringLiteral("UseSSH"), false);
    if (UseSSH)
        SSHOption.LoadFromIni(ini, section);
}

void TDBLogonOption::WriteIni(platform::TIniFile& ini, const QString& section) {
    TLogonOption::WriteIni(ini, section);
    ini.WriteBool(section, QStringLiteral("UseSSH"), UseSSH);
    // Written for whoever has to choose the option class for the section. ReadIni does not read
    // it, as the object already has its type.
    ini.WriteString(section, QStringLiteral("DBType"), GetDBType());
    if (UseSSH)
        SSHOption.SaveToIni(ini, section);
}

void TDBLogonOption::LoadFromConnections(const platform::TUniConnection& connection,
                                         const TSSHConnection& tunnel) {
    // An open tunnel is what marks the logon as one through SSH; the tunnel's settings are taken
    // over either way.
    UseSSH = tunnel.IsConnected();
    SSHOption.LoadFromTunnel(tunnel);
    LoadFromConnection(connection);
}

void TDBLogonOption::ApplyToConnections(platform::TUniConnection& connection,
                                        TSSHConnection& tunnel) const {
    // The tunnel receives its settings even when UseSSH is off. Callers check UseSSH themselves
    // before they open it.
    SSHOption.ApplyToTunnel(tunnel);
    ApplyToConnection(connection);
}

// The two types listed have key names of their own: "SQL Server" leads to "SqlServerList" and
// "PostgreSQL" to "PostgresList". Another type uses its name unchanged, so renaming a type would
// part it from its stored entries.
QString TDBLogonOption::GetRegistryKey() const {
    QString list = GetDBType();
    if (list == QStringLiteral("SQL Server"))
        list = QStringLiteral("SqlServer");
    else if (list == QStringLiteral("PostgreSQL"))
        list = QStringLiteral("Postgres");
    return QStringLiteral("Software\\Kestrune\\") + list + QStringLiteral("List");
}

QString TDBLogonOption::GetDescription() const {
    // The three texts are filled in by one call, so a "%2" inside one of them would not be
    // replaced in turn.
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

void TMsSqlDBLogonOption::ReadRegistry(platform::TRegistryStore& store, const QString& key) {
    TDBLogonOption::ReadRegistry(store, key);
    Server = ReadRegText(store, key, QStringLiteral("Server"));
    Port = ReadRegText(store, key, QStringLiteral("Port"));
    Authentication = ReadRegText(store, key, QStringLiteral("Authentication"));
    Username = ReadRegText(store, key, QStringLiteral("Username"));
    Database = ReadRegText(store, key, QStringLiteral("Database"));
}

void TMsSqlDBLogonOption::WriteRegistry(platform::TRegistryStore& store, const QString& key) {
    // Has to come first: the base class writes the password and its switch, and the Windows branch
    // below then overwrites them.
    TDBLogonOption::WriteRegistry(store, key);
    store.WriteString(key, QStringLiteral("Server"), Server);
    store.WriteString(key, QStringLiteral("Port"), Port);
    store.WriteString(key, QStringLiteral("Authentication"), Authentication);
    if (IsServerAuthentication()) {
        store.WriteString(key, QStringLiteral("Username"), Username);
    } else {
        // A Windows logon needs no user name or password, so the stored ones are emptied. Only the
        // entry changes; the fields of this object keep their values.
        store.WriteString(key, QStringLiteral("Username"), QString());
        store.WriteString(key, QStringLiteral("Password"), QString());
        store.WriteInteger(key, QStringLiteral("Save Password"), 0);
    }
    store.WriteString(key, QStringLiteral("Database"), Database);
}

void TMsSqlDBLogonOption::ReadIni(platform::TIniFile& ini, const QString& section) {
    TDBLogonOption::ReadIni(ini, section);
    Server = ini.ReadString(section, QStringLiteral("Server"), QString());
    // A section without a port gets "1433", whereas a registry entry without one reads as empty.
    // ApplyToConnection treats the two alike.
    Port = ini.ReadString(section, QStringLiteral("Port"), QStringLiteral("1433"));
    Authentication = ini.ReadString(section, QStringLiteral("Authentication"), QString());
    Username = ini.ReadString(section, QStringLiteral("Username"), QString());
    Database = ini.ReadString(section, QStringLiteral("Database"), QString());
}

void TMsSqlDBLogonOption::WriteIni(platform::TIniFile& ini, const QString& section) {
    TDBLogonOption::WriteIni(ini, section);
    ini.WriteString(section, QStringLiteral("Server"), Server);
    ini.WriteString(section, QStringLiteral("Port"), Port);
    ini.WriteString(section, QStringLiteral("Authentication"), Authentication);
    ini.WriteString(section, QStringLiteral("Username"), Username);
    ini.WriteString(section, QStringLiteral("Database"), Database);
}

void TMsSqlDBLogonOption::LoadFromCmdLine(const TNameValueList& params) {
    // The name with the prefix wins, and the short one counts only when the first is missing or
    // blank. With mssql_server blank and server set to DB1, the result is DB1.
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
    // Only the long form is put in lower case, which makes no difference later because
    // IsServerAuthentication ignores case. With neither an authentication nor a user name the
    // field stays empty, and that means a Windows logon.
    Authentication = auth.isEmpty() ? params.Value(QStringLiteral("auth")).trimmed() : auth;
    // a user name without an authentication asks for the server's own logon
    if (Authentication.isEmpty() && !Username.isEmpty())
        Authentication = QStringLiteral("server");
}

// Writes the long names that LoadFromCmdLine looks for first, each with a blank in front, so the
// text can be appended to a command: mssql_server="DB1" mssql_port="1433". With maskPassword the
// password appears as six asterisks, whatever its length.
QString TMsSqlDBLogonOption::CmdLineParams(bool maskPassword) const {
    const QString hidden = QStringLiteral("******");
    const std::pair<const char*, const QString*> pairs[] = {
        {"mssql_username", &Username}, {"mssql_password", maskPassword ? &hidden : &Password},
        {"mssql_server", &Server},     {"mssql_port", &Port},
        {"mssql_database", &Database}, {"mssql_auth", &Authentication},
    };
    QString text;
    for (const auto& [name, value] : pairs)
        text += QLatin1Char(' ') + QString::fromLatin1(name) + QStringLiteral("=\"") + *value +
                QLatin1Char('"');
    return text;
}

// Accepts the long text stored by the dialog side and the short "server" of the command line.
// Whatever else the field holds, even nothing, selects Windows authentication.
bool TMsSqlDBLogonOption::IsServerAuthentication() const {
    return Authentication.compare(KServerAuthentication, Qt::CaseInsensitive) == 0 ||
           Authentication.compare(QStringLiteral("server"), Qt::CaseInsensitive) == 0;
}

void TMsSqlDBLogonOption::ApplyToConnection(platform::TUniConnection& connection) const {
    connection.Server = Server;
    bool ok = false;
    const int port = Port.trimmed().toInt(&ok);
    // "host\INSTANCE" without a port of its own: the driver asks the server's browser service
    // for the instance's port, which it does only when no port is given
    const bool instance = Server.contains(QLatin1Char('\\'));
    // For an instance, 1433 counts as no port, because ReadIni fills in that number when none is
    // given. HOST\SQL1 with 1433 or an empty port gives 0, and with 1500 it gives 1500. Plain HOST
    // with an empty or unreadable port gives 1433.
    if (instance && (!ok || port == 1433))
        connection.Port = 0;
    else
        connection.Port = ok ? port : 1433;
    connection.Database = Database;
    connection.WindowsAuthentication = !IsServerAuthentication();
    // User name and password are emptied for a Windows logon, so that those of an earlier logon do
    // not remain on the connection.
    connection.Username = connection.WindowsAuthentication ? QString() : Username;
    connection.Password = connection.WindowsAuthentication ? QString() : Password;
}

void TMsSqlDBLogonOption::LoadFromConnection(const platform::TUniConnection& connection) {
    Username = connection.Username;
    Password = connection.Password;
    Server = connection.Server;
    Database = connection.Database;
    // The reverse of ApplyToConnection: port 0 on an instance becomes an empty text, which turns
    // into 0 again when applied. Port 0 on a plain server becomes "1433".
    Port =
        connection.Port == 0
            ? (connection.Server.contains(QLatin1Char('\\')) ? QString() : QStringLiteral("1433"))
            : QString::number(connection.Port);
    Authentication =
        connection.WindowsAuthentication ? KWindowsAuthentication : KServerAuthentication;
}

} // namespace quarvel
