#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QTabBar;
class QWidget;

namespace quarvel {

// The row of tabs over the child windows of the main window ("pgcChild"): one tab per child,
// with a close button, hidden while there is none. The tab and the active child are one state:
// whatever activates a child (a tab, Ctrl+Tab, the Window menu) marks its tab. Closing a child
// removes its tab and activates the tab before it (the new last tab when the first was closed);
// a right click offers "Close" and "Rename".
class TMDIPager : public QObject {
public:
    TMDIPager(QMdiArea& area, QTabBar& tabs, QWidget* owner);

    // Shows child maximised in a sub-window with a tab of that caption; the area owns it.
    QMdiSubWindow* Open(QWidget* child, const QString& caption);
    void SetActiveTab(int index);
    int TabCount() const;
    QString TabText(int index) const;
    int ActiveTab() const;
    // Asks every child whether it may close (AskChild), and closes them all only when none
    // refused; false, with every child still open, otherwise.
    bool CloseAll();
    // Whether a child may close (it may ask the user); its answer holds for the close that
    // follows. ForgetChild takes an answer back when another child refused.
    std::function<bool(QWidget*)> AskChild;
    std::function<void(QWidget*)> ForgetChild;
    // The child of a tab caption, or null.
    QWidget* ChildOf(const QString& caption) const;
    // Closes the child of a tab (it may refuse).
    void CloseTab(int index);
    // A new caption for a tab and its child; blanks only leave it unchanged.
    void RenameTab(int index, const QString& name);
    // The tab menu of the last right click.
    QMenu* TabMenu() const { return FMenu; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int IndexOf(QMdiSubWindow* window) const;
    void Closed(QMdiSubWindow* window);

    QMdiArea& FArea;
    QTabBar& FTabs;
    QWidget* FOwner;
    QMenu* FMenu;
    int FMenuTab = -1;
};

} // namespace quarvel
