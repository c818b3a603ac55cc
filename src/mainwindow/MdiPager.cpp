/*
 * Keeps a tab bar and an MDI area in step: a tab carries its sub-window as tab data, and that
 * pointer is the link between the two sides. Tab signals lead to SetActiveTab, which shows the
 * child, while the area's activation signal just moves the mark; the tab bar's signals are blocked
 * in both places so that one does not set off the other. A close passes through eventFilter, which
 * asks the child and then lets Closed drop the tab. CloseAll asks the children first and closes
 * them afterwards.
 */
#include "mainwindow/MdiPager.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QInputDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTabBar>

namespace quarvel {

TMDIPager::TMDIPager(QMdiArea& area, QTabBar& tabs, QWidget* owner)
    : QObject(owner), FArea(area), FTabs(tabs), FOwner(owner), FMenu(new QMenu(owner)) {
    FTabs.setObjectName(QStringLiteral("pgcChild"));
    FTabs.hide();
    FTabs.setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu is opened with popup, which returns at once, so its actions find their tab through
    // FMenuTab. That is -1 until a right click sets it, and both actions do nothing for an index
    // out of range.
    FMenu->addAction(QStringLiteral("Close"), this, [this] { CloseTab(FMenuTab); });
    FMenu->addAction(QStringLiteral("Rename"), this, [this] {
        if (FMenuTab < 0 || FMenuTab >= TabCount())
            return;
        bool ok = false;
        const QString name = QInputDialog::getText(
            FOwner, QStringLiteral("Rename Tab Name"),
            QStringLiteral("Current Tab name: %1\nNew Tab name: ").arg(TabText(FMenuTab)),
            QLineEdit::Normal, TabText(FMenuTab), &ok);
        // ok tells Cancel from an empty entry; an empty entry goes on to RenameTab, which ignores
        // it.
        if (ok)
            RenameTab(FMenuTab, name);
    });
    FTabs.setTabsClosable(true);
    connect(&FTabs, &QTabBar::tabCloseRequested, this, [this](int index) { CloseTab(index); });
    connect(&FTabs, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0)
            SetActiveTab(index);
    });
    // a click on the marked tab brings back its child, minimised or not
    connect(&FTabs, &QTabBar::tabBarClicked, this, [this](int index) {
        if (index >= 0)
            SetActiveTab(index);
    });
    // a child activated another way (Ctrl+Tab, the Window menu) marks its tab
    connect(&FArea, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* window) {
        const int index = IndexOf(window);
        // Qt passes null when the area has no active child left; no stored window matches it, and
        // the mark stays where it was.
        if (index < 0 || index == FTabs.currentIndex())
            return;
        // Unblocked, currentChanged would call SetActiveTab and maximise and activate a child that
        // is already active.
        const QSignalBlocker block(&FTabs);
        FTabs.setCurrentIndex(index);
    });
    connect(&FTabs, &QTabBar::customContextMenuRequested, this, [this](const QPoint& at) {
        FMenuTab = FTabs.tabAt(at);
        if (FMenuTab < 0)
            return;
        SetActiveTab(FMenuTab);
        FMenu->popup(FTabs.mapToGlobal(at));
    });
}

QMdiSubWindow* TMDIPager::Open(QWidget* child, const QString& caption) {
    child->setWindowTitle(caption);
    // no frame: the tab is its title, and a maximised child puts no buttons in the menu bar
    QMdiSubWindow* window = FArea.addSubWindow(child, Qt::FramelessWindowHint);
    // An accepted close deletes the sub-window together with its child, so a pointer got from Open
    // or ChildOf must not be used after that.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->installEventFilter(this);
    const int index = FTabs.addTab(caption);
    // On an empty bar addTab already emits currentChanged, and SetActiveTab then finds no window
    // and leaves the area alone. The data has to be in place before showMaximized, since the
    // activation that follows looks the tab up by its window.
    FTabs.setTabData(index, QVariant::fromValue(window));
    window->showMaximized();
    FTabs.setCurrentIndex(index);
    FTabs.show();
    return window;
}

int TMDIPager::IndexOf(QMdiSubWindow* window) const {
    for (int i = 0; i < FTabs.count(); ++i)
        if (FTabs.tabData(i).value<QMdiSubWindow*>() == window)
            return i;
    return -1;
}

bool TMDIPager::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close) {
        auto* window = qobject_cast<QMdiSubWindow*>(watched);
        // the child decides first: a busy query window refuses
        if (window != nullptr && window->widget() != nullptr) {
            QCloseEvent childClose;
            QCoreApplication::sendEvent(window->widget(), &childClose);
            if (!childClose.isAccepted()) {
                // Returning true keeps the refused close from reaching the sub-window, so window
                // and tab both stay. Otherwise the base filter returns false and the sub-window
                // goes on to handle the close itself.
                event->ignore();
                return true;
            }
        }
        if (window != nullptr)
            Closed(window);
    }
    return QObject::eventFilter(watched, event);
}

void TMDIPager::Closed(QMdiSubWindow* window) {
    const int index = IndexOf(window);
    if (index < 0)
        return;
    // removeTab would pick a current tab of its own and signal it; blocked, the choice is left to
    // the lines below. Closing tab 2 of 0..3 activates tab 1; closing tab 0 of three leaves two
    // and activates index 1.
    const QSignalBlocker block(&FTabs);
    FTabs.removeTab(index);
    if (FTabs.count() == 0) {
        FTabs.hide();
        return;
    }
    // the tab before it, or the last tab when the first was closed
    SetActiveTab(index == 0 ? FTabs.count() - 1 : index - 1);
}

void TMDIPager::SetActiveTab(int index) {
    if (index < 0 || index >= FTabs.count())
        return;
    {
        const QSignalBlocker block(&FTabs);
        FTabs.setCurrentIndex(index);
    }
    // The window is shown even when its tab was current already, which is how a click on the
    // marked tab restores a minimised child.
    if (auto* window = FTabs.tabData(index).value<QMdiSubWindow*>()) {
        window->showMaximized();
        FArea.setActiveSubWindow(window);
    }
}

// Captions need not be unique: the first tab with an exactly equal caption and a window wins.
QWidget* TMDIPager::ChildOf(const QString& caption) const {
    for (int i = 0; i < FTabs.count(); ++i)
        if (FTabs.tabText(i) == caption)
            if (auto* window = FTabs.tabData(i).value<QMdiSubWindow*>())
                return window->widget();
    return nullptr;
}

int TMDIPager::TabCount() const {
    return FTabs.count();
}

QString TMDIPager::TabText(int index) const {
    return FTabs.tabText(index);
}

int TMDIPager::ActiveTab() const {
    return FTabs.currentIndex();
}

void TMDIPager::CloseTab(int index) {
    if (index < 0 || index >= FTabs.count())
        return;
    if (auto* window = FTabs.tabData(index).value<QMdiSubWindow*>())
        window->close();
}

bool TMDIPager::CloseAll() {
    // The windows are collected up front because tab indexes shift as tabs are removed.
    QList<QMdiSubWindow*> windows;
    for (int i = 0; i < FTabs.count(); ++i)
        if (auto* window = FTabs.tabData(i).value<QMdiSubWindow*>())
            windows.append(window);
    // every child is asked before any closes
    QList<QWidget*> agreed;
    for (QMdiSubWindow* window : windows) {
        QWidget* child = window->widget();
        if (child == nullptr || !AskChild)
            continue;
        // The child in question is brought to the front, so that a question to the user appears
        // over the window it is about.
        SetActiveTab(IndexOf(window));
        if (!AskChild(child)) {
            if (ForgetChild)
                for (QWidget* other : agreed)
                    ForgetChild(other);
            return false;
        }
        agreed.append(child);
    }
    // Going backwards, Closed activates the tab before the closed one, which is the next to go;
    // forwards, it would jump to the last tab each time.
    for (int i = static_cast<int>(windows.size()) - 1; i >= 0; --i)
        if (!windows.at(i)->close())
            return false;
    return true;
}

// Blanks are trimmed for the test but not from the stored name, so " a " keeps its blanks. ChildOf
// finds the child by the new caption from here on.
void TMDIPager::RenameTab(int index, const QString& name) {
    if (index < 0 || index >= FTabs.count() || name.trimmed().isEmpty())
        return;
    FTabs.setTabText(index, name);
    if (auto* window = FTabs.tabData(index).value<QMdiSubWindow*>()) {
        window->setWindowTitle(name);
        if (window->widget() != nullptr)
            window->widget()->setWindowTitle(name);
    }
}

} // namespace quarvel
