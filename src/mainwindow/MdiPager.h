#pragma once

#include <QObject>
#include <QString>

class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QTabBar;
class QWidget;

namespace quarvel {

// The row of tabs over the child windows of the main window ("pgcChild"): one tab per child,
// hidden while there is none. Closing a child removes its tab and activates the tab before it
// (the new last tab when the first was closed); a right click offers "Close" and "Rename".
class TMDIPager : public QObject {
public:
    TMDIPager(QMdiArea& area, QTabBar& tabs, QWidget* owner);

    // Shows child maximised in a sub-window with a tab of that caption; the area owns it.
    QMdiSubWindow* Open(QWidget* child, const QString& caption);
    void SetActiveTab(int index);
    int TabCount() const;
    QString TabText(int index) const;
    int ActiveTab() const;
    // Closes every child, the last one first; false when one refused to close (a busy window).
    bool CloseAll();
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
