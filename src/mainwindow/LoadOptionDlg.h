#pragma once

#include <QDialog>

class QComboBox;

namespace quarvel {

// "Options": the column type new tables get for text columns (config.ini [DBImport]
// DefaultFieldType). The choices are the table creator's; a typed text is taken only when it
// is a type text (a name with (n), (n, m) or (MAX)).
class TLoadOptionDlg : public QDialog {
public:
    // choices and current: the destination table creator's DefaultTypeChoices and DefaultType.
    TLoadOptionDlg(const QStringList& choices, const QString& current, QWidget* parent = nullptr);
    QComboBox* TypeBox() const { return FType; }
    // Checks and saves; false (with a message) when the text is no type.
    bool Save();

private:
    QComboBox* FType;
};

// "Log": the debug log of the process.
class TLogForm : public QDialog {
public:
    explicit TLogForm(QWidget* parent = nullptr);
    QString Text() const;
};

} // namespace quarvel
