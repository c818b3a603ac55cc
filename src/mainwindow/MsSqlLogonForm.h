#pragma once

#include "db/DBLogon.h"
#include "mainwindow/MainForm.h"

#include <QComboBox>
#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace quarvel {

// An editable combo box that tells before it opens its list.
class TDropDownComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    std::function<void()> OnDropDown;
    void showPopup() override;
};

// The SQL Server logon dialog: recent logons, server, port, authentication, user, password,
// database (the list filled from the server on demand) and the connection state.
class TMsSqlLogonForm : public QDialog, public TDBLogonForm {
public:
    QUARVEL_CLASS(TMsSqlLogonForm)
    TMsSqlLogonForm();

    void SetFormUseMode(TFormUseMode mode) override;
    void ShowModal() override { ExecDialog(*this); }

    // The connect button: connects and remembers; a failure shows "Cannot Connect." and is
    // raised again with the server's words.
    void DoConnect();
    void RefreshDatabaseList();
    QString StatusText() const;

protected:
    void InitForm() override;
    bool CheckInput() override;
    void LoadFromOption(TDBLogonOption& option) override;
    void SaveToOption(TDBLogonOption& option) override;

private:
    void LoadRecentDatabases();
    void AuthenticationChanged();
    void DatabaseDropDown();
    bool ConnectForList();
    void SetStatus(const QString& text, const QColor& color);
    TMsSqlDBLogonOption& Option() const;

    QComboBox* FRecent;
    QLineEdit* FServer;
    QSpinBox* FPort;
    QComboBox* FAuthentication;
    QLineEdit* FUsername;
    QLineEdit* FPassword;
    QCheckBox* FSavePassword;
    TDropDownComboBox* FDatabase;
    QPushButton* FConnect;
    QPushButton* FHelp;
    QLabel* FStatus;
    QString FDatabaseAtRefresh;
    bool FRefreshed = false;
};

} // namespace quarvel
