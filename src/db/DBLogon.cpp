/*
 * Takes a database connection from stored or entered settings to an open state, and closes it
 * again. Each logon follows the same path: fill the option, apply it to the connection and the
 * tunnel, open the tunnel if the path uses one, then connect. TDBLogon owns the connection,
 * tunnel, option and dialog, while the dialog works on plain pointers to the first three. The
 * dialog path also records a successful logon in the registry, which the command-line and ini
 * paths do not.
 */
#include "db/DBLogon.h"

#include "app/App.h"
#include "app/Log.h"
#include "app/RttiUtil.h"
#include "db/DBHelper.h"
#include "db/DBObjectFactory.h"
#include "platform/UniQuery.h"
#include "values/ValueHelpers.h"

namespace quarvel {

namespace {
// Opens the tunnel to the connection's port and points the connection at its local end.
void OpenTunnel(platform::TUniConnection& connection, TSSHConnection& tunnel) {
    tunnel.RemotePort = connection.Port;
    tunnel.Open();
    connection.Server = QStringLiteral("127.0.0.1");
    connection.Port = tunnel.LocalPort;
}

// Connects; when the tunnel could not carry the connection, the error says why.
void ConnectThrough(platform::TUniConnection& connection, TSSHConnection* tunnel) {
    try {
        connection.Connect();
    } catch (const platform::EDatabaseError& e) {
        const QString forward = tunnel != nullptr ? tunnel->TakeForwardError() : QString();
        // Without a tunnel error the original exception goes on unchanged. Otherwise a new one
        // carries both messages, as in "login failed (refused)", and keeps the SQL state and
        // native error for callers that look at them.
        if (forward.isEmpty())
            throw;
        throw platform::EDatabaseError(e.Message() + QStringLiteral(" (") + forward +
                                           QLatin1Char(')'),
                                       e.SqlState(), e.NativeError());
    }
}
} // namespace

// --- TDBLogonForm ---

void TDBLogonForm::SetConnection(platform::TUniConnection* connection) {
    // InitForm runs at once and may read the option and the tunnel, so those two are set first, as
    // ShowLogon does.
    FConnection = connection;
    InitForm();
}

void TDBLogonForm::Connect() {
    if (FOption->UseSSH) {
        if (FSSH == nullptr)
            throw Exception(QStringLiteral("This logon needs an SSH tunnel, and there is none."));
        OpenTunnel(*FConnection, *FSSH);
    }
    ConnectThrough(*FConnection, FSSH);
}

void TDBLogonForm::ApplyOption() {
    if (FSSH != nullptr)
        FOption->ApplyToConnections(*FConnection, *FSSH);
    else
        FOption->ApplyToConnection(*FConnection);
}

// The order matters: the fields reach the connection only by way of the option. Applying the
// option before each try also gives a SQL Server connection its real server and port again after
// OpenTunnel has replaced them. A failed Connect leaves by exception, so only an open connection
// is remembered.
void TDBLogonForm::ConnectAndRemember() {
    SaveToOption(*FOption);
    ApplyOption();
    Connect();
    if (!FConnection->Connected())
        return;
    const QString name = FOption->GetConnectionName(*FConnection);
    FOption->SaveToRegistry(name);
    FOption->SetLastServer(name, GetRole());
    LogDebug(FOption->GetDescription());
}

QString TDBLogonForm::GetRole() const {
    auto* source = dynamic_cast<TDBObjectFactory*>(SourceDBFactory());
    auto* dest = dynamic_cast<TDBObjectFactory*>(DestDBFactory());
    // With one factory missing, or the same one on both sides, there is no role to tell apart.
    // Past this point, a connection that is not the source's counts as "Dest".
    if (source == nullptr || dest == nullptr || source == dest)
        return QString();
    return &source->GetConnection() == FConnection ? QStringLiteral("Source")
                                                   : QStringLiteral("Dest");
}

void TDBLogonForm::LoadRecentEntry(const QString& entryName) {
    FOption->LoadFromRegistry(entryName);
    LoadFromOption(*FOption);
}

// --- TDBLogon ---

TDBLogon::TDBLogon(const QString& dbType) : FDBType(dbType) {
    FConnection = std::make_unique<platform::TUniConnection>();
    FConnection->ProviderName = ProviderNameOf(dbType);
    FSSH = std::make_unique<TSSHConnection>();
    // The option class depends on the database type. The provider name is already set when the
    // option initialises the connection.
    FOption = TDBObjectFactory::CreateDBLogonOption(dbType);
    FOption->InitConnection(*FConnection);
}

TDBLogon::~TDBLogon() {
    // Runs while the members still exist. They are then destroyed in reverse order of declaration,
    // so the dialog goes before the objects it points to.
    Logoff();
}

bool TDBLogon::ShowLogon() {
    if (!FForm) {
        FForm = TRttiUtil::CreateAs<TDBLogonForm>(
            RoleClassName(FDBType, QStringLiteral("LogonForm")), QStringLiteral("TDBLogonForm"));
        FForm->SetDBLogonOption(FOption.get());
        FForm->SetSSHConnection(FSSH.get());
    }
    // The dialog is kept between calls, but its connection is set on each call so that InitForm
    // prepares the fields anew.
    FForm->SetConnection(FConnection.get());
    FForm->SetFormUseMode(TFormUseMode::fumSingleLogon);
    FForm->ShowModal();
    // Read before AfterLogon, so the result tells how the dialog left the connection. AfterLogon
    // runs even when the logon was cancelled.
    const bool connected = FConnection->Connected();
    FOption->AfterLogon(*FConnection);
    return connected;
}

bool TDBLogon::ConnectAs(const QString& via) {
    try {
        ConnectThrough(*FConnection, FSSH.get());
    } catch (const Exception& e) {
        throw Exception(QStringLiteral("Can not via ") + via + QStringLiteral(" login database ") +
                        FConnection->Database + QStringLiteral(". ") + e.Message());
    }
    const bool connected = FConnection->Connected();
    FOption->AfterLogon(*FConnection);
    return connected;
}

bool TDBLogon::LoginByCmd(const TNameValueList& params) {
    FOption->LoadFromCmdLine(params);
    // Hands the SSH settings to the tunnel without opening it.
    FOption->ApplyToConnections(*FConnection, *FSSH);
    return ConnectAs(QStringLiteral("cmd"));
}

bool TDBLogon::LoginByIni(const QString& fileName, const QString& section) {
    FOption->LoadFromIni(fileName, section);
    FOption->ApplyToConnections(*FConnection, *FSSH);
    if (FOption->UseSSH) {
        try {
            // Has a handler of its own so that the message can name the SSH step; errors of the
            // database logon itself are worded in ConnectAs.
            OpenTunnel(*FConnection, *FSSH);
        } catch (const Exception& e) {
            throw Exception(QStringLiteral("Can not via ini login database ") +
                            FConnection->Database + QStringLiteral(". At SSH connect: ") +
                            e.Message());
        }
    }
    return ConnectAs(QStringLiteral("ini"));
}

void TDBLogon::Logoff() {
    // The connection may run through the tunnel, so it is closed while the tunnel still stands.
    FConnection->Disconnect();
    FSSH->Close();
}

bool TDBLogon::EnsureConnected() {
    const auto helper = TDBObjectFactory::CreateDBHelper(FConnection->ProviderName);
    const QString testSql = helper->GetTestSql();
    bool usable = false;
    // A dialect without a test statement can only be judged by the connection's own state. With
    // one, a round trip to the server decides, which also finds a connection that still reads as
    // open after the server has dropped it.
    if (testSql.isEmpty()) {
        usable = FConnection->Connected();
    } else {
        try {
            platform::TUniQuery query(*FConnection);
            query.SQL = testSql;
            query.Open();
            usable = true;
        } catch (const Exception&) {
            usable = false; // not usable: connect again below
        }
    }
    if (usable)
        return true;
    try {
        // The failed test does not mean that the connection is marked closed, so it is closed
        // first and then opened with the settings it already holds.
        FConnection->Disconnect();
        FConnection->Connect();
    } catch (const Exception& e) {
        if (AppHooks().ShowExceptionReport)
            AppHooks().ShowExceptionReport(e.Message());
        else
            LogError(e.Message());
    }
    return FConnection->Connected();
}

void TDBLogon::SetDatabase(const QString& name) {
    // Other providers ignore the call without an error.
    if (FConnection->ProviderName == QStringLiteral("MySQL"))
        FConnection->Database = name;
}

} // namespace quarvel
