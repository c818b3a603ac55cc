#pragma once

#include "table/TableDesign.h"

namespace quarvel::test {

// A column row of a design: flags "n" (not null), "k" (primary key), "i" (identity).
inline TTableDesign::TColumn Col(const QString& name, const QString& type = QString(),
                                 const QString& flags = QString(),
                                 const QString& defaultValue = QString()) {
    TTableDesign::TColumn c;
    c.Name = name;
    c.DataType = type;
    c.DefaultValue = defaultValue;
    c.NotNull = flags.contains(QLatin1Char('n'));
    c.PrimaryKey = flags.contains(QLatin1Char('k'));
    c.AutoIncrement = flags.contains(QLatin1Char('i'));
    return c;
}

inline TTableDesign::TIndex Idx(const QString& name, const QString& columns = QString(),
                                const QString& kind = QString()) {
    TTableDesign::TIndex i;
    i.Name = name;
    i.Columns = columns;
    i.Kind = kind;
    return i;
}

} // namespace quarvel::test
