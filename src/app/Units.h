#pragma once

#include <QString>
#include <functional>

namespace quarvel {

// Unit initialisation runs before the application object exists, stage by stage in this order;
// finalisation undoes every step in reverse order after the application object is freed.
// The stages of the application frame are built in; the layers above add their steps (the XML
// document cache, the logon dialog class, the classes created by name) with AddUnit before
// InitializeUnits runs.
enum class TUnitStage {
    LoggerRegistry,
    DebugLog,
    ImportSettings,
    LineCountCache,
    ExportSettings,
    XmlDocCache,
    AppSettings,
    LogonFormClass,
    ClassRegistrations,
};

void AddUnit(TUnitStage stage, const QString& name, std::function<void()> initialize,
             std::function<void()> finalize);
// Removes a step added with AddUnit (it must not be initialised at the time).
void RemoveUnit(const QString& name);
void InitializeUnits();
void FinalizeUnits();
// The names of the initialised steps in the order they ran (for diagnostics and tests).
QStringList InitializedUnits();

} // namespace quarvel
