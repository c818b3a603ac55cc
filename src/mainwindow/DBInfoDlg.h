#pragma once

#include <QDialog>

class QPlainTextEdit;

namespace quarvel {

// "Database Information": the description of the source and target connections that exist,
// with Copy and Close.
class TDBInfoDlg : public QDialog {
public:
    explicit TDBInfoDlg(QWidget* parent = nullptr);
    // Fills the text from the connections the application holds.
    void Fill(const QString& source, const QString& target);
    QString Text() const;
    void Copy();

private:
    QPlainTextEdit* FMemo;
};

} // namespace quarvel
