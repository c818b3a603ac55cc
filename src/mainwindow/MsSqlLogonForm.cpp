/*
 * Builds the SQL Server logon dialog and moves values between its fields, the logon option and the
 * connection. InitForm fills the recent logons and loads the last one; the base class reaches the
 * fields through LoadFromOption, SaveToOption and CheckInput. DoConnect makes the real logon and
 * reports it in the status label, while opening the database list makes a short connection of its
 * own just to read the names. The form's use mode decides the button text, which controls show and
 * whether a successful logon closes the dialog.
 */
#include "mainwindow/MsSqlLogonForm.h"
#include "app/Settings.h"
#include "db/PasswordCipher.h"

#include "db/DBObjectFactory.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

namespace quarvel {

void TDropDownComboBox::showPopup() {
    // The callback runs before the base class opens the list, so entries it adds are already there
    // when the list appears.
    if (OnDropDown)
        OnDropDown();
    QComboBox::showPopup();
}

namespace {
// Returns the widget it names, so that a control can be created, named and stored in one
// expression.
template <class T> T* Named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}
} // namespace

TMsSqlLogonForm::TMsSqlLogonForm() {
    setObjectName(QStringLiteral("MsSqlLogonForm"));
    setWindowTitle(QStringLiteral("Logon"));
    FRecent = Named(new QComboBox(this), "cbbRecentDatabases");
    FServer = Named(new QLineEdit(QStringLiteral("127.0.0.1"), this), "edServer");
    FPort = Named(new QSpinBox(this), "edtPort");
    FPort->setRange(0, 65535);
    FPort->setValue(1433);
    FAuthentication = Named(new QComboBox(this), "cbbAuthentication");
    // The order matters: AuthenticationChanged takes index 0 for Windows authentication. The
    // option stores the text instead, so a changed text would no longer match a saved logon.
    FAuthentication->addItems(
        {QStringLiteral("Windows Authentication"), QStringLiteral("SQL Server Authentication")});
#if !defined(Q_OS_WIN)
    // Windows authentication needs Kerberos away from Windows: a new logon starts with SQL
    // Server's own
    FAuthentication->setCurrentIndex(1);
#endif
    FUsername = Named(new QLineEdit(this), "edUsername");
    FPassword = Named(new QLineEdit(this), "edPassword");
    FPassword->setEchoMode(QLineEdit::Password);
    FSavePassword = Named(new QCheckBox(QStringLiteral("Save Password"), this), "chkSavePassword");
    FDatabase = Named(new TDropDownComboBox(this), "cbbDatabase");
    FDatabase->setEditable(true);
    FDatabase->addItem(QStringLiteral("master"));
    FConnect = Named(new QPushButton(QStringLiteral("Connect"), this), "btnConnect");
    FConnect->setDefault(true);
    FHelp = Named(new QPushButton(QStringLiteral("Help"), this), "btnHelp");
    FStatus = Named(new QLabel(QStringLiteral("Not Connected"), this), "lblConnect");

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Recent Databases"), FRecent);
    form->addRow(QStringLiteral("Server"), FServer);
    form->addRow(QStringLiteral("Port"), FPort);
    form->addRow(QStringLiteral("Authentication"), FAuthentication);
    form->addRow(QStringLiteral("Username"), FUsername);
    form->addRow(QStringLiteral("Password"), FPassword);
    form->addRow(QString(), FSavePassword);
    form->addRow(QStringLiteral("Database"), FDatabase);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(FStatus, 1);
    buttons->addWidget(FConnect);
    buttons->addWidget(FHelp);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize); // a fixed dialog border

    connect(FAuthentication, &QComboBox::currentIndexChanged, this,
            [this] { AuthenticationChanged(); });
    // activated is emitted for a choice by the user, not for setCurrentIndex, so filling the list
    // from code does not load an entry a second time.
    connect(FRecent, &QComboBox::activated, this,
            [this] { LoadRecentEntry(FRecent->currentText()); });
    FDatabase->OnDropDown = [this] { DatabaseDropDown(); };
    connect(FConnect, &QPushButton::clicked, this, [this] {
        DoConnect();
        // DoConnect also returns without connecting when CheckInput refuses, hence the look at
        // Connected. In the other modes the dialog stays open after a logon.
        if (FormUseMode() == TFormUseMode::fumSingleLogon && Connection()->Connected())
            accept();
    });
    connect(FHelp, &QPushButton::clicked, this, [this] {
        QString provider = Connection() ? Connection()->ProviderName.toLower() : QString();
        // The help page's name is built from the provider's: "SQL Server" becomes "sql server",
        // then "mssql", and gives logon/mssql_logon.html.
        if (provider == QStringLiteral("sql server"))
            provider = QStringLiteral("mssql");
        const QString page =
            GetHelpFilePath(QStringLiteral("logon/") + provider + QStringLiteral("_logon.html"));
        if (page.isEmpty())
            QMessageBox::information(this, windowTitle(),
                                     QStringLiteral("The help pages are not installed."));
        else
            QDesktopServices::openUrl(QUrl::fromLocalFile(page));
    });
    // The index was set before the signal was connected, so the enabling of the user fields has to
    // be brought up to date by hand.
    AuthenticationChanged();
}

TMsSqlDBLogonOption& TMsSqlLogonForm::Option() const {
    return dynamic_cast<TMsSqlDBLogonOption&>(*DBLogonOption());
}

QString TMsSqlLogonForm::StatusText() const {
    return FStatus->text();
}

void TMsSqlLogonForm::SetStatus(const QString& text, const QColor& color) {
    FStatus->setText(text);
    QPalette palette = FStatus->palette();
    palette.setColor(QPalette::WindowText, color);
    FStatus->setPalette(palette);
}

// Adapts the dialog to its use. The status and button texts are set after the switch for each
// mode, including fumSwitchLogon, where those controls are hidden.
void TMsSqlLogonForm::SetFormUseMode(TFormUseMode mode) {
    TDBLogonForm::SetFormUseMode(mode);
    switch (mode) {
    case TFormUseMode::fumConfig:
        FConnect->setMinimumWidth(FConnect->sizeHint().width() + 16);
        break;
    case TFormUseMode::fumSingleLogon:
        setWindowTitle(QStringLiteral("Logon - Quarvel"));
        break;
    case TFormUseMode::fumSwitchLogon:
        FConnect->hide();
        FHelp->hide();
        FStatus->hide();
        break;
    case TFormUseMode::fumMultiLogon:
        break;
    }
    SetStatus(mode == TFormUseMode::fumConfig ? QString() : QStringLiteral("Not Connected."),
              palette().color(QPalette::WindowText));
    FConnect->setText(mode == TFormUseMode::fumConfig ? QStringLiteral("Test Connection")
                                                      : QStringLiteral("Connect"));
}

void TMsSqlLogonForm::InitForm() {
    LoadRecentDatabases();
    // With no recent logon to load, this replaces the address the constructor put in.
    if (FRecent->count() == 0)
        FServer->setText(QStringLiteral("localhost"));
}

void TMsSqlLogonForm::LoadRecentDatabases() {
    FRecent->clear();
    FRecent->addItems(DBLogonOption()->LoadRecentNames());
    if (FRecent->count() == 0)
        return;
    const int last = FRecent->findText(DBLogonOption()->GetLastServer(GetRole()));
    // findText gives -1 when the last server is not among the recent names; the first entry is
    // taken then. The entry must be loaded explicitly, as setCurrentIndex does not emit activated.
    FRecent->setCurrentIndex(last < 0 ? 0 : last);
    LoadRecentEntry(FRecent->currentText());
}

bool TMsSqlLogonForm::CheckInput() {
    if (FServer->text().isEmpty()) {
        QMessageBox::information(this, windowTitle(), QStringLiteral("Please input Server."));
        FServer->setFocus();
        return false;
    }
    // refused here rather than after the logon, when the recent entry is written
    if (FSavePassword->isEnabled() && FSavePassword->isChecked() &&
        !IsStorablePassword(FPassword->text())) {
        QMessageBox::information(
            this, windowTitle(),
            QStringLiteral("The password holds a character that can not be saved (only U+0001 "
                           "to U+00FF can). Untick \"Save Password\" to log on without saving "
                           "it."));
        FPassword->setFocus();
        return false;
    }
    return true;
}

void TMsSqlLogonForm::LoadFromOption(TDBLogonOption& base) {
    auto& option = dynamic_cast<TMsSqlDBLogonOption&>(base);
    FUsername->setText(option.Username);
    FPassword->setText(option.Password);
    FSavePassword->setChecked(option.SavePassword);
    FServer->setText(option.Server);
    bool ok = false;
    const int port = option.Port.toInt(&ok);
    // A port text that is no number gives 1433, and the spin box limits the rest to its range:
    // "1434" stays 1434, "70000" becomes 65535.
    FPort->setValue(ok ? port : 1433);
    FDatabase->setEditText(option.Database);
    FAuthentication->setCurrentIndex(FAuthentication->findText(option.Authentication));
    // Needed although the index was just set: currentIndexChanged is not emitted when the index
    // stays the same.
    AuthenticationChanged();
}

// Text fields are stored without blanks at either end, so " sales " is saved as "sales"; the port
// goes back to text, the form LoadFromOption reads.
void TMsSqlLogonForm::SaveToOption(TDBLogonOption& base) {
    auto& option = dynamic_cast<TMsSqlDBLogonOption&>(base);
    option.Username = FUsername->text().trimmed();
    option.Password = FPassword->text().trimmed();
    option.Server = FServer->text().trimmed();
    option.Database = FDatabase->currentText().trimmed();
    option.SavePassword = FSavePassword->isChecked();
    option.Port = QString::number(FPort->value());
    option.Authentication = FAuthentication->currentText();
}

void TMsSqlLogonForm::AuthenticationChanged() {
    // Anything but index 0 counts as a server logon, including -1, which findText gives for an
    // authentication name not in the list.
    const bool server = FAuthentication->currentIndex() != 0;
    for (QWidget* w : {static_cast<QWidget*>(FUsername), static_cast<QWidget*>(FPassword),
                       static_cast<QWidget*>(FSavePassword)})
        w->setEnabled(server);
}

void TMsSqlLogonForm::DoConnect() {
    if (!CheckInput())
        return;
    SetStatus(QStringLiteral("Connecting ..."), palette().color(QPalette::WindowText));
    // Connecting keeps the message loop from running, so the label is painted now; otherwise
    // "Connecting ..." would not be seen.
    FStatus->repaint();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        BeforeConnect();
        ConnectAndRemember();
        QApplication::restoreOverrideCursor();
    } catch (const Exception& e) {
        // Override cursors are stacked, so the one set above is taken off on this path too, and
        // before the throw. The new exception carries the old message with the hint added and
        // skips the lines after DoConnect in the button's handler.
        QApplication::restoreOverrideCursor();
        SetStatus(QStringLiteral("Cannot Connect."), Qt::red);
        throw Exception(e.Message() + GetErrorHint());
    }
    SetStatus(FormUseMode() == TFormUseMode::fumConfig ? QStringLiteral("Successful!")
                                                       : QStringLiteral("Connected."),
              Qt::darkGreen);
}

void TMsSqlLogonForm::DatabaseDropDown() {
    // The list is not loaded again while the text is what the last refresh left. With "sales"
    // remembered, opening the list again costs no connection; after typing "sal" it is read anew.
    if (FRefreshed && FDatabase->currentText() == FDatabaseAtRefresh)
        return;
    RefreshDatabaseList();
    // Taken after the refresh, which may itself have changed the text.
    FDatabaseAtRefresh = FDatabase->currentText();
    FRefreshed = true;
}

bool TMsSqlLogonForm::ConnectForList() {
    if (!CheckInput())
        return false;
    SaveToOption(*DBLogonOption());
    ApplyOption();
    // Cleared after ApplyOption, so that reading the names does not depend on the database in the
    // box, which may be half typed. The logon option keeps the typed name.
    Connection()->Database.clear();
    try {
        Connect();
    } catch (const platform::EDatabaseError& e) {
        QMessageBox::critical(this, windowTitle(), e.Message());
        return false;
    }
    return true;
}

// Reads the current text first, because clear() empties the edit field as well, and selects it
// again afterwards. The match is exact, including case: with "sales" in the box and a list of
// "master" and "sales", index 1 is selected; "Sales" is not found and gives index 0.
void TMsSqlLogonForm::RefreshDatabaseList() {
    const QString current = FDatabase->currentText();
    if (!ConnectForList())
        return;
    auto dictionary = TDBObjectFactory::CreateDBDictionary(*Connection());
    const QStringList names = dynamic_cast<TMsSqlDBDictionary&>(*dictionary).GetDatabaseNames();
    // The names are already held in a list of their own, so the connection is dropped before the
    // box is filled.
    Connection()->Disconnect();
    FDatabase->clear();
    FDatabase->addItems(names);
    if (FDatabase->count() > 0) {
        const int at = FDatabase->findText(current);
        FDatabase->setCurrentIndex(at < 0 ? 0 : at);
    }
}

} // namespace quarvel
