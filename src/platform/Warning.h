#pragma once

#include <QString>
#include <functional>

namespace quarvel::platform {

// Something the platform layers noticed and went on from (a damaged settings store kept aside):
// the application routes it to its log; until then it goes to standard error.
using TWarningSink = std::function<void(const QString&)>;
void SetWarningSink(TWarningSink sink);
void Warn(const QString& text);

} // namespace quarvel::platform
