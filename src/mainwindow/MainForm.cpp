#include "mainwindow/MainForm.h"
#include "mainwindow/MsSqlLogonForm.h"

#include "app/App.h"
#include "app/Log.h"
#include "platform/Exception.h"

#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace quarvel {

TQuarvelApplication::TQuarvelApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TQuarvelApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const EAbort&) {
        return false; // silent by definition
    } catch (const std::exception& e) {
        if (TApp::HasInstance())
            TApp::GetInstance()->HandleException(e);
        else
            ShowExceptionDialog(QString::fromLocal8Bit(e.what()));
    }
    return false;
}

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Quarvel"));
    auto* label = new QLabel(tr("Quarvel imports XML documents into SQL Server tables."), this);
    label->setAlignment(Qt::AlignCenter);
    setCentralWidget(label);
    resize(900, 600);
}

void ShowExceptionDialog(const QString& message) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Quarvel"), message, QMessageBox::Ok);
    box.setDetailedText(TDebugHelper::GetLogText());
    QPushButton* copy = box.addButton(QObject::tr("Copy Details"), QMessageBox::ActionRole);
    box.exec();
    if (box.clickedButton() == copy)
        QApplication::clipboard()->setText(message + QStringLiteral("\n\n") +
                                           TDebugHelper::GetLogText());
}

std::optional<bool> AskOkCancelDialog(const QString& question) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return std::nullopt; // a run without a window: nobody to ask
    QString text = question;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), text,
                    QMessageBox::Ok | QMessageBox::Cancel, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("ConfirmBox"));
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

void RunMainWindow(TApp& app, const std::function<void(TMainForm&)>& afterShow) {
    std::unique_ptr<TQuarvelApplication> owned;
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "quarvel";
        static char* argv[] = {name, nullptr};
        owned = std::make_unique<TQuarvelApplication>(argc, argv);
    }
    QApplication::setApplicationName(QStringLiteral("Quarvel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quarvel"));
    TMainForm form;
    form.show();
    if (afterShow)
        afterShow(form);
    QApplication::exec();
    (void)app;
}

void InstallGuiHooks() {
    AppHooks().RunGUI = [](TApp& app) { RunMainWindow(app); };
    AppHooks().ShowStartupError = [](const QString& message) {
        // before the window run there may be no application object yet
        static int argc = 1;
        static char name[] = "quarvel";
        static char* argv[] = {name, nullptr};
        std::unique_ptr<QApplication> own;
        if (QApplication::instance() == nullptr) {
            if (qEnvironmentVariableIsEmpty("DISPLAY") &&
                qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
                qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                return; // nothing to show a box on: standard error has it
            own = std::make_unique<QApplication>(argc, argv);
        }
        QMessageBox::critical(nullptr, QStringLiteral("Quarvel"), message);
    };
    AppHooks().ShowExceptionReport = &ShowExceptionDialog;
    AppHooks().AskOkCancel = &AskOkCancelDialog;
    AppHooks().ProcessEvents = [] {
        // only a window run has events to handle
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
            QCoreApplication::processEvents();
    };
    TRttiUtil::RegisterClass<TMsSqlLogonForm>(QStringLiteral("TMsSqlLogonForm"));
}

} // namespace quarvel
