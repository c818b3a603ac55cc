/*
 * RunWriter pulls rows from a TRowsReader, hands their values one at a time to a TDataWriter, and
 * sends what is refused to a TBadFileCreator. The writer may hold rows back, so errors are caught
 * at four points: setting a value, writing a record, flushing and finishing. The counts and texts
 * gathered there come back in a TRunResult. SelectRows and CountRows then read the tables to check
 * what was really stored.
 */
#pragma once

// Drives a writer the way the record loop does, over rows held in memory, and keeps what fails
// in a bad-record file.
#include "platform/UniQuery.h"
#include "source/DataReader.h"
#include "support/TestSupport.h"
#include "writers/BadFileCreator.h"
#include "writers/DataWriter.h"

#include <QFile>

namespace quarvel::test {

// Rows in memory, with a bad-record file name of the test's choice.
class TRowsReader : public TDataReader {
public:
    TRowsReader(QStringList columns, QList<QStringList> rows, QString badFile)
        : FColumns(std::move(columns)), FRows(std::move(rows)), FBadFile(std::move(badFile)) {
        FHasColumnNames = true;
    }
    // The index counts from 1, so HasNext accepts an index equal to the row count and GetValue
    // subtracts 1.
    void Open() override { FRowIndex = 1; }
    void Close() override {}
    void GotoIndex(int k) override { FRowIndex = k; }
    bool HasNext() override { return FRowIndex <= FRows.size(); }
    void Next() override { ++FRowIndex; }
    QString GetColumnName(int i) const override { return FColumns.value(i); }
    // A row shorter than the column list gives an empty string for its absent cells, not an error.
    QString GetValue(int i) override { return FRows.value(FRowIndex - 1).value(i); }
    int GetRowCount() const override { return static_cast<int>(FRows.size()); }
    int GetColumnCount() const override { return static_cast<int>(FColumns.size()); }
    QString GetDesc() const override { return QStringLiteral("rows"); }
    QString GetBadFileName() const override { return FBadFile; }

private:
    QStringList FColumns;
    QList<QStringList> FRows;
    QString FBadFile;
};

struct TRunResult {
    int Sent = 0;
    int Failed = 0;
    QStringList Errors; // the error texts the loop would report
};

// An exception from BeforeWork is not caught here: it reaches the test before any row is sent, and
// bad.Finish is not run.
inline TRunResult RunWriter(TDataWriter& writer, TRowsReader& reader, TBadFileCreator& bad) {
    TRunResult r;
    bad.Init(&reader);
    bad.StartCreate();
    writer.BeforeWork();
    for (reader.Open(); reader.HasNext(); reader.Next()) {
        ++r.Sent;
        QStringList values;
        for (int i = 0; i < reader.GetColumnCount(); ++i)
            values.append(reader.GetValue(i));
        writer.BeginRecord();
        bool set = true;
        for (int i = 0; i < values.size() && set; ++i) {
            try {
                writer.SetValue(i, values.at(i));
            } catch (const Exception& e) {
                // The loop stops at the first refused value, so a row with several bad values
                // counts once and is never passed to Write.
                ++r.Failed;
                r.Errors.append(e.Message());
                bad.WriteRow(values, e.Message());
                set = false;
            }
        }
        if (!set)
            continue;
        try {
            writer.Write();
        } catch (const Exception& e) {
            r.Errors.append(e.Message());
            // One failed Write can concern rows taken earlier, so the number of rows kept is added
            // instead of 1.
            r.Failed += KeepFailedRows(writer, bad, &values, e.Message());
        }
    }
    if (writer.IsBatchMode()) {
        try {
            writer.Flush();
        } catch (const Exception& e) {
            r.Errors.append(e.Message());
            // No current row exists after the loop, hence the null pointer.
            r.Failed += KeepFailedRows(writer, bad, nullptr, e.Message());
        }
    }
    try {
        writer.AfterWork();
    } catch (const Exception& e) {
        r.Errors.append(e.Message());
        r.Failed += KeepFailedRows(writer, bad, nullptr, e.Message());
    }
    bad.Finish();
    return r;
}

// The rows of a query on the connection.
inline QList<QVariantList> SelectRows(platform::TUniConnection& connection, const QString& sql) {
    platform::TUniQuery q(connection);
    q.SQL = sql;
    q.Open();
    return q.Rows();
}

// The number of rows of a table, or of "table where ...".
inline qint64 CountRows(platform::TUniConnection& connection, const QString& table) {
    // An empty result falls back to default values and yields 0.
    return SelectRows(connection, QStringLiteral("select count(*) from ") + table)
        .value(0)
        .value(0)
        .toLongLong();
}

} // namespace quarvel::test
