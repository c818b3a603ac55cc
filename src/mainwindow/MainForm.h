#pragma once

#include <QApplication>
#include <QMainWindow>
#include <functional>
#include <optional>

namespace quarvel {

class TApp;

// The window framework's application object: an exception that escapes an event handler is
// routed to the application's HandleException, and the message loop goes on.
class TQuarvelApplication : public QApplication {
public:
    TQuarvelApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The main window of the window run.
class TMainForm : public QMainWindow {
public:
    explicit TMainForm(QWidget* parent = nullptr);
};

// Shows an error with its message; the details hold the debug log, with a button that copies
// message and log to the clipboard.
void ShowExceptionDialog(const QString& message);
// An OK/Cancel confirmation box; nothing when there is no window framework to show it in.
std::optional<bool> AskOkCancelDialog(const QString& question);

// Runs the window mode of app: creates the application object of the window framework (unless
// one exists), titles it "Quarvel", shows TMainForm and runs the message loop until it closes.
// afterShow, when given, is called with the main window once it is shown (tests use it).
void RunMainWindow(TApp& app, const std::function<void(TMainForm&)>& afterShow = {});

// Installs the window hooks of the application object (RunGUI, ShowExceptionReport).
void InstallGuiHooks();

} // namespace quarvel
