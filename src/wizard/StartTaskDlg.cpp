/*
 * Shows a start window whose links close it and then trigger an action of the main form or open a
 * recent session. The constructor builds everything: one helper makes the click handlers, another
 * makes a session row with its menu of recent files. The actions are looked up by name on the
 * form, and the session openers come from TaskHooks(), both at the moment of the click. The check
 * box writes its setting through at once.
 */
#include "wizard/StartTaskDlg.h"

#include "app/Settings.h"
#include "mainwindow/MainForm.h"
#include "platform/RegistryStore.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quarvel {

TStartTaskDlg::TStartTaskDlg(TMainForm& form) : QDialog(&form), FForm(form) {
    setObjectName(QStringLiteral("TStartTaskDlg"));
    setWindowTitle(QStringLiteral("Start a task - Quarvel"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(HeadingLabel(QStringLiteral("Wizard Import"), this));
    // Makes a click handler for a named action. The name is captured by value because the handler
    // runs long after the constructor's strings are gone. If the form has no such action, the
    // dialog just closes.
    auto run = [this](const QString& action) {
        return [this, action] {
            // the dialog goes first: the wizard runs modally over the main window
            accept();
            if (QAction* a = FForm.Action(action))
                a->trigger();
        };
    };
    layout->addWidget(AddLink(QStringLiteral("lnkWizard1To1"),
                              QStringLiteral("Wizard - 1 File To 1 Table"),
                              run(QStringLiteral("act1To1"))));
    layout->addWidget(AddLink(QStringLiteral("lnkWizardNTo1"),
                              QStringLiteral("Wizard - N Files To 1 Table "),
                              run(QStringLiteral("actNTo1"))));
    layout->addSpacing(12);
    layout->addWidget(HeadingLabel(QStringLiteral("Open Saved Session"), this));
    // a link and a "..." button whose menu lists the recent sessions of that kind
    const auto sessionRow = [this, layout, &run](const QString& link, const QString& text,
                                                 const QString& button, const QString& action,
                                                 const QString& list, bool nTo1) {
        auto* row = new QHBoxLayout;
        row->addWidget(AddLink(link, text, run(action)));
        auto* recentButton = new QToolButton(this);
        recentButton->setObjectName(button);
        recentButton->setText(QStringLiteral("..."));
        // The button has two parts in this mode: a click on "..." runs the same action as the
        // link, and the arrow opens the menu.
        recentButton->setPopupMode(QToolButton::MenuButtonPopup);
        connect(recentButton, &QToolButton::clicked, this, run(action));
        // The button is the menu's parent because setMenu does not take ownership.
        auto* recent = new QMenu(recentButton);
        // The list is read once, while the dialog is built, so sessions added later appear only in
        // a new dialog.
        for (const QString& file : RecentSessions(list)) {
            // the whole file name, with no accelerator made of its "&"
            QAction* item =
                recent->addAction(QString(file).replace(QLatin1Char('&'), QStringLiteral("&&")));
            // The plain file name is kept here, since the item's text has its ampersands doubled.
            item->setData(file);
            connect(item, &QAction::triggered, this, [this, file, nTo1] {
                accept();
                // The hook is fetched on the click, so one installed after the dialog was built is
                // still found. If it is empty, the dialog closes and nothing opens.
                const auto& open = nTo1 ? TaskHooks().OpenNTo1Session : TaskHooks().Open1To1Session;
                if (open)
                    open(&FForm, file);
            });
        }
        recentButton->setMenu(recent);
        row->addWidget(recentButton);
        row->addStretch(1);
        layout->addLayout(row);
        return recentButton;
    };
    FRecent1To1 =
        sessionRow(QStringLiteral("lnkSession1To1"), QStringLiteral("Session - 1 File To 1 Table"),
                   QStringLiteral("btnRecent1To1"), QStringLiteral("actOpen1To1Session"),
                   QStringLiteral("SessionList"), false);
    FRecentNTo1 =
        sessionRow(QStringLiteral("lnkSessionNTo1"), QStringLiteral("Session - N Files To 1 Table"),
                   QStringLiteral("btnRecentNTo1"), QStringLiteral("actOpenNTo1Session"),
                   QStringLiteral("NTo1SessionList"), true);
    layout->addSpacing(12);
    auto* bottom = new QHBoxLayout;
    FNotShow = new QCheckBox(QStringLiteral("Do not show on start"), this);
    FNotShow->setObjectName(QStringLiteral("chkNotShow"));
    // The box is the inverse of the setting: checked means ShowLaunch is false.
    FNotShow->setChecked(!TSettings::ShowLaunch);
    // clicked comes from the user and not from setChecked, so setting the box in code saves
    // nothing.
    connect(FNotShow, &QCheckBox::clicked, this, [](bool checked) {
        TSettings::ShowLaunch = !checked;
        SaveAppSettings();
    });
    bottom->addWidget(FNotShow);
    bottom->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    bottom->addWidget(close);
    layout->addLayout(bottom);
    // This must follow the last row, because the hint counts only what the layout already holds.
    // The width is at least 420, and the height is the layout's own.
    setFixedSize(sizeHint().expandedTo(QSize(420, 0)));
}

QLabel* TStartTaskDlg::AddLink(const QString& name, const QString& text,
                               const std::function<void()>& run) {
    // The text goes into rich text, so it is escaped to keep characters such as "&" literal. The
    // "#" target is a dummy that makes the label a link and lets linkActivated fire.
    auto* label = new QLabel(
        QStringLiteral("<a href=\"#\">") + text.toHtmlEscaped() + QStringLiteral("</a>"), this);
    label->setObjectName(name);
    label->setTextFormat(Qt::RichText);
    label->setCursor(Qt::PointingHandCursor);
    // Calling an empty std::function would throw, so without a handler the link is left
    // unconnected. The handler is captured by copy because the parameter is only a reference.
    if (run)
        connect(label, &QLabel::linkActivated, this, [run] { run(); });
    return label;
}

// Gives null when no label has that name.
QLabel* TStartTaskDlg::Link(const QString& objectName) const {
    return findChild<QLabel*>(objectName);
}

// The list name is the last part of the registry key, so the two kinds of session keep separate
// histories. Each call makes a new list object.
QStringList TStartTaskDlg::RecentSessions(const QString& list) const {
    return platform::TMruList(QStringLiteral("Software\\Kestrune\\Quarvel\\") + list).Items();
}

} // namespace quarvel
