#include "app/App.h"
#include "mainwindow/MainForm.h"
#include "session/SessionObjectFactory.h"
#include "source/XmlDocument.h"

int main(int argc, char** argv) {
    quarvel::RegisterSessionLayer();
    quarvel::RegisterSourceLayer();
    quarvel::InstallGuiHooks();
    return quarvel::ProgramMain(argc, argv);
}
