#pragma once

#include "platform/NameValueList.h"

#include <QString>
#include <functional>

namespace quarvel {

// The substitution values of a query window's script. A line whose first word is DEFINE is a
// client directive ("DEFINE tbl = orders"): it defines names and is not sent to the server.
// "&&name" elsewhere is replaced by the value of that name, as a whole token ("&&tt" is never
// the value of t followed by "t"); a name no DEFINE gives is asked for. A single "&" is
// T-SQL's bitwise AND and is left alone.
class TDefinedValuesParser {
public:
    using TAsk = std::function<QString(const QString& name)>;
    // The script as it goes to the server: DEFINE lines emptied (so that line numbers stay),
    // macros replaced. ask is called once per name that no DEFINE gives.
    QString Apply(const QString& script, const TAsk& ask);
    TNameValueList Definitions;

    // The words of a command line: blanks separate, double quotes group and are removed.
    static QStringList SplitWords(const QString& text);
};

} // namespace quarvel
