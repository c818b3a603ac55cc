#pragma once

#include "platform/Exception.h"
#include "session/DataConvertModel.h"
#include "session/SessionManager.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace quarvel {

// The control of a page named name (letter case ignored); raises "Can not find '<name>' in
// '<page>'" when the page has none.
QObject* FindRequiredComponent(QObject* owner, const QString& name);
QObject* FindOptionalComponent(QObject* owner, const QString& name);
// The control found by name as the kind T; raises "Cast Error: ..." when it is of another kind.
template <class T> T* FindRequired(QObject* owner, const QString& name) {
    QObject* found = FindRequiredComponent(owner, name);
    if (auto* typed = qobject_cast<T*>(found))
        return typed;
    throw Exception(QStringLiteral("Cast Error: QObject to %1, Real type: %2")
                        .arg(QString::fromLatin1(T::staticMetaObject.className()),
                             QString::fromLatin1(found->metaObject()->className())));
}
template <class T> T* FindOptional(QObject* owner, const QString& name) {
    return qobject_cast<T*>(FindOptionalComponent(owner, name));
}

// The controls of one part of a page, looked up by name on the page that shows them.
class TUIPackage {
public:
    virtual ~TUIPackage() = default;
    virtual void BindControls(QWidget* owner) {}
};

// Wraps the controls of a page part: turns their events into one change, and is quiet while it
// is being filled from its model.
class TDataConvertView {
public:
    virtual ~TDataConvertView() = default;
    // Whether the input is complete; a view that finds it is not says why and focuses the
    // control.
    virtual bool CheckInput() { return true; }

    void DisableEvents() { ++FDisabled; }
    void EnableEvents() { FDisabled = FDisabled > 0 ? FDisabled - 1 : 0; }
    bool EventsDisabled() const { return FDisabled > 0; }
    // Raises the change unless the view is being filled.
    void DoChange() {
        if (!EventsDisabled() && OnChange)
            OnChange();
    }

    std::function<void()> OnChange;

private:
    int FDisabled = 0;
};

// Fills events off for the life of one scope (loading a page from its model).
class TEventsOff {
public:
    explicit TEventsOff(TDataConvertView* view) : FView(view) {
        if (FView)
            FView->DisableEvents();
    }
    ~TEventsOff() {
        if (FView)
            FView->EnableEvents();
    }
    TEventsOff(const TEventsOff&) = delete;
    TEventsOff& operator=(const TEventsOff&) = delete;

private:
    TDataConvertView* FView;
};

// Binds one model to one view: copies between them, validates, and tells its owner about
// changes. A change of the view saves the page into the model, refreshes the model and reaches
// the owner.
class TDataConvertController {
public:
    virtual ~TDataConvertController() = default;
    virtual const char* ClassName() const = 0;

    virtual void SaveOptions() {}
    virtual void LoadOptions() {}
    virtual bool CheckOptions() { return true; }
    virtual void SetOptions(TDataConvertModel* model) { FOptions = model; }

    // Creates the view on the controls of package.
    void InitUI(TUIPackage* package);
    void ViewChanged();
    void Changed();
    // Load and save of the page; a failure is logged with the class and raised as "Can not load
    // session" or "Can not save session".
    void LoadSessionOptions();
    void SaveSessionOptions();
    bool Validate();
    void SaveAndNotify();

    TDataConvertView* View() const { return FView.get(); }
    TDataConvertModel* Options() const { return FOptions; }
    std::function<void()> OnChange;

protected:
    virtual std::unique_ptr<TDataConvertView> CreateView(TUIPackage* package) { return nullptr; }
    TUIPackage* UIPackage() const { return FPackage; }

private:
    TUIPackage* FPackage = nullptr;
    TDataConvertModel* FOptions = nullptr;
    std::unique_ptr<TDataConvertView> FView;
};

// Load, save and validation of all pages of a wizard, in a fixed order; validation stops at the
// first page with a problem.
class TConvertSessionFormMapper : public TFormMapperBase {
public:
    void Add(TDataConvertController* controller) { FControllers.push_back(controller); }
    void LoadAll() override;
    void SaveAll() override;
    bool ValidateAll() override;

private:
    std::vector<TDataConvertController*> FControllers;
};

} // namespace quarvel
