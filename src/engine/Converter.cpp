/*
 * Runs the record loop that moves rows from a reader to a writer, and keeps the status that
 * listeners follow through events. The base converter fixes the order of phases and the stop
 * rules, while the grid converter fills in those phases with the reader, writer and bad-record
 * file of the current item. A row goes column by column from the reader through one shared buffer
 * into the writer. A failing row is counted, kept in the bad file and reported, and the loop goes
 * on; a broken source or writer raises instead and ends the item. Init must have run before the
 * other phases, since it fetches the objects they use. When several items feed one target, the
 * WriterStarted flag in the destination options keeps the writer open from one item to the next.
 */
#include "engine/Converter.h"

#include "app/Log.h"
#include "app/Settings.h"
#include "engine/ConvertItem.h"

#include <chrono>

namespace quarvel {

namespace {
const QString CrLf = QStringLiteral("\r\n");
}

// --- TConvertStatus ---

double TConvertStatus::Now() {
    using namespace std::chrono;
    // Only the difference between two readings means anything; setting the system time does not
    // disturb it.
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// TotalRows and the two descriptions are left alone, because CalcTotalRows and Init have set them
// before this runs. OnStart is raised last, so its handlers see zeroed counters next to the new
// total.
void TConvertStatus::Start() {
    ConvertedCount = 0;
    ErrorCount = 0;
    UnreadCount = 0;
    Notice.clear();
    ErrorText.clear();
    StartTick = Now();
    Raise(OnStart);
}

void TConvertStatus::Finish() {
    // Taken before the event, so an OnEnd handler can already work with EndTick.
    EndTick = Now();
    Raise(OnEnd);
}

// Measures up to the present moment, not up to EndTick, so the result keeps growing after Finish.
double TConvertStatus::Elapsed() const {
    return Now() - StartTick;
}

void TConvertStatus::SettleTotal() {
    // This also gives a total to a reader that could not count: TotalRows -1 with 120 converted
    // rows becomes 120. With errors the total stays, so the gap between the two numbers remains
    // visible.
    if (ConvertedCount != TotalRows && ErrorCount == 0)
        TotalRows = ConvertedCount;
}

// The ticks, PercentRead and the descriptions keep their values.
void TConvertStatus::Clear() {
    TotalRows = 0;
    ConvertedCount = 0;
    ErrorCount = 0;
    UnreadCount = 0;
    Notice.clear();
    ErrorText.clear();
}

// --- TIterativeConverter ---

bool TIterativeConverter::Execute() {
    // an item that fails before its first record has converted nothing
    FStatus.ConvertedCount = 0;
    FStatus.ErrorCount = 0;
    try {
        Init();
        if (SkipConvert()) {
            // a skipped item converted nothing; the counters must not show the last item's
            FStatus.Clear();
        } else {
            StartConvert();
            FProcessedCount = 0;
            for (;;) {
                FCurrentStep = QStringLiteral("HasNext");
                // HasNext is asked first, so at the end of the source ShouldStop is not reached:
                // an error limit passed on the very last record does not count as a stop, and
                // EndConvert then does not roll anything back for it.
                if (!HasNext() || ShouldStop())
                    break;
                FCurrentStep = QStringLiteral("ConvertOneRecord");
                ConvertOneRecord();
                FCurrentStep = QStringLiteral("DoAfterConvertSome");
                // Must come before Next, while the index still stands on the record just handled.
                UpdateConvertedCount(false);
                FStatus.ReportProgress();
                LetEventsIn();
                FCurrentStep = QStringLiteral("Next");
                Next();
                // Raised only after Next, so during a record ProcessedCount() + 1 is that record's
                // number, counted from 1.
                ++FProcessedCount;
            }
            FCurrentStep = QStringLiteral("AfterLoop");
            AfterLoop();
            FCurrentStep = QStringLiteral("EndConvert");
            EndConvert();
        }
    } catch (...) {
        // OnFailed needs the writer and the reader as the failure left them, so it goes before
        // Finalize, which closes the reader. The exception then travels on to the caller.
        OnFailed();
        Finalize();
        throw;
    }
    Finalize();
    return true;
}

void TIterativeConverter::StartConvert() {
    FCancelled = false;
    FStoppedAtErrorLimit = false;
    FLoggedErrorCount = 0;
    // The total has to be known before Start raises OnStart.
    CalcTotalRows();
    FStatus.Start();
}

void TIterativeConverter::EndConvert() {
    // A cancelled run keeps its full total, so it still shows how much was left undone.
    if (!FCancelled)
        FStatus.SettleTotal();
    FStatus.Finish();
}

// StartConvert resets FCancelled but not this flag, so once it is set the loops of later items
// stop at their first check too.
std::atomic<bool> TIterativeConverter::StopRequested{false};

bool TIterativeConverter::ShouldStop() {
    if (StopRequested.load())
        FCancelled = true;
    if (FCancelled)
        return true;
    // The limit itself is still allowed: with MaxErrors 10 the eleventh error stops the loop. Zero
    // means no limit.
    if (MaxErrors > 0 && FStatus.ErrorCount > MaxErrors) {
        FStoppedAtErrorLimit = true;
        FStatus.Notice = QStringLiteral("Maxinum error count (") + QString::number(MaxErrors) +
                         QStringLiteral(") exceeded. ");
        LogInfo(FStatus.Notice);
        FStatus.ReportNotice();
        return true;
    }
    // Row indexes count from 1, so with 10 rows index 10 is still converted and index 11 stops. A
    // streaming reader has no usable total and relies on HasNext alone.
    return !IsStreaming() && FStatus.TotalRows < CurrentIndex();
}

// Derives the count from the reader's position instead of adding up successes. Inside the loop the
// index stands on a finished record: index 5 with 1 error gives 4. After the loop or a break it
// stands on a record that was not converted, so one more is taken off: index 11 with 1 error gives
// 9. The floor of 0 covers errors that outnumber the index.
void TIterativeConverter::UpdateConvertedCount(bool afterFlush) {
    FStatus.ConvertedCount =
        std::max(0, CurrentIndex() - FStatus.ErrorCount - (afterFlush ? 1 : 0));
}

void TIterativeConverter::ReportRowError(const QString& text, const QString& message) {
    // the log file has the details; standard error a line per row, from TellRow
    FStatus.ErrorText = text + CrLf + message;
    FStatus.ReportError();
}

void TIterativeConverter::TellRow(int record, const QString& reason) {
    // The cap is per item, as StartConvert resets the counter. It limits only these log lines;
    // errors are still counted and written to the bad file.
    if (FLoggedErrorCount >= 20)
        return;
    ++FLoggedErrorCount;
    LogError(QStringLiteral("Record %1: %2").arg(record).arg(OneLine(reason)));
}

QString TIterativeConverter::OneLine(QString text) {
    // The pair goes first, otherwise one line break would turn into two spaces.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return AbbreviateText(text.trimmed(), 400, 300, 80);
}

// Raises OnError without touching ErrorCount, so it suits failures that are not a single row. The
// record index goes only into ErrorText; the log gets the bare message.
void TIterativeConverter::ReportFailure(const QString& message) {
    FStatus.ErrorText = QStringLiteral("On record index ") + QString::number(CurrentIndex()) +
                        QStringLiteral(", ") + message;
    FStatus.ReportError();
    LogError(message);
}

void TIterativeConverter::LetEventsIn(bool force) {
    if (!ProcessEvents)
        return;
    const double now = TConvertStatus::Now();
    if (!force && now - FLastEvents < 50)
        return;
    // Set before the callback, so the time spent handling events counts towards the next 50 ms.
    FLastEvents = now;
    ProcessEvents();
}

// --- TGridDataConverter ---

void TGridDataConverter::Init() {
    // Cleared first because Prepare or a later step may throw: OnFailed and Finalize test these
    // pointers for null and must not meet the previous item's reader or writer.
    FWriterFailed = false;
    FReader = nullptr;
    FWriter = nullptr;
    FBadFile = &FItem->BadFileCreator();
    LogDebug(QStringLiteral("TGridDataConverter.Init ConvertItem.Prepare"));
    FItem->Prepare();
    LogDebug(QStringLiteral("TGridDataConverter.Init DataReader"));
    FReader = FItem->DataReader();
    LogDebug(QStringLiteral("TGridDataConverter.Init DataWriter"));
    FWriter = FItem->DataWriter();
    LogDebug(QStringLiteral("TGridDataConverter.Init BadFileCreator"));
    MaxErrors = FItem->MaxErrors();
    Status().SourceDesc = FReader->GetDesc();
    Status().DestDesc = FWriter->GetDesc();
    LogDebug(QStringLiteral("TGridDataConverter.Init DataReader.Open"));
    FReader->Open();
    LogDebug(QStringLiteral("TGridDataConverter.Init ConvertItem.DoAfterDataReaderOpen"));
    FItem->DoAfterDataReaderOpen();
    LogDebug(QStringLiteral("TGridDataConverter.Init BadFileCreator.StartCreate"));
    FBadFile->StartCreate();
    // Read last, once the reader is open and the item has done its own work after opening.
    FColumnCount = FReader->GetColumnCount();
}

bool TGridDataConverter::SkipConvert() {
    // A reader that cannot count reports -1, not 0, so it is never skipped here, even if it turns
    // out to hold no rows.
    return FReader->GetRowCount() == 0 && TSettings::NotCreateEmptyExportFile;
}

void TGridDataConverter::CalcTotalRows() {
    Status().TotalRows = FReader->GetRowCount();
    LogDebug(QStringLiteral("CalcTotalRows: ") + QString::number(Status().TotalRows));
}

void TGridDataConverter::StartConvert() {
    TIterativeConverter::StartConvert();
    try {
        TDestOptions& dest = *FItem->DestOptions();
        // For items that share one target BeforeWork runs only for the first of them; the later
        // ones find the flag set. The flag is raised after BeforeWork returns, so a writer that
        // failed to start is not taken for an open one by FinishOpenWriter.
        if (!dest.IsNTo1Item || !dest.WriterStarted) {
            LogDebug(QStringLiteral("TGridDataConverter.StartConvert DataWriter.BeforeWork"));
            FWriter->BeforeWork();
            dest.WriterStarted = true;
        }
        LogDebug(QStringLiteral("TGridDataConverter.StartConvert DataReader.GotoIndex"));
        // A streaming reader is not repositioned, and with no rows there is no row 1 to go to.
        if (!FReader->IsStreaming() && FReader->GetRowCount() > 0)
            FReader->GotoIndex(1);
        LogDebug(QStringLiteral("TGridDataConverter.StartConvert Done"));
    } catch (const Exception& e) {
        ReportFailure(e.Message());
        throw Exception(e.Message());
    }
}

bool TGridDataConverter::HasNext() {
    return FReader->HasNext();
}

int TGridDataConverter::CurrentIndex() {
    return FReader->GetRowIndex();
}

bool TGridDataConverter::IsStreaming() {
    return FReader->IsStreaming();
}

// A broken source stores what is complete and fails the item; another read error is counted as one
// failed record and the loop carries on.
void TGridDataConverter::Next() {
    try {
        FReader->Next();
    } catch (const EBrokenSource&) {
        StoreBeforeBrokenSource();
        throw;
    } catch (const Exception& e) {
        ReadError(e.Message());
    }
    if (Status().TotalRows < 0)
        Status().PercentRead = FReader->PercentRead();
}

QStringList TGridDataConverter::CurrentValues() {
    QStringList values;
    for (int i = 0; i < FColumnCount; ++i) {
        try {
            values.append(FReader->GetValue(i));
        } catch (const Exception&) {
            // An unreadable value becomes an empty one, so the values after it keep their column
            // positions.
            values.append(QString());
        }
    }
    return values;
}

// Hands over one record, or none of it: a failed read or SetValue returns before Write, so the
// record counts as one error however many of its columns are bad. BeginRecord at the next call
// starts the writer on a new record.
void TGridDataConverter::ConvertOneRecord() {
    FWriter->BeginRecord();
    for (int i = 0; i < FColumnCount; ++i) {
        QString& value = FValue; // one buffer for every value of the run
        try {
            FReader->FilteredValueInto(i, value);
        } catch (const EBrokenSource&) {
            StoreBeforeBrokenSource();
            throw; // the rest of the file cannot be read: the item fails
        } catch (const Exception& e) {
            LogDebug(
                QStringLiteral("TGridDataConverter.ConvertOneRecord DataReader.FilteredValue(") +
                QString::number(i) + QLatin1Char(')'));
            ReadError(e.Message());
            return;
        }
        try {
            FWriter->SetValue(i, value);
        } catch (const Exception& e) {
            LogDebug(QStringLiteral("TGridDataConverter.ConvertOneRecord DataWriter.SetValue(") +
                     QString::number(i) + QLatin1Char(')'));
            SetValueError(e.Message(), i, value);
            return;
        }
    }
    try {
        FWriter->Write();
    } catch (const Exception& e) {
        // ErrorCount is still the number before this failure. Counts 0 to 19 are logged in detail,
        // 20 gives one closing line, and higher ones give none, which keeps the debug log from
        // growing with every bad row.
        if (Status().ErrorCount < 20)
            LogDebug(QStringLiteral("TGridDataConverter.ConvertOneRecord DataWriter.Write ") +
                     FReader->GetRowDesc() + QStringLiteral(": ") + e.Message());
        else if (Status().ErrorCount == 20)
            LogDebug(QStringLiteral("TGridDataConverter.ConvertOneRecord DataWriter.Write Error "
                                    "Count>20"));
        WriteError(e.Message(), true);
        if (FWriter->IsBroken()) {
            UpdateConvertedCount(false); // what the table holds
            throw Exception(
                BrokenText(QStringLiteral(" (at%1)").arg(FReader->GetRowDesc()), e.Message()));
        }
    }
}

// With reason "disk full", place " (at row 5)" and message "write error" the text is "disk full
// (at row 5): write error". The place must bring its own leading space.
QString TGridDataConverter::BrokenText(const QString& where, const QString& message) const {
    const QString reason = FWriter->BrokenReason();
    // a reason that names its rows itself is said once
    return message == reason ? reason : reason + where + QStringLiteral(": ") + message;
}

void TGridDataConverter::StoreBeforeBrokenSource() {
    // the whole records before the break go as a batch would at the end: the count says what
    // the table holds
    if (FWriter->IsBatchMode()) {
        try {
            FWriter->Flush();
        } catch (const Exception& e) {
            // A flush failure is only recorded here, so that the caller can rethrow the broken
            // source as the reason the item failed.
            WriteError(e.Message(), false);
        }
    }
    UpdateConvertedCount(true);
}

void TGridDataConverter::ReadError(const QString& message) {
    Status().ErrorCount += 1;
    const int record = ProcessedCount() + 1;
    FBadFile->WriteRecord(QStringLiteral("Read Data Error: ") + message, record);
    TellRow(record, message);
    ReportRowError(QStringLiteral("Read Data Error, at: ") + FReader->GetRowDesc(), message);
}

void TGridDataConverter::SetValueError(const QString& message, int column, const QString& value) {
    Status().ErrorCount += 1;
    const int record = ProcessedCount() + 1;
    FBadFile->WriteRecord(message, record);
    TellRow(record, message);
    ReportRowError(QStringLiteral("Set Value Error, at ") + FReader->GetRowDesc() +
                       QStringLiteral(", Col: ") + QString::number(column) + QStringLiteral(" [") +
                       FReader->GetColumnName(column) + QStringLiteral("]") +
                       QStringLiteral(", Value: ") + value,
                   message);
}

bool TGridDataConverter::WriteError(const QString& message, bool fromWrite) {
    const QStringList values = fromWrite ? CurrentValues() : QStringList();
    const int record = ProcessedCount() + 1;
    // One failure can cost several rows in batch mode, so the number of failed rows comes from
    // KeepFailedRows and is not assumed to be 1. The current values are passed only for a failure
    // in Write, as after the loop there is no current record.
    const int failed =
        KeepFailedRows(*FWriter, *FBadFile, fromWrite ? &values : nullptr, message, record);
    Status().ErrorCount += failed;
    // a line per row on standard error, with the server's or the value's own words; the rows
    // of a writer that cannot go on are told by the failure that ends the item
    if (fromWrite && FWriter->CurrentRecordFailed() && !FWriter->IsBroken())
        TellRow(record, message);
    if (!FWriter->IsBroken())
        for (const TFailedRow& row : FWriter->GetFailedRows())
            TellRow(row.Record, row.Reason);
    // Rows failed but none can be named, so a single general line stands for all of them.
    if (failed > 0 && !FWriter->CurrentRecordFailed() && FWriter->GetFailedRows().isEmpty())
        LogError(OneLine(message));
    QString text;
    // A batch failure may concern earlier rows than the current one, so the writer's own error
    // list is shown; otherwise the current row is listed column by column, with lengths that help
    // with values too long for a column.
    if (FWriter->IsBatchMode() || !fromWrite) {
        text = FWriter->GetErrors();
    } else {
        text = QStringLiteral("Write Data Error, at: ") + FReader->GetRowDesc() + CrLf;
        for (int i = 0; i < values.size(); ++i) {
            const QString v = values.at(i).trimmed();
            text += QStringLiteral("Col: ") + QString::number(i) + QStringLiteral("  Value: ") + v +
                    QStringLiteral("  Length: ") + QString::number(v.size()) + CrLf;
        }
    }
    ReportRowError(text, message);
    return failed > 0;
}

void TGridDataConverter::ReportUnread() {
    const QList<TDataReader::TUnreadNode> nodes = FReader->UnreadNodes();
    // These count as unread, not as errors: ErrorCount and the error limit are unaffected.
    Status().UnreadCount = static_cast<int>(nodes.size() + FItem->NewColumns.size());
    for (const QString& column : FItem->NewColumns) {
        Status().Notice = QStringLiteral("The column \"%1\" of %2 holds values, but the run's "
                                         "first file has no such column and no column of the "
                                         "table takes it: its values were not imported.")
                              .arg(column, FReader->GetDesc());
        Status().ReportNotice();
        LogError(Status().Notice);
    }
    for (const TDataReader::TUnreadNode& node : nodes) {
        // The last step of the path decides: "a/b/@id" is reported as the attribute "a/b/id".
        const bool attribute = node.Path.section(QLatin1Char('/'), -1).startsWith(QLatin1Char('@'));
        Status().Notice =
            QStringLiteral("The %1 \"%2\" holds values in %3 record(s) from record %4 on, but no "
                           "column takes it (the records the columns were found in lack it): "
                           "its values were not imported.")
                .arg(attribute ? QStringLiteral("attribute") : QStringLiteral("element"),
                     QString(node.Path).remove(QLatin1Char('@')))
                .arg(node.Count)
                .arg(node.FirstRecord);
        Status().ReportNotice();
        LogError(Status().Notice);
    }
}

void TGridDataConverter::AfterLoop() {
    // Comes before the early return, so it runs for writers without batches too.
    ReportUnread();
    if (!FWriter->IsBatchMode())
        return;
    try {
        FWriter->Flush();
    } catch (const Exception& e) {
        if (!WriteError(e.Message(), false))
            FWriterFailed = true; // rows were lost that nobody can name
        if (FWriter->IsBroken()) {
            UpdateConvertedCount(true); // what the table holds
            throw Exception(BrokenText(QStringLiteral(" (the last rows)"), e.Message()));
        }
    }
    UpdateConvertedCount(true);
    Status().ReportProgress();
    // Forced, since the 50 ms limit could otherwise hide the final count from a window.
    LetEventsIn(true);
}

void TGridDataConverter::EndWriterWork() {
    LogDebug(QStringLiteral("TGridDataConverter.EndConvert DataWriter.AfterWork"));
    TDestOptions& dest = *FItem->DestOptions();
    // Lowered before AfterWork, so that if it throws, FinishOpenWriter does not end the same
    // writer a second time.
    dest.WriterStarted = false;
    FWriter->AfterWork();
}

void TGridDataConverter::OnFailed() {
    // a Replace of one file that failed keeps the table's old rows; so does any whose
    // transaction the server rolled back
    if (FWriter != nullptr && (!FItem->DestOptions()->IsNTo1Item || FWriter->IsBroken()))
        if (FWriter->Abandon())
            Status().ConvertedCount = 0;
}

void TGridDataConverter::EndConvert() {
    const TDestOptions& dest = *FItem->DestOptions();
    // stopped by the user or at the error limit: a Replace keeps the old rows
    if ((IsCancelled() || StoppedAtErrorLimit()) && FWriter->Abandon()) {
        Status().ConvertedCount = 0;
        Status().Notice = QStringLiteral("The Replace was rolled back: the table keeps its "
                                         "old rows.");
        Status().ReportNotice();
    }
    try {
        // Items sharing a target leave the writer open until the last of them.
        if (!dest.IsNTo1Item || dest.IsLastItem)
            EndWriterWork();
        LogDebug(QStringLiteral("TGridDataConverter.EndConvert Done"));
    } catch (const Exception& e) {
        if (FWriter->IsBroken()) // a file that could not be written whole fails the item
            throw Exception(BrokenText(QString(), e.Message()));
        const int before = Status().ErrorCount;
        if (!WriteError(e.Message(), false))
            FWriterFailed = true;
        // Takes off only the rows lost while ending: 100 converted with errors rising from 2 to 5
        // gives 97. A count already set to 0 by a rollback stays 0.
        Status().ConvertedCount =
            std::max(0, Status().ConvertedCount - (Status().ErrorCount - before));
        ReportFailure(e.Message());
        FBadFile->Close();
        return;
    }
    FBadFile->Close(); // a file cut short fails the item
    if (FBadFile->HasRecords)
        ReportFailure(QStringLiteral("Please see the Bad File: ") + FBadFile->BadFileName +
                      QLatin1Char('.'));
    TIterativeConverter::EndConvert();
}

// Runs after success, skip and failure alike, so either pointer may still be null. The writer is
// not closed here, because a following item may go on using it.
void TGridDataConverter::Finalize() {
    if (FBadFile != nullptr)
        FBadFile->Finish();
    if (FReader != nullptr)
        FReader->Close();
}

QString TGridDataConverter::FinishOpenWriter() {
    if (FItem == nullptr || FItem->DestOptions() == nullptr ||
        !FItem->DestOptions()->WriterStarted || FItem->DataWriter() == nullptr)
        return QString();
    // EndWriterWork works on FWriter, which may be null if the last item failed early in Init.
    FWriter = FItem->DataWriter();
    try {
        EndWriterWork();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

} // namespace quarvel
