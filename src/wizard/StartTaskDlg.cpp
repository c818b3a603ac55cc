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

namespace {

QLabel* Heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    label->setFont(font);
    return label;
}

} // namespace

TStartTaskDlg::TStartTaskDlg(TMainForm& form) : QDialog(&form), FForm(form) {
    setObjectName(QStringLiteral("TStartTaskDlg"));
    setWindowTitle(QStringLiteral("Start a task - Quarvel"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Heading(QStringLiteral("Wizard Import"), this));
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
    QLabel* nTo1 = AddLink(QStringLiteral("lnkWizardNTo1"),
                           QStringLiteral("Wizard - N Files To 1 Table "), {});
    // the N To 1 tasks come with their wizard
    nTo1->setVisible(false);
    layout->addWidget(nTo1);
    layout->addSpacing(12);
    layout->addWidget(Heading(QStringLiteral("Open Saved Session"), this));
    auto* sessionRow = new QHBoxLayout;
    sessionRow->addWidget(AddLink(QStringLiteral("lnkSession1To1"),
                                  QStringLiteral("Session - 1 File To 1 Table"),
                                  run(QStringLiteral("actOpen1To1Session"))));
    FRecent1To1 = new QToolButton(this);
    FRecent1To1->setObjectName(QStringLiteral("btnRecent1To1"));
    FRecent1To1->setText(QStringLiteral("..."));
    FRecent1To1->setPopupMode(QToolButton::MenuButtonPopup);
    connect(FRecent1To1, &QToolButton::clicked, this, run(QStringLiteral("actOpen1To1Session")));
    auto* recent = new QMenu(FRecent1To1);
    for (const QString& file : RecentSessions()) {
        // the whole file name, with no accelerator made of its "&"
        QAction* item =
            recent->addAction(QString(file).replace(QLatin1Char('&'), QStringLiteral("&&")));
        item->setData(file);
        connect(item, &QAction::triggered, this, [this, file] {
            accept();
            if (TaskHooks().Open1To1Session)
                TaskHooks().Open1To1Session(&FForm, file);
        });
    }
    FRecent1To1->setMenu(recent);
    sessionRow->addWidget(FRecent1To1);
    sessionRow->addStretch(1);
    layout->addLayout(sessionRow);
    QLabel* sessionNTo1 = AddLink(QStringLiteral("lnkSessionNTo1"),
                                  QStringLiteral("Session - N Files To 1 Table"), {});
    sessionNTo1->setVisible(false);
    layout->addWidget(sessionNTo1);
    layout->addSpacing(12);
    auto* bottom = new QHBoxLayout;
    FNotShow = new QCheckBox(QStringLiteral("Do not show on start"), this);
    FNotShow->setObjectName(QStringLiteral("chkNotShow"));
    FNotShow->setChecked(!TSettings::ShowLaunch);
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
    setFixedSize(sizeHint().expandedTo(QSize(420, 0)));
}

QLabel* TStartTaskDlg::AddLink(const QString& name, const QString& text,
                               const std::function<void()>& run) {
    auto* label = new QLabel(
        QStringLiteral("<a href=\"#\">") + text.toHtmlEscaped() + QStringLiteral("</a>"), this);
    label->setObjectName(name);
    label->setTextFormat(Qt::RichText);
    label->setCursor(Qt::PointingHandCursor);
    if (run)
        connect(label, &QLabel::linkActivated, this, [run] { run(); });
    return label;
}

QLabel* TStartTaskDlg::Link(const QString& objectName) const {
    return findChild<QLabel*>(objectName);
}

QStringList TStartTaskDlg::RecentSessions() const {
    return platform::TMruList(QStringLiteral("Software\\Kestrune\\Quarvel\\SessionList")).Items();
}

} // namespace quarvel
