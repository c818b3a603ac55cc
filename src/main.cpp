#include "app/App.h"
#include "mainwindow/MainForm.h"
#include "session/SessionObjectFactory.h"

int main(int argc, char** argv) {
    quarvel::RegisterSessionLayer();
    quarvel::InstallGuiHooks();
    return quarvel::ProgramMain(argc, argv);
}
