#pragma once

#include "session/SetOptions.h"

namespace quarvel {

// The item maps of the two shapes this program runs. Neither writes anything into a session
// file, and any two of one class are equal.
class TSimpleItemMapOptions : public TItemMapOptions {
public:
    QUARVEL_CLASS(TSimpleItemMapOptions)
    void SaveToFile(const QString&, const QString&) override {}
    void LoadFromFile(const QString&, const QString&) override {}
    bool IsEqual(const TDataConvertModel&) const override { return true; }
};

// The one item is always current.
class T1To1ItemMapOptions : public TSimpleItemMapOptions {
public:
    QUARVEL_CLASS(T1To1ItemMapOptions)
    void SelectItem(int index) override {}
};

// Item n of the run is file n of the source set, all into the one destination, which learns
// whether the item is the first or the last of the run.
class TNTo1ItemMapOptions : public TSimpleItemMapOptions {
public:
    QUARVEL_CLASS(TNTo1ItemMapOptions)
    void SelectItem(int index) override;
};

} // namespace quarvel
