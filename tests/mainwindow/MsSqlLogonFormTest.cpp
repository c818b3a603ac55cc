/*
 * Drives the SQL Server logon dialog offscreen against the test double's server, checking status
 * texts, the connection state and what the recent-logon store keeps. Some tests call DoConnect on
 * a form they build; others go through ShowLogon, which creates the dialog itself, so timers
 * queued beforehand find the window and press its button. A TDBLogon holds the option set and the
 * connection that the form works on through pointers. Logons stored by one step are read back by
 * later ones, so the order of steps within a test matters.
 */
#include "mainwindow/MsSqlLogonForm.h"
#include "DoubleConnection.h"
#include "DoubleLogon.h"
#include "GuiTest.h"
#include "app/App.h"
#include "app/Settings.h"
#include "app/Units.h"
#include "db/DBObjectFactory.h"
#include "mainwindow/MainForm.h"
#include "support/SshServer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

using namespace quarvel;

namespace {

class MsSqlLogonFormTest : public test::TGuiTest {
protected:
    // Reaches a widget by object name. findChild gives null unless both name and type match, and
    // callers dereference the result at once, so renaming a widget in the dialog means changing
    // the string here too.
    template <class T> static T* Child(QWidget& form, const char* name) {
        return form.findChild<T*>(QString::fromLatin1(name));
    }
    // Enters a complete logon to the double without connecting. It ticks chkSavePassword on each
    // call, so a test that wants an unsaved password has to clear the box afterwards.
    static void Fill(TMsSqlLogonForm& form, const QString& password, const QString& database) {
        Child<QLineEdit>(form, "edServer")->setText(QStringLiteral("127.0.0.1"));
        Child<QSpinBox>(form, "edtPort")->setValue(test::TMssqlServer::Instance().Port());
        // Index 1 has to be a mode that takes a user name and password: edUsername is expected to
        // stay enabled after this.
        Child<QComboBox>(form, "cbbAuthentication")->setCurrentIndex(1);
        Child<QLineEdit>(form, "edUsername")->setText(QStringLiteral("quarvel"));
        Child<QLineEdit>(form, "edPassword")->setText(password);
        Child<QCheckBox>(form, "chkSavePassword")->setChecked(true);
        Child<QComboBox>(form, "cbbDatabase")->setEditText(database);
    }
};

// The Help button's page is shipped beside the program.
TEST_F(MsSqlLogonFormTest, HelpPageIsShipped) {
    const QString page = GetHelpFilePath(QStringLiteral("logon/mssql_logon.html"));
    // An empty path means the page was not found, so the test stops before trying to open it.
    ASSERT_FALSE(page.isEmpty());
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    for (const char* topic : {"Server", "Port", "SSH tunnel", "registry.json", "config.ini"})
        EXPECT_TRUE(text.contains(QString::fromLatin1(topic))) << topic;
    // Help > Content: the contents page links to it
    QFile contents(GetHelpFilePath(QStringLiteral("index.html")));
    ASSERT_TRUE(contents.open(QIODevice::ReadOnly));
    // The link is the same relative path that was looked up above; moving the page changes both.
    EXPECT_TRUE(contents.readAll().contains("logon/mssql_logon.html"));
}

// Through the dialog: a failed connect keeps the dialog's data and says why; a good one is
// remembered as a recent logon, which the next dialog opens with.
TEST_F(MsSqlLogonFormTest, ConnectRememberAndReopen) {
    const int port = test::TMssqlServer::Instance().Port();
    // Declared outside the block because the form holds addresses inside it, and because its store
    // and connection are used again after the form is gone.
    TDBLogon logon(QStringLiteral("MsSql"));
    {
        TMsSqlLogonForm form;
        form.SetDBLogonOption(&logon.GetLogonOption());
        form.SetConnection(&logon.Connection());
        form.SetFormUseMode(TFormUseMode::fumSingleLogon);
        EXPECT_EQ(Child<QLineEdit>(form, "edServer")->text(), QStringLiteral("localhost"));
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Logon - Quarvel"));
        EXPECT_EQ(form.StatusText(), QStringLiteral("Not Connected."));
        // away from Windows a new logon starts with SQL Server authentication
        EXPECT_EQ(Child<QComboBox>(form, "cbbAuthentication")->currentText(),
                  QStringLiteral("SQL Server Authentication"));
        EXPECT_TRUE(Child<QLineEdit>(form, "edUsername")->isEnabled());
        Fill(form, QStringLiteral("wrong"), QStringLiteral("quarvel"));
        EXPECT_TRUE(Child<QLineEdit>(form, "edUsername")->isEnabled());
        // The error reaches the caller as an exception, yet the status text is updated and the
        // typed password stays for correction.
        EXPECT_THROW(form.DoConnect(), Exception);
        EXPECT_EQ(form.StatusText(), QStringLiteral("Cannot Connect."));
        EXPECT_EQ(Child<QLineEdit>(form, "edPassword")->text(), QStringLiteral("wrong"));

        // the database list comes from the server
        Child<QLineEdit>(form, "edPassword")->setText(QStringLiteral("Quarvel-Test-1"));
        form.RefreshDatabaseList();
        auto* databases = Child<QComboBox>(form, "cbbDatabase");
        // findText returns -1 for a missing item, so 0 or more means the list holds it.
        EXPECT_GE(databases->findText(QStringLiteral("master")), 0);
        // Listing the databases leaves the logon's own connection closed.
        EXPECT_FALSE(logon.Connection().Connected());

        Fill(form, QStringLiteral("Quarvel-Test-1"), QStringLiteral("quarvel"));
        form.DoConnect();
        EXPECT_EQ(form.StatusText(), QStringLiteral("Connected."));
        EXPECT_TRUE(logon.Connection().Connected());
        form.grab().save(Path(QStringLiteral("logon.png")));
    }
    // Logging off first means the ShowLogon below has to make a new connection.
    logon.Logoff();
    const QString entry = QStringLiteral("quarvel@127.0.0.1:%1:quarvel").arg(port);
    EXPECT_EQ(logon.GetLogonOption().LoadRecentNames(), QStringList{entry});
    EXPECT_EQ(logon.GetLogonOption().GetLastServer(QString()), entry);

    // ShowLogon opens the dialog with the remembered logon; its connect button logs on and closes
    // it
    QTimer::singleShot(0, [] {
        // Runs inside ShowLogon's event loop. The dialog is searched for among the top-level
        // windows, as ShowLogon hands out no pointer to it.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = dynamic_cast<TMsSqlLogonForm*>(w); form && form->isVisible()) {
                EXPECT_EQ(Child<QLineEdit>(*form, "edPassword")->text(),
                          QStringLiteral("Quarvel-Test-1"));
                EXPECT_EQ(Child<QComboBox>(*form, "cbbRecentDatabases")->count(), 1);
                Child<QPushButton>(*form, "btnConnect")->click();
            }
    });
    EXPECT_TRUE(logon.ShowLogon());
    EXPECT_EQ(logon.GetConnectionName(), entry);
}

// A password the recent-logon store can not keep is refused before connecting, not after.
TEST_F(MsSqlLogonFormTest, UnstorablePasswordRefusedWhenItWouldBeSaved) {
    TDBLogon logon(QStringLiteral("MsSql"));
    TMsSqlLogonForm form;
    form.SetDBLogonOption(&logon.GetLogonOption());
    form.SetConnection(&logon.Connection());
    form.SetFormUseMode(TFormUseMode::fumSingleLogon);
    Fill(form, QStringLiteral("密码"), QStringLiteral("quarvel"));
    QString shown;
    // DoConnect does not return while the message box is open, so a repeating timer reads the
    // box's text and closes it from within.
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                shown = box->text();
                box->accept();
            }
    });
    closer.start();
    // The refusal is shown in a box and is not thrown; the status staying at "Not Connected."
    // instead of "Cannot Connect." shows that no attempt was made.
    form.DoConnect();
    EXPECT_TRUE(shown.contains(QStringLiteral("can not be saved"))) << shown.toStdString();
    EXPECT_EQ(form.StatusText(), QStringLiteral("Not Connected."));
    EXPECT_FALSE(logon.Connection().Connected());
    // without saving it the logon is tried (and the double refuses this password)
    shown.clear();
    // The closer timer is still running, so a box appearing now would fill shown again; it staying
    // empty ties the refusal to the ticked check box.
    Child<QCheckBox>(form, "chkSavePassword")->setChecked(false);
    EXPECT_THROW(form.DoConnect(), Exception);
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_EQ(form.StatusText(), QStringLiteral("Cannot Connect."));
}

// A recent logon through an SSH tunnel: the dialog's connect opens the tunnel, and the server key
// seen for the first time is confirmed in a box.
TEST_F(MsSqlLogonFormTest, RecentLogonThroughTheTunnelAsksAboutTheServerKey) {
    const int port = test::TMssqlServer::Instance().Port();
    // The SSH server is requested for the double's port, the far end of the tunnel.
    const test::TSshServer& sshd = test::TSshServer::Instance(port);
    if (!sshd.SkipReason().isEmpty())
        GTEST_SKIP() << sshd.SkipReason().toStdString();
    TDBLogon logon(QStringLiteral("MsSql"));
    {
        TMsSqlDBLogonOption entry;
        test::FillDoubleLogon(entry);
        entry.SavePassword = true;
        entry.UseSSH = true;
        entry.SSHOption.Host = QStringLiteral("127.0.0.1");
        entry.SSHOption.Port = sshd.Port();
        entry.SSHOption.UserName = sshd.UserName();
        entry.SSHOption.Password = sshd.Password();
        entry.SSHOption.SavePassword = true;
        // Stored under a free-form name, unlike the name the logon gets once connected.
        entry.SaveToRegistry(QStringLiteral("through the bastion"));
    }

    QString question;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            // Only the box named ConfirmBox is answered; other message boxes are left alone.
            if (box == nullptr || !box->isVisible() || box->objectName() != "ConfirmBox")
                continue;
            question = box->text();
            box->grab().save(Path(QStringLiteral("confirm.png")));
            box->button(QMessageBox::Ok)->click();
        }
    });
    // Both timers are set before ShowLogon, which blocks: one presses Connect, the other keeps
    // polling for the question that follows.
    answer.start();
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = dynamic_cast<TMsSqlLogonForm*>(w); form && form->isVisible())
                Child<QPushButton>(*form, "btnConnect")->click();
    });
    EXPECT_TRUE(logon.ShowLogon());
    answer.stop();
    EXPECT_TRUE(question.startsWith(
        QStringLiteral("The authenticity of server can not be verified.\nFingerprint for the key "
                       "received from server: ") +
        sshd.Md5Fingerprint()))
        << question.toStdString();
    EXPECT_TRUE(logon.SSHConnection().IsConnected());
    const QString name =
        QStringLiteral("quarvel@127.0.0.1:%1:quarvel").arg(logon.SSHConnection().LocalPort);
    EXPECT_EQ(logon.GetConnectionName(), name);
    // remembered under the tunnel's name, with its SSH settings
    TMsSqlDBLogonOption back;
    // A fresh option object, so the values checked come from the store and not from the live
    // logon.
    back.LoadFromRegistry(name);
    EXPECT_TRUE(back.UseSSH);
    EXPECT_EQ(back.SSHOption.UserName, sshd.UserName());
    EXPECT_EQ(back.SSHOption.Password, sshd.Password());
    logon.Logoff();
    EXPECT_FALSE(logon.SSHConnection().IsConnected());
}

} // namespace
