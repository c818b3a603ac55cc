#pragma once

// Reads one file with the document reader and with the streaming reader and tells where they
// differ: the columns, each row's description and values, and the errors.

#include "platform/Exception.h"
#include "source/XmlReader.h"
#include "source/XmlStreamReader.h"

#include <QStringList>

namespace quarvel::test {

struct TReadAll {
    bool OpenFailed = false;
    bool Failed = false; // at opening or at some row
    QString FirstError;
    QStringList Columns;
    QStringList Rows;
};

inline QString RowText(TXmlReader& r) {
    QStringList cells;
    for (int c = 0; c < r.GetColumnCount(); ++c)
        cells.append(r.GetColumnName(c) + QLatin1Char('=') + r.GetValue(c));
    return r.GetRowDesc() + QLatin1Char(':') + cells.join(QLatin1Char(';'));
}

inline void Configure(TXmlReader& r, const QString& file, const QString& dataItem, int sublevel,
                      const QString& recordOn) {
    r.SetFileName(file);
    r.DataItem = dataItem;
    r.Sublevel = sublevel;
    r.RecordOn = recordOn;
}

// As the record loop reads a reader: one that counts its rows from GotoIndex(1) to the last
// row, a streaming one from Open while a row is current.
template <class R>
TReadAll ReadWith(const QString& file, const QString& dataItem, int sublevel,
                  const QString& recordOn, int maxRows = 1000000) {
    TReadAll all;
    R r;
    try {
        Configure(r, file, dataItem, sublevel, recordOn);
        r.Open();
        all.Columns = r.Columns();
        if (!r.IsStreaming() && r.GetRowCount() > 0)
            r.GotoIndex(1);
    } catch (const Exception& e) {
        all.OpenFailed = all.Failed = true;
        all.FirstError = e.Message();
        return all;
    }
    for (int row = 0; row < maxRows && (r.IsStreaming() ? r.HasNext() : row < r.GetRowCount());
         ++row) {
        try {
            all.Rows.append(RowText(r));
        } catch (const Exception& e) {
            if (!all.Failed)
                all.FirstError = e.Message();
            all.Failed = true;
            all.Rows.append(QStringLiteral("error: ") + e.Message());
        }
        try {
            r.Next();
        } catch (const Exception& e) {
            if (!all.Failed)
                all.FirstError = e.Message();
            all.Failed = true;
            all.Rows.append(QStringLiteral("next error: ") + e.Message());
        }
    }
    return all;
}

inline TReadAll ReadDocument(const QString& file, const QString& dataItem, int sublevel,
                             const QString& recordOn) {
    return ReadWith<TXmlReader>(file, dataItem, sublevel, recordOn);
}

inline TReadAll ReadStream(const QString& file, const QString& dataItem, int sublevel,
                           const QString& recordOn) {
    return ReadWith<TXmlStreamReader>(file, dataItem, sublevel, recordOn);
}

// Empty when the two readers agree; else what differs. A file the document reader refuses
// must end in an error of the streaming reader too (after the rows before the fault).
inline QString StreamDifference(const QString& file, const QString& dataItem, int sublevel,
                                const QString& recordOn) {
    const TReadAll doc = ReadDocument(file, dataItem, sublevel, recordOn);
    const TReadAll stream = ReadStream(file, dataItem, sublevel, recordOn);
    const QString where = QStringLiteral(" [%1, data item \"%2\", sublevel %3, record on \"%4\"]")
                              .arg(file, dataItem)
                              .arg(sublevel)
                              .arg(recordOn);
    if (doc.OpenFailed)
        return stream.Failed ? QString()
                             : QStringLiteral("the document reader failed (") + doc.FirstError +
                                   QStringLiteral(") and the streaming reader did not") + where;
    if (stream.OpenFailed)
        return QStringLiteral("the streaming reader failed: ") + stream.FirstError + where;
    if (doc.Columns != stream.Columns)
        return QStringLiteral("columns: ") + doc.Columns.join(QLatin1Char(',')) +
               QStringLiteral(" | ") + stream.Columns.join(QLatin1Char(',')) + where;
    for (qsizetype i = 0; i < std::max(doc.Rows.size(), stream.Rows.size()); ++i) {
        const QString a = doc.Rows.value(i, QStringLiteral("(none)"));
        const QString b = stream.Rows.value(i, QStringLiteral("(none)"));
        if (a != b)
            return QStringLiteral("row %1: %2 | %3").arg(i + 1).arg(a, b) + where;
    }
    return QString();
}

} // namespace quarvel::test
