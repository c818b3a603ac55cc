#pragma once

#include <QDialog>
#include <functional>

class QCheckBox;
class QLabel;
class QToolButton;

namespace quarvel {

class TMainForm;

// "Start a task - Quarvel": links that start a wizard or open a saved session, with the recent
// sessions, and "Do not show on start".
class TStartTaskDlg : public QDialog {
public:
    explicit TStartTaskDlg(TMainForm& form);
    // The recent sessions of a list ("SessionList" for 1 To 1, "NTo1SessionList"), newest first.
    QStringList RecentSessions(const QString& list = QStringLiteral("SessionList")) const;
    QLabel* Link(const QString& objectName) const;
    QToolButton* RecentButton() const { return FRecent1To1; }
    QToolButton* RecentNTo1Button() const { return FRecentNTo1; }
    QCheckBox* NotShowBox() const { return FNotShow; }

private:
    QLabel* AddLink(const QString& name, const QString& text, const std::function<void()>& run);
    TMainForm& FForm;
    QToolButton* FRecent1To1 = nullptr;
    QToolButton* FRecentNTo1 = nullptr;
    QCheckBox* FNotShow = nullptr;
};

} // namespace quarvel
