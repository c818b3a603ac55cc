/*
 * Runs the program's start-up steps in stage order and undoes them in reverse. Steps wait in one
 * list until InitializeUnits merges them with the built-in ones, sorts them by stage and calls
 * them; each completed step moves to a second list, which FinalizeUnits empties from its end. Both
 * lists live for the whole process and have no lock.
 */
#include "app/Units.h"

#include "app/Log.h"
#include "app/Settings.h"
#include "app/TextEncoding.h"

#include <QStringList>
#include <algorithm>
#include <vector>

namespace quarvel {

namespace {
struct TUnit {
    TUnitStage Stage;
    QString Name;
    std::function<void()> Initialize;
    std::function<void()> Finalize;
};

// Built on the first call, so AddUnit also works from static initialisers in other source files.
std::vector<TUnit>& AddedUnits() {
    static std::vector<TUnit> units;
    return units;
}

std::vector<TUnit>& RunUnits() {
    static std::vector<TUnit> units;
    return units;
}

// An empty function marks a step with nothing to undo; both callers test for it, because calling
// an empty std::function throws.
std::vector<TUnit> BuiltInUnits() {
    return {
        {TUnitStage::LoggerRegistry, QStringLiteral("Log"), &TLog::Initialize, &TLog::Finalize},
        {TUnitStage::DebugLog, QStringLiteral("DebugHelper"), &TDebugHelper::Initialize,
         &TDebugHelper::Finalize},
        {TUnitStage::ImportSettings, QStringLiteral("DBImportSettings"), &LoadDBImportSettings, {}},
        {TUnitStage::LineCountCache, QStringLiteral("FileLineCountCache"),
         &TFileLineCountCache::Initialize, &TFileLineCountCache::Finalize},
        {TUnitStage::ExportSettings, QStringLiteral("DBExportSettings"), &LoadDBExportSettings, {}},
        {TUnitStage::AppSettings, QStringLiteral("AppSettings"), &LoadAppSettings, {}},
    };
}
} // namespace

void AddUnit(TUnitStage stage, const QString& name, std::function<void()> initialize,
             std::function<void()> finalize) {
    auto& units = AddedUnits();
    // The first step added under a name wins. Only added steps are compared, not the built-in
    // ones.
    const bool known =
        std::any_of(units.begin(), units.end(), [&](const TUnit& u) { return u.Name == name; });
    if (!known)
        units.push_back({stage, name, std::move(initialize), std::move(finalize)});
}

void RemoveUnit(const QString& name) {
    auto& units = AddedUnits();
    units.erase(
        std::remove_if(units.begin(), units.end(), [&](const TUnit& u) { return u.Name == name; }),
        units.end());
}

void InitializeUnits() {
    std::vector<TUnit> all = BuiltInUnits();
    for (const TUnit& unit : AddedUnits())
        all.push_back(unit);
    // The sort is stable, so within one stage built-in steps run before added ones, and added ones
    // in the order of their AddUnit calls.
    std::stable_sort(all.begin(), all.end(), [](const TUnit& a, const TUnit& b) {
        return static_cast<int>(a.Stage) < static_cast<int>(b.Stage);
    });
    auto& run = RunUnits();
    for (TUnit& unit : all) {
        if (unit.Initialize)
            unit.Initialize();
        // Recorded only after Initialize returns, so a step that throws is never finalised, while
        // the earlier ones still can be.
        run.push_back(std::move(unit));
    }
}

void FinalizeUnits() {
    auto& run = RunUnits();
    while (!run.empty()) {
        // Taken off the list before its Finalize runs, so a step that throws there is not
        // finalised twice.
        TUnit unit = std::move(run.back());
        run.pop_back();
        if (unit.Finalize)
            unit.Finalize();
    }
}

QStringList InitializedUnits() {
    QStringList names;
    for (const TUnit& unit : RunUnits())
        names.append(unit.Name);
    return names;
}

} // namespace quarvel
