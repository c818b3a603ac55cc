#include "app/App.h"
#include "db/DBObjectFactory.h"
#include "engine/SessionExecutor.h"
#include "mainwindow/MainForm.h"
#include "session/SessionObjectFactory.h"
#include "source/XmlSourceOptions.h"
#include "table/TableCreator.h"
#include "wizard/ConvertWizard.h"
#include "writers/DataWriter.h"

int main(int argc, char** argv) {
    quarvel::RegisterSessionLayer();
    quarvel::RegisterSourceClasses();
    quarvel::RegisterDBClasses();
    quarvel::RegisterTableClasses();
    quarvel::RegisterWriterClasses();
    quarvel::RegisterEngineClasses();
    quarvel::InstallGuiHooks();
    quarvel::InstallWizardHooks();
    return quarvel::ProgramMain(argc, argv);
}
