#include "app/App.h"
#include "mainwindow/MainForm.h"

int main(int argc, char** argv) {
    quarvel::InstallGuiHooks();
    return quarvel::ProgramMain(argc, argv);
}
