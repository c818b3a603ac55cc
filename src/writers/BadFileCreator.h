#pragma once

#include "source/DataReader.h"
#include "writers/FileWriter.h"

#include <memory>

namespace quarvel {

// The bad-record file of a run: every record that was not stored, as delimited UTF-8 text with
// the source's columns and a last column "Reason". It is created on the first bad record, next
// to the source (or in Documents/Quarvel when that folder cannot be written), and deleted again
// after a run without bad records. Its own failures are logged and never stop a run.
class TBadFileCreator {
public:
    TBadFileCreator();
    ~TBadFileCreator();

    void Init(TDataReader* reader);
    void StartCreate() { HasRecords = false; }
    // The reader's current record; record (from 1, 0 when unknown) goes before the reason:
    // "Record 12: Column "Total": '1,2,3' is not a valid number".
    void WriteRecord(const QString& reason, int record = 0);
    // A record given by its values.
    void WriteRow(const QStringList& values, const QString& reason, int record = 0);
    // A text of its own, one line.
    void WriteText(const QString& text);
    // Writes the rest of the file out; raises an error when the file could not be written
    // whole. A row or text that cannot be written raises one at once.
    void Close();
    // Closes, saying in the log when that fails, and removes a file that holds no row.
    void Finish();

    bool IsOpen = false;
    bool HasRecords = false;
    QString BadFileName;
    int ColumnCount = 0;
    // One bad-record file for every item of the process (badfile=): the first item that has
    // bad records starts it, later ones append. Empty: each source's own.
    static inline QString RunFileName;

private:
    [[noreturn]] static void Failed(const QString& message, int record);
    void Open();
    void NewWriter();

    TDataReader* FReader = nullptr;
    QStringList FColumns;
    bool FHeader = false;
    std::unique_ptr<TTxtWriter> FWriter;
};

// After Write, Flush or AfterWork of the writer raised error: writes every row that failed with
// it to the bad-record file and returns how many rows failed. currentValues are the values of
// the record whose Write raised, when it was Write; the record is kept when the writer says it
// failed.
int KeepFailedRows(const TDataWriter& writer, TBadFileCreator& badFile,
                   const QStringList* currentValues, const QString& error, int currentRecord = 0);

} // namespace quarvel
