#pragma once

#include "platform/NameValueList.h"

#include <QString>
#include <functional>
#include <optional>

namespace quarvel {

// The substitution values of a query window's script. A line whose first word is DEFINE (in
// any letter case) is a client directive ("DEFINE tbl = orders"): it defines names and is not
// sent to the server. "&&name" elsewhere is replaced by the value of that name, as a whole
// token ("&&tt" is never the value of t followed by "t"); a name no DEFINE gives is asked for.
// Strings and comments are left as they are, and a single "&" is T-SQL's bitwise AND.
class TDefinedValuesParser {
public:
    // The value of a name; none when the user cancelled.
    using TAsk = std::function<std::optional<QString>(const QString& name)>;
    // The script as it goes to the server: DEFINE lines emptied (so that line numbers stay),
    // macros replaced. ask is called once per name that no DEFINE gives; none when a question
    // was cancelled, and then nothing runs.
    std::optional<QString> Apply(const QString& script, const TAsk& ask);
    TNameValueList Definitions;

    // The words of a command line: blanks separate, double quotes group and are removed.
    static QStringList SplitWords(const QString& text);
};

} // namespace quarvel
