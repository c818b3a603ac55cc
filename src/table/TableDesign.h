#pragma once

#include "db/DBDictionary.h"
#include "platform/NameValueList.h"

#include <QList>
#include <QSet>
#include <QString>
#include <memory>

namespace quarvel {

class TTableCreator;

// The design of a new table as the design dialog edits it: a table name, a row per column and a
// row per index. The dialog shows it; the rules of filling, type modes, validation and turning
// it into a table description live here, so they run without a window too.
class TTableDesign {
public:
    struct TColumn {
        QString Name;
        QString DataType;
        QString DefaultValue;
        bool NotNull = false;
        bool PrimaryKey = false;
        bool AutoIncrement = false;
    };
    struct TIndex {
        QString Name;
        QString Columns; // column names joined by ","
        QString Kind;    // "UNIQUE" or "NON_UNIQUE"
    };
    // Where a validation problem is, for the dialog to show it.
    enum class TPlace { None, TableName, Columns, Indexes };
    struct TProblem {
        QString Message; // empty: the design is valid
        TPlace Place = TPlace::None;
        int Row = -1; // 0-based row of the columns or indexes grid
    };

    QString SchemaName;
    QString TableName;
    QList<TColumn> Columns;
    QList<TIndex> Indexes;
    TNameValueList ProposedTypes; // column → proposed type, for the "Auto Detect" type mode

    // One row per proposed column (column → type): the name normalised by the creator and made
    // unique among the rows so far, the proposed type or the creator's default type.
    void FillFromProposal(const TNameValueList& columns, const TTableCreator& creator);
    // The rows of an existing table.
    void FillFromTableInfo(const TTableInfo& info, const TTableCreator& creator);
    // "Auto Detect" gives each row its proposed type; any other mode puts that type in every row.
    void ApplyTypeMode(const QString& mode);
    // The first problem of the design; a primary key on a type that cannot hold one is cleared.
    TProblem Validate(const TTableCreator& creator);
    // The description the creator builds its statements from.
    std::unique_ptr<TTableInfo> ToTableInfo() const;

    // name, or, while it collides (letter case ignored) with one of names, cut to maxLength - 4
    // characters with "_" and a three-digit counter: id, id_001, id_002 ...
    static QString UniqueName(const QString& name, const QStringList& names, int maxLength);
    // The same against folded names, for many columns.
    static QString UniqueNameAmong(const QString& name, const QSet<QString>& taken, int maxLength);
};

} // namespace quarvel
