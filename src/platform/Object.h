#pragma once

#include <QString>

namespace quarvel {

// The root of every class that is created by its registered name or owned through a base
// reference by a lower layer: a virtual destructor and the class name used in diagnostics and
// cast errors.
class TObject {
public:
    virtual ~TObject() = default;
    virtual QString ClassName() const { return QStringLiteral("TObject"); }
};

} // namespace quarvel
