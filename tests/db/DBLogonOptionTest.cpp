/*
 * Checks how the SQL Server logon settings travel between the option object and the places that
 * hold them: command line parameters, a connection, the registry and ini files. Most tests fill
 * one option, write it out, load it into a fresh one and compare, which also pins down the
 * defaults and the order of the stored values. The storage tests work in a temporary home with a
 * registry store kept in a file. Registry and file follow different rules: the registry keeps
 * passwords when asked, a file keeps them regardless, and both hold them enciphered.
 */
#include "db/DBLogonOption.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"
#include "platform/RegistryStore.h"
#include "support/TestSupport.h"

#include <QRegularExpression>

using namespace quarvel;

namespace {

// Builds the parsed form of a command line from name and value pairs; values are stored as given,
// blanks included, so that trimming is left to the option.
TNameValueList Params(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    TNameValueList list;
    for (const auto& [name, value] : pairs)
        list.SetValue(QString::fromLatin1(name), QString::fromLatin1(value));
    return list;
}

TEST(MsSqlDBLogonOption, CommandLineLongNamesThenShortNames) {
    TMsSqlDBLogonOption o;
    // A long name such as mssql_username wins over its short form, which is why "ignored" is
    // dropped. The short server name is used because the long one holds just blanks, and its value
    // is trimmed on the way in.
    o.LoadFromCmdLine(Params({{"mssql_server", "  "},
                              {"server", " db1\\SQLEXPRESS "},
                              {"mssql_username", "sa"},
                              {"username", "ignored"},
                              {"password", "p w"},
                              {"port", "14330"},
                              {"mssql_database", "sales"},
                              {"mssql_auth", "Server"}}));
    EXPECT_EQ(o.Server, QStringLiteral("db1\\SQLEXPRESS")); // a blank long value falls back
    EXPECT_EQ(o.Username, QStringLiteral("sa"));
    EXPECT_EQ(o.Password, QStringLiteral("p w"));
    EXPECT_EQ(o.Port, QStringLiteral("14330"));
    EXPECT_EQ(o.Database, QStringLiteral("sales"));
    EXPECT_EQ(o.Authentication, QStringLiteral("server")); // mssql_auth is lower-cased
    EXPECT_TRUE(o.Check());
    // The text starts with a blank so that it can be appended to a command, and it uses the long
    // names whatever form was read.
    EXPECT_EQ(o.GetCmdLineParams(),
              QStringLiteral(" mssql_username=\"sa\" mssql_password=\"p w\" "
                             "mssql_server=\"db1\\SQLEXPRESS\" mssql_port=\"14330\" "
                             "mssql_database=\"sales\" mssql_auth=\"server\""));
}

// The parameters the option writes for a batch file log on the same way when read back.
TEST(MsSqlDBLogonOption, BatchParametersKeepTheAuthentication) {
    TMsSqlDBLogonOption o;
    o.Authentication = QStringLiteral("SQL Server Authentication");
    o.Username = QStringLiteral("sa");
    o.Password = QStringLiteral("secret");
    TNameValueList params;
    // Takes the written text apart again: a blank, a name, and a quoted value that ends at the
    // next double quote. The values in this test contain no double quotes.
    const QRegularExpression pair(QStringLiteral(" (\\w+)=\"([^\"]*)\""));
    for (const QRegularExpressionMatch& m : pair.globalMatch(o.GetCmdLineParams()))
        params.SetValue(m.captured(1), m.captured(2));
    TMsSqlDBLogonOption back;
    back.LoadFromCmdLine(params);
    platform::TUniConnection c;
    back.ApplyToConnection(c);
    // The long spelling "SQL Server Authentication" must survive the trip through the parameters;
    // if it were lost, the option would fall back to Windows authentication, as an empty value
    // does in the next test.
    EXPECT_FALSE(c.WindowsAuthentication);
    EXPECT_EQ(c.Username, QStringLiteral("sa"));
    EXPECT_EQ(c.Password, QStringLiteral("secret"));
}

TEST(MsSqlDBLogonOption, ConnectionBothWays) {
    struct Case {
        const char* port;
        const char* auth;
        int connectionPort;
        bool windows;
    };
    // An empty port and one that is no number both become 1433. "server" and the long spelling
    // select SQL Server authentication, while an empty authentication counts as Windows.
    const Case cases[] = {
        {"", "SQL Server Authentication", 1433, false},
        {"x1", "server", 1433, false},
        {"1500", "Windows Authentication", 1500, true},
        {"1500", "", 1500, true},
    };
    for (const Case& c : cases) {
        TMsSqlDBLogonOption o;
        o.Server = QStringLiteral("db1");
        o.Database = QStringLiteral("sales");
        o.Username = QStringLiteral("sa");
        o.Password = QStringLiteral("pw");
        o.Port = QString::fromLatin1(c.port);
        o.Authentication = QString::fromLatin1(c.auth);
        platform::TUniConnection connection;
        o.ApplyToConnection(connection);
        EXPECT_EQ(connection.Port, c.connectionPort) << c.port;
        EXPECT_EQ(connection.WindowsAuthentication, c.windows) << c.auth;
        // Windows authentication leaves the connection without a user name although the option
        // holds "sa", so the connection name starts directly with the server.
        EXPECT_EQ(connection.Username, c.windows ? QString() : QStringLiteral("sa")) << c.auth;
        EXPECT_EQ(o.GetConnectionName(connection),
                  c.windows ? QStringLiteral("db1:%1:sales").arg(c.connectionPort)
                            : QStringLiteral("sa@db1:%1:sales").arg(c.connectionPort));
        TMsSqlDBLogonOption back;
        back.LoadFromConnection(connection);
        // Loading from a connection writes the long spelling, so an option that began with
        // "server" or with nothing comes back normalised, and the port comes back as the number
        // really used.
        EXPECT_EQ(back.Authentication, c.windows ? QStringLiteral("Windows Authentication")
                                                 : QStringLiteral("SQL Server Authentication"));
        EXPECT_EQ(back.Port, QString::number(c.connectionPort));
    }
    platform::TUniConnection zero;
    // Port 0 on a connection means that none is set; the option shows the default instead of "0".
    zero.Port = 0;
    TMsSqlDBLogonOption back;
    back.LoadFromConnection(zero);
    EXPECT_EQ(back.Port, QStringLiteral("1433"));
}

// A named instance without a port of its own is found through the server's browser service:
// FreeTDS asks it only when the connection string names no port.
TEST(MsSqlDBLogonOption, NamedInstanceSendsNoPort) {
    struct Case {
        const char* server;
        const char* port;
        int connectionPort;
        bool portInString;
    };
    // With an instance name, 1433 is treated like an empty port and gives 0, since it is the
    // default rather than a choice. 1500 is kept as an explicit port, and a plain server name gets
    // 1433.
    const Case cases[] = {
        {"db1\\SQLEXPRESS", "", 0, false},
        {"db1\\SQLEXPRESS", "1433", 0, false},
        {"db1\\SQLEXPRESS", "1500", 1500, true},
        {"db1", "", 1433, true},
    };
    for (const Case& c : cases) {
        TMsSqlDBLogonOption o;
        o.Server = QString::fromLatin1(c.server);
        o.Port = QString::fromLatin1(c.port);
        o.Authentication = QStringLiteral("SQL Server Authentication");
        platform::TUniConnection connection;
        o.ApplyToConnection(connection);
        EXPECT_EQ(connection.Port, c.connectionPort) << c.server << " " << c.port;
        // The description mirrors the connection string, so it shows whether a port would be sent:
        // at 0 the whole ";Port=" part is missing.
        const QString text = connection.DescriptionForLog();
        EXPECT_TRUE(text.contains(QStringLiteral("Server=") + o.Server)) << text.toStdString();
        EXPECT_EQ(text.contains(QStringLiteral(";Port=")), c.portInString) << text.toStdString();
    }
}

TEST(MsSqlDBLogonOption, CheckAndDescription) {
    TMsSqlDBLogonOption o;
    // Check stops at the first missing value and puts its message in ErrorMessage. Filling the
    // fields one at a time reveals the order: server, database, authentication.
    EXPECT_FALSE(o.Check());
    EXPECT_EQ(o.ErrorMessage, QStringLiteral("Please choose Server."));
    o.Server = QStringLiteral("db1");
    EXPECT_FALSE(o.Check());
    EXPECT_EQ(o.ErrorMessage, QStringLiteral("Please choose Database."));
    o.Database = QStringLiteral("sales");
    EXPECT_FALSE(o.Check());
    EXPECT_EQ(o.ErrorMessage, QStringLiteral("Please choose Authentication."));
    o.UseSSH = true;
    // The two flags are written differently: UseSSH is a boolean shown as -1, UseUnicode is text
    // with the default "False".
    EXPECT_EQ(o.GetDescription(),
              QStringLiteral("DBType: SQL Server, UseSSH: -1, UseUnicode: False"));
    EXPECT_EQ(o.GetLogonType(), QStringLiteral("SQL Server"));
}

// Supplies the temporary home in which the tests below put their registry file and job files.
class RecentLogonsTest : public test::TTempHome {};

TEST_F(RecentLogonsTest, EntryNamesWithBackslashesAndTheLastServer) {
    // The store is backed by a file in the temporary home, so nothing touches the real registry.
    // The option keeps the pointer it is given, and the store is declared first so that it
    // outlives the option.
    platform::TRegistryStore store(Path(QStringLiteral("registry.ini")));
    TMsSqlDBLogonOption o;
    o.SetRegistryStore(&store);
    EXPECT_EQ(o.GetRegistryKey(), QStringLiteral("Software\\Kestrune\\SqlServerList"));
    EXPECT_TRUE(o.LoadRecentNames().isEmpty());
    // A backslash separates key levels, so one inside an entry name is stored as "//"; otherwise
    // "HOST" would become a key with a child.
    EXPECT_EQ(o.EntryKey(QStringLiteral("HOST\\SQLEXPRESS:1433:master")),
              QStringLiteral("Software\\Kestrune\\SqlServerList\\HOST//SQLEXPRESS:1433:master"));
    store.CreateKey(o.EntryKey(QStringLiteral("HOST\\SQLEXPRESS:1433:master")));
    store.CreateKey(o.GetRegistryKey() + QStringLiteral("\\a_$slash$_b"));
    store.CreateKey(o.GetRegistryKey() + QStringLiteral("\\LastTime"));
    // Reading turns both "//" and "_$slash$_" back into a backslash, and leaves out "LastTime",
    // which lies beside the entries but is not a logon.
    QStringList names = o.LoadRecentNames();
    // Sorting makes the comparison independent of the store's order; "HOST" comes before "a"
    // because upper case sorts first.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("HOST\\SQLEXPRESS:1433:master"),
                                  QStringLiteral("a\\b")}));
    EXPECT_EQ(o.GetLastServer(QStringLiteral("Dest")), QString());
    o.SetLastServer(QStringLiteral("sa@db1:1433:sales"), QStringLiteral("Dest"));
    EXPECT_EQ(o.GetLastServer(QStringLiteral("Dest")), QStringLiteral("sa@db1:1433:sales"));
    // The kind is part of the value's name: "Dest" is stored as "LastDestServer" under the list
    // key, so an empty kind reads another value and finds nothing.
    EXPECT_EQ(o.GetLastServer(QString()), QString());
    EXPECT_EQ(
        store.ReadString(o.GetRegistryKey(), QStringLiteral("LastDestServer")).value_or(QString()),
        QStringLiteral("sa@db1:1433:sales"));
}

// A complete logon with SQL Server authentication for the storage tests. The password contains an
// equals sign, a semicolon and a double quote, characters with a meaning in ini files and
// connection strings, so a round trip shows that they survive.
TMsSqlDBLogonOption SqlLogon() {
    TMsSqlDBLogonOption o;
    o.Server = QStringLiteral("HOST\\SQLEXPRESS");
    o.Port = QStringLiteral("1433");
    o.Database = QStringLiteral("sales");
    o.Username = QStringLiteral("sa");
    o.Password = QStringLiteral("s3cr=t;\"x");
    o.Authentication = QStringLiteral("SQL Server Authentication");
    o.UseUnicode = QStringLiteral("True");
    return o;
}

TEST_F(RecentLogonsTest, RegistryEntriesKeepThePasswordOnlyWhenAsked) {
    platform::TRegistryStore store(Path(QStringLiteral("registry.ini")));
    const QString entry = QStringLiteral("sa@HOST\\SQLEXPRESS:1433:sales");
    // Saving comes first and not saving second, into the same entry, so the second round also
    // proves that the password stored earlier is overwritten.
    for (const bool save : {true, false}) {
        TMsSqlDBLogonOption o = SqlLogon();
        o.SetRegistryStore(&store);
        o.SavePassword = save;
        o.SaveToRegistry(entry);
        const QString key = o.EntryKey(entry);
        // The names and their order are the same in both rounds: without saving, the Password
        // value is still written, but empty.
        EXPECT_EQ(store.ValueNames(key),
                  (QStringList{QStringLiteral("Save Password"), QStringLiteral("PasswordEncrypted"),
                               QStringLiteral("Password"), QStringLiteral("UseUnicode"),
                               QStringLiteral("UseSSH"), QStringLiteral("Server"),
                               QStringLiteral("Port"), QStringLiteral("Authentication"),
                               QStringLiteral("Username"), QStringLiteral("Database")}));
        const QString stored =
            store.ReadString(key, QStringLiteral("Password")).value_or(QString());
        EXPECT_EQ(stored.isEmpty(), !save);
        EXPECT_FALSE(stored.contains(QStringLiteral("s3cr")));
        TMsSqlDBLogonOption back;
        back.SetRegistryStore(&store);
        back.LoadFromRegistry(entry);
        // An unsaved password comes back empty, while PasswordEncrypted stays true in both rounds,
        // because it tells how the value is stored and not whether there is one.
        EXPECT_EQ(back.Password, save ? o.Password : QString());
        EXPECT_EQ(back.SavePassword, save);
        EXPECT_TRUE(back.PasswordEncrypted);
        EXPECT_EQ(back.Server, o.Server);
        EXPECT_EQ(back.Username, QStringLiteral("sa"));
        EXPECT_EQ(back.Authentication, o.Authentication);
        EXPECT_EQ(back.UseUnicode, QStringLiteral("True"));
    }
    // Windows authentication keeps no user name and no password
    TMsSqlDBLogonOption w = SqlLogon();
    w.SetRegistryStore(&store);
    w.SavePassword = true;
    // Switching to Windows authentication overrides the request to save: the user name and
    // password set by SqlLogon are left out, and SavePassword reads back as false.
    w.Authentication = QStringLiteral("Windows Authentication");
    w.SaveToRegistry(QStringLiteral("HOST:1433:sales"));
    TMsSqlDBLogonOption back;
    back.SetRegistryStore(&store);
    back.LoadFromRegistry(QStringLiteral("HOST:1433:sales"));
    EXPECT_EQ(back.Username, QString());
    EXPECT_EQ(back.Password, QString());
    EXPECT_FALSE(back.SavePassword);
    // an entry written by someone else, without the optional values
    store.CreateKey(back.EntryKey(QStringLiteral("bare")));
    // The option still holds the values of the previous load, so the empty server shows that
    // loading replaces old values even where the entry has none. UseUnicode becomes "0" here,
    // unlike the "False" of a missing file section.
    back.LoadFromRegistry(QStringLiteral("bare"));
    EXPECT_EQ(back.UseUnicode, QStringLiteral("0"));
    EXPECT_FALSE(back.PasswordEncrypted);
    EXPECT_EQ(back.Server, QString());
}

TEST_F(RecentLogonsTest, IniSectionsAlwaysKeepTheEncipheredPassword) {
    const QString file = Path(QStringLiteral("job.xif"));
    TMsSqlDBLogonOption o = SqlLogon();
    // A file ignores this flag when it stores the password: the flag is written as 0, yet the
    // password below comes back in full.
    o.SavePassword = false;
    o.SaveToIni(file, QStringLiteral("TargetDB"));
    const QString text = QString::fromUtf8(ReadFile(file));
    EXPECT_TRUE(text.contains(QStringLiteral("DBType=SQL Server"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("s3cr"))) << text.toStdString();
    // SavePassword is written ahead of the server settings, and the comparison of positions fixes
    // that order.
    EXPECT_LT(text.indexOf(QStringLiteral("SavePassword=0")),
              text.indexOf(QStringLiteral("Server=")));
    TMsSqlDBLogonOption back;
    back.LoadFromIni(file, QStringLiteral("TargetDB"));
    EXPECT_EQ(back.Password, o.Password);
    EXPECT_EQ(back.Server, o.Server);
    EXPECT_EQ(back.Database, o.Database);
    EXPECT_EQ(back.Authentication, o.Authentication);
    TMsSqlDBLogonOption missing;
    // The file exists but has no such section, so the option loads defaults instead of failing.
    missing.LoadFromIni(file, QStringLiteral("SourceDB"));
    EXPECT_EQ(missing.Port, QStringLiteral("1433"));
    EXPECT_EQ(missing.UseUnicode, QStringLiteral("False"));
}

// The SSH values follow "UseSSH": between it and the server in the registry, after "DBType"
// in a file. The registry keeps the SSH password only when asked; a file always keeps it.
TEST_F(RecentLogonsTest, SSHSettingsFollowUseSSH) {
    platform::TRegistryStore store(Path(QStringLiteral("registry.ini")));
    const QString entry = QStringLiteral("sa@127.0.0.1:4217:sales");
    TMsSqlDBLogonOption o = SqlLogon();
    o.SetRegistryStore(&store);
    o.UseSSH = true;
    o.SSHOption.Host = QStringLiteral("bastion.example");
    o.SSHOption.Port = 2222;
    o.SSHOption.UserName = QStringLiteral("tunnel");
    o.SSHOption.Password = QStringLiteral("ssh-s3cret");
    o.SSHOption.SavePassword = false;
    o.SaveToRegistry(entry);
    const QString key = o.EntryKey(entry);
    // Skips the four values before UseSSH (Save Password, PasswordEncrypted, Password, UseUnicode)
    // and takes the eight that follow, ending with Server to show that the SSH block is closed
    // there.
    EXPECT_EQ(
        store.ValueNames(key).mid(4, 8),
        (QStringList{QStringLiteral("UseSSH"), QStringLiteral("SSHHost"), QStringLiteral("SSHPort"),
                     QStringLiteral("SSHUserName"), QStringLiteral("SSHSavePassword"),
                     QStringLiteral("SSHPasswordEncrypted"), QStringLiteral("SSHPassword"),
                     QStringLiteral("Server")}));
    // The value has to exist and be empty: a missing one would be an empty optional, which does
    // not equal an empty string. The flag beside it is 1 all the same.
    EXPECT_EQ(store.ReadString(key, QStringLiteral("SSHPassword")), QString());
    EXPECT_EQ(store.ReadInteger(key, QStringLiteral("SSHPasswordEncrypted")), 1);
    TMsSqlDBLogonOption back;
    back.SetRegistryStore(&store);
    back.LoadFromRegistry(entry);
    EXPECT_TRUE(back.UseSSH);
    EXPECT_EQ(back.SSHOption.Host, QStringLiteral("bastion.example"));
    EXPECT_EQ(back.SSHOption.Port, 2222);
    EXPECT_EQ(back.SSHOption.UserName, QStringLiteral("tunnel"));
    EXPECT_EQ(back.SSHOption.Password, QString());

    // Saving again to the same entry fills the password that the first save left empty, and the
    // option loaded before picks it up.
    o.SSHOption.SavePassword = true;
    o.SaveToRegistry(entry);
    back.LoadFromRegistry(entry);
    EXPECT_EQ(back.SSHOption.Password, QStringLiteral("ssh-s3cret"));
    EXPECT_TRUE(back.SSHOption.PasswordEncrypted);
    EXPECT_FALSE(store.ReadString(key, QStringLiteral("SSHPassword"))
                     .value_or(QString())
                     .contains(QStringLiteral("s3cret")));

    // an entry whose SSH port is missing can not be read
    store.DeleteValue(key, QStringLiteral("SSHPort"));
    // Unlike an ini file, where a missing SSH port gives 22, the registry load throws, and the
    // message names the value at fault.
    try {
        back.LoadFromRegistry(entry);
        // ADD_FAILURE records the failure without leaving the test, so the file checks below still
        // run.
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid data type for 'SSHPort'"));
    }

    const QString file = Path(QStringLiteral("job.xif"));
    // Turned off again to show that the file keeps the SSH password even so.
    o.SSHOption.SavePassword = false;
    o.SaveToIni(file, QStringLiteral("TargetDB"));
    const QString text = QString::fromUtf8(ReadFile(file));
    EXPECT_LT(text.indexOf(QStringLiteral("DBType=")), text.indexOf(QStringLiteral("SSHHost=")));
    // The line break in front ties the match to the start of a line, so that a longer key ending
    // in "Server=" can not be taken for it.
    EXPECT_LT(text.indexOf(QStringLiteral("SSHPassword=")),
              text.indexOf(QStringLiteral("\nServer=")));
    EXPECT_FALSE(text.contains(QStringLiteral("s3cret")));
    TMsSqlDBLogonOption fromFile;
    fromFile.LoadFromIni(file, QStringLiteral("TargetDB"));
    EXPECT_TRUE(fromFile.UseSSH);
    EXPECT_EQ(fromFile.SSHOption.Password, QStringLiteral("ssh-s3cret"));
    EXPECT_EQ(fromFile.SSHOption.Port, 2222);

    // an empty password stays empty, still marked as enciphered; the port defaults to 22
    o.SSHOption.Password.clear();
    // Goes into a second section of the same file, next to TargetDB.
    o.SaveToIni(file, QStringLiteral("SourceDB"));
    platform::TIniFile ini(file);
    // The default "?" would come back if the key were missing, so an empty result proves that the
    // key was written with an empty value.
    EXPECT_EQ(ini.ReadString(QStringLiteral("SourceDB"), QStringLiteral("SSHPassword"),
                             QStringLiteral("?")),
              QString());
    EXPECT_EQ(ini.ReadString(QStringLiteral("SourceDB"), QStringLiteral("SSHPasswordEncrypted"),
                             QString()),
              QStringLiteral("1"));
    ini.DeleteKey(QStringLiteral("SourceDB"), QStringLiteral("SSHPort"));
    // fromFile still holds port 2222 and the SSH password from TargetDB; both must give way to the
    // default and to the empty value.
    fromFile.LoadFromIni(file, QStringLiteral("SourceDB"));
    EXPECT_EQ(fromFile.SSHOption.Port, 22);
    EXPECT_EQ(fromFile.SSHOption.Password, QString());
}

} // namespace
