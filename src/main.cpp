/*
 * Registers the import layers, installs the window and wizard hooks, then runs the program.
 */
#include "app/App.h"
#include "engine/SessionExecutor.h"
#include "mainwindow/MainForm.h"
#include "wizard/ConvertWizard.h"

int main(int argc, char** argv) {
    quarvel::RegisterImportLayers();
    quarvel::InstallGuiHooks();
    quarvel::InstallWizardHooks();
    return quarvel::ProgramMain(argc, argv);
}
