/*
 * Finds page controls by name and carries options and changes between a page's view and its model.
 * InitUI has to run before a view can report anything, since it hooks the view's change to
 * ViewChanged, which saves into the model before telling the owner. The mapper repeats load, save
 * and validation over its pages in the order they were added.
 */
#include "wizard/DataConvertController.h"

#include "app/Log.h"

#include <QWidget>

namespace quarvel {

// Searches descendants at any depth but not owner itself; when several names match, the first in
// findChildren's order wins.
QObject* FindOptionalComponent(QObject* owner, const QString& name) {
    if (owner == nullptr)
        return nullptr;
    const QList<QObject*> all = owner->findChildren<QObject*>();
    for (QObject* o : all)
        if (o->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return o;
    return nullptr;
}

QObject* FindRequiredComponent(QObject* owner, const QString& name) {
    if (QObject* found = FindOptionalComponent(owner, name))
        return found;
    throw Exception(QStringLiteral("Can not find '") + name + QStringLiteral("' in '") +
                    (owner != nullptr ? owner->objectName() : QString()) + QStringLiteral("'"));
}

void TDataConvertController::InitUI(TUIPackage* package) {
    FPackage = package;
    FView = CreateView(package);
    if (FView)
        FView->OnChange = [this] { ViewChanged(); };
}

void TDataConvertController::ViewChanged() {
    SaveOptions();
    Changed();
}

// With no listener the model is not refreshed either; with one, the refresh comes first so the
// listener reads a current model.
void TDataConvertController::Changed() {
    if (!OnChange)
        return;
    if (FOptions != nullptr)
        FOptions->Refresh();
    OnChange();
}

void TDataConvertController::LoadSessionOptions() {
    try {
        LoadOptions();
    } catch (const Exception& e) {
        LogError(QStringLiteral("Class: ") + QString::fromLatin1(ClassName()) +
                 QStringLiteral(".LoadSessionOptions, ") + e.Message());
        throw Exception(QStringLiteral("Can not load session"));
    }
}

void TDataConvertController::SaveSessionOptions() {
    try {
        SaveOptions();
    } catch (const Exception& e) {
        LogError(QStringLiteral("Class: ") + QString::fromLatin1(ClassName()) +
                 QStringLiteral(".SaveSessionOptions, ") + e.Message());
        throw Exception(QStringLiteral("Can not save session"));
    }
}

// The view goes first, so CheckOptions is not run on input the view has rejected.
bool TDataConvertController::Validate() {
    if (FView && !FView->CheckInput())
        return false;
    return CheckOptions();
}

void TDataConvertController::SaveAndNotify() {
    SaveSessionOptions();
    Changed();
}

// An exception from one page ends the loop: earlier pages stay loaded, later ones are not touched.
void TConvertSessionFormMapper::LoadAll() {
    for (TDataConvertController* c : FControllers)
        c->LoadSessionOptions();
}

void TConvertSessionFormMapper::SaveAll() {
    for (TDataConvertController* c : FControllers)
        c->SaveSessionOptions();
}

bool TConvertSessionFormMapper::ValidateAll() {
    for (TDataConvertController* c : FControllers)
        if (!c->Validate())
            return false;
    return true;
}

} // namespace quarvel
