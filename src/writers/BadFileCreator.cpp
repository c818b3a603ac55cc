/*
 * Writes rejected records to a comma-separated file, with the source columns followed by a reason.
 * Init prepares for one reader, the first row or text opens the file through Open, and Finish
 * closes it and removes it when nothing was kept. With RunFileName set, several items share one
 * file, and the set behind StartedRunFiles tells later ones to append. A write that fails throws,
 * while Finish only logs.
 */
#include "writers/BadFileCreator.h"

#include "app/Log.h"
#include "app/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace quarvel {

namespace {
// The run's bad-record file, once an item has written it.
QSet<QString>& StartedRunFiles() {
    // Lives as long as the process, so it outlasts a single TBadFileCreator and lets the next one
    // see that the file was begun.
    static QSet<QString> files;
    return files;
}

// A reason on one line.
QString OneLine(QString text) {
    // The pair goes first, so a Windows line break becomes one space and not two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.trimmed();
}
} // namespace

TBadFileCreator::TBadFileCreator() {
    NewWriter();
}

TBadFileCreator::~TBadFileCreator() = default;

void TBadFileCreator::NewWriter() {
    FWriter = std::make_unique<TTxtWriter>();
    FWriter->SetEncoding(QStringLiteral("UTF-8 + BOM"));
    FWriter->SetDelimiter(QStringLiteral(","));
    FWriter->SetQuoteChar(QStringLiteral("\""));
}

void TBadFileCreator::Init(TDataReader* reader) {
    FReader = reader;
    // Has to come before BadFileName is replaced, because it closes, and may remove, the file of
    // the item before.
    Finish();
    NewWriter();
    IsOpen = false;
    BadFileName = RunFileName.isEmpty() ? reader->GetBadFileName() : RunFileName;
    FHeader = reader->HasColumnNames();
    FColumns.clear();
    ColumnCount = reader->GetColumnCount();
    for (int i = 0; i < ColumnCount; ++i)
        FColumns.append(reader->GetColumnName(i));
}

void TBadFileCreator::Open() {
    if (IsOpen)
        return;
    QFile probe(BadFileName);
    const bool existed = probe.exists();
    if (!probe.open(QIODevice::ReadWrite)) {
        const QString folder = GetDocumentsDir() + QStringLiteral("/Quarvel");
        QDir().mkpath(folder);
        BadFileName = folder + QLatin1Char('/') + QFileInfo(BadFileName).fileName();
    } else {
        probe.close();
        // Opening for read and write creates a missing file, so the probe takes its own empty file
        // away again.
        if (!existed)
            probe.remove();
    }
    FWriter->SetFileName(BadFileName);
    BadFileName = FWriter->FileName;
    FWriter->SetFieldNames(FColumns + QStringList{QStringLiteral("Reason")});
    // Looked up only after a move to the documents folder and the writer's own file name, since
    // WriteRow records that final name.
    FWriter->SetSourceFieldNames(FColumns);
    // the run's own file goes on from the item before
    const bool appending = !RunFileName.isEmpty() && StartedRunFiles().contains(BadFileName);
    FWriter->AppendToFile = appending;
    FWriter->SetWriteHeader(FHeader && !appending);
    FWriter->BeforeWork();
    // Set last, so a throw above leaves the file marked as not open and the next row tries again.
    IsOpen = true;
}

// Missing values become empty fields and surplus ones are dropped, which keeps the reason in the
// column after the source columns. Record 7 gives "Record 7: " before the reason; record 0 gives
// no prefix.
void TBadFileCreator::WriteRow(const QStringList& values, const QString& reason, int record) {
    try {
        Open();
        FWriter->BeginRecord();
        for (int i = 0; i < ColumnCount; ++i)
            FWriter->SetValue(i, values.value(i));
        FWriter->SetValue(ColumnCount,
                          (record > 0 ? QStringLiteral("Record %1: ").arg(record) : QString()) +
                              OneLine(reason));
        FWriter->Write();
        HasRecords = true;
        if (!RunFileName.isEmpty())
            StartedRunFiles().insert(BadFileName);
    } catch (const Exception& e) {
        Failed(e.Message(), record);
    }
}

// Always throws. The two texts go into one arg call, so a percent sign and digit within the
// message are not taken for a placeholder.
void TBadFileCreator::Failed(const QString& message, int record) {
    // a rejected row that cannot be kept ends the item: the file must not look complete
    throw Exception(
        QStringLiteral("The bad-record file is incomplete: %1; %2 and the rows rejected after it "
                       "are not in it.")
            .arg(message, record > 0 ? QStringLiteral("record %1").arg(record)
                                     : QStringLiteral("a rejected row")));
}

void TBadFileCreator::WriteRecord(const QString& reason, int record) {
    // the values that can be read; one that cannot (the reason says why) stays empty
    QStringList values;
    for (int i = 0; i < ColumnCount; ++i) {
        try {
            values.append(FReader->GetValue(i));
        } catch (const Exception& e) {
            LogDebug(QStringLiteral("Write bad file error: ") + e.Message());
            // The empty string holds the column's place, so later values do not slide to the left.
            values.append(QString());
        }
    }
    WriteRow(values, reason, record);
}

void TBadFileCreator::WriteText(const QString& text) {
    try {
        Open();
        FWriter->WriteText(text + QStringLiteral("\r\n"));
        HasRecords = true;
    } catch (const Exception& e) {
        Failed(e.Message(), 0);
    }
}

void TBadFileCreator::Close() {
    if (!IsOpen)
        return;
    // Cleared before the attempt, so that Finish does not close the file a second time after a
    // failure.
    IsOpen = false;
    try {
        FWriter->CloseFile();
    } catch (const Exception& e) {
        throw Exception(QStringLiteral("The bad-record file is incomplete: %1").arg(e.Message()));
    }
}

void TBadFileCreator::Finish() {
    try {
        Close();
    } catch (const Exception& e) {
        // an item that failed already says so; its file is left as it is
        LogError(e.Message());
    }
    // Also removes a file of this name that was there before when this item kept nothing, but not
    // a run file that earlier rows have gone into.
    if (!HasRecords && !BadFileName.isEmpty() && FReader != nullptr &&
        !StartedRunFiles().contains(BadFileName))
        QFile::remove(BadFileName);
}

// Writes the row that was being handled first, if it failed, and then the failed rows the writer
// has listed; a null currentValues leaves out the first part.
int KeepFailedRows(const TDataWriter& writer, TBadFileCreator& badFile,
                   const QStringList* currentValues, const QString& error, int currentRecord) {
    const bool current = currentValues != nullptr && writer.CurrentRecordFailed();
    if (current)
        badFile.WriteRow(*currentValues, error, currentRecord);
    const QList<TFailedRow> rows = writer.GetFailedRows();
    for (const TFailedRow& row : rows)
        badFile.WriteRow(row.Values, row.Reason, row.Record);
    const int listed = static_cast<int>(rows.size()) + (current ? 1 : 0);
    // The larger number wins: 2 counted errors with 2 listed rows and the current one give 3,
    // while 5 counted errors with the same rows give 5.
    return std::max(writer.GetErrorCount(), listed);
}

} // namespace quarvel
