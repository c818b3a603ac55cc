/*
 * Runs a session item after item, where an Exception from one item is recorded and the run goes
 * on. Execute ties the outputer to the converter's status and calls ConvertAll, whose loop has the
 * session configure an item, runs the one converter that all items share and sorts the outcome
 * into Success, Partly or Failed. The counts and name lists it fills stay in the executor for the
 * caller to read afterwards. The session and the outputer have to be set before Execute. The
 * functions at the end register the classes by name.
 */
#include "engine/SessionExecutor.h"

#include "app/App.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "db/DBObjectFactory.h"
#include "engine/CmdLineProcessor.h"
#include "engine/ConvertItem.h"
#include "engine/DestSetOptions.h"
#include "engine/ItemMapOptions.h"
#include "session/SessionObjectFactory.h"
#include "source/FileSourceOptions.h"
#include "source/SourceSetOptions.h"
#include "source/XmlSourceOptions.h"
#include "table/TableCreator.h"
#include "writers/DataWriter.h"

#include <QFile>

namespace quarvel {

TConvertSessionExecutor::TConvertSessionExecutor()
    : FConverter(std::make_unique<TGridDataConverter>()) {}

TConvertSessionExecutor::~TConvertSessionExecutor() = default;

void TConvertSessionExecutor::SetSession(TConvertSession* session) {
    TSessionExecutor::SetSession(session);
    // The converter gets the session's convert item once, here. ConvertAll never sets it again and
    // relies on ConfigOne to bring that same object to the item at hand.
    FConverter->SetConvertItem(TRttiUtil::VerifiedCast<TConvertItem>(
        session->ConvertItem(), QStringLiteral("TConvertItemBase"),
        QStringLiteral("TConvertItem")));
}

// For the lines of the run as a whole. ReportItemFailure goes to the outputer directly instead,
// because it writes a debug line of its own.
void TConvertSessionExecutor::Output(const QString& text) {
    FOutputer->Output(text);
    LogDebug(text);
}

void TConvertSessionExecutor::Stop() {
    // Both calls are needed: the flag keeps the loop in ConvertAll from taking another item, and
    // Cancel addresses the one being converted. The flag is cleared after that loop, so a later
    // run can start.
    Stopping = true;
    FConverter->Cancel();
    FOutputer->Output(QStringLiteral("Stopped"));
}

// Saves the session under the name "recent." plus its extension and copies the text to the debug
// log. An Exception in either part is only logged, so a failed dump does not keep the conversion
// from running.
void TConvertSessionExecutor::DumpSession() {
    QString file;
    try {
        file = GetAppDataDir(QStringLiteral("Quarvel")) + QStringLiteral("recent.") +
               FSession->DefaultExt();
        // Trying the file before the save gives an unwritable place its own message and ends the
        // dump early.
        TryCreateFile(file);
    } catch (const Exception& e) {
        LogDebug(QStringLiteral("Cannot create template session file \"") + file +
                 QStringLiteral("\": ") + e.Message());
        return;
    }
    try {
        FSession->SaveModels(file);
        QFile f(file);
        if (f.open(QIODevice::ReadOnly))
            LogDebug(QString::fromUtf8(f.readAll()));
    } catch (const Exception& e) {
        LogDebug(QStringLiteral("Cannot dump session file: ") + e.Message());
    }
}

// True means that ConvertAll reached its end, not that the items succeeded: those results are in
// Failed, FailedItems and PartlyItems. An Exception that escapes the item loop gives false.
bool TConvertSessionExecutor::Execute() {
    if (TApp::HasInstance() && TApp::GetInstance()->IsGUIMode())
        DumpSession();
    bool result = false;
    try {
        ItemCount = FSession->ItemCount();
        if (FBatchOutputer != nullptr) {
            FBatchOutputer->Reset();
            FBatchOutputer->SetItemCount(ItemCount);
        }
        FConvertOutputer = TRttiUtil::VerifiedCast<TConvertOutputer>(
            FOutputer, QStringLiteral("TOutputer"), QStringLiteral("TConvertOutputer"));
        FConvertOutputer->SetStatus(&FConverter->Status());
        FConvertOutputer->AttachToStatus();
        ConvertAll();
        result = true;
    } catch (const Exception& e) {
        FOutputer->Output(e.Message());
        LogError(QStringLiteral("In TConvertSessionExecutor.Execute, ") + e.Message());
    }
    TExceptionStat::ReportIfAny(QStringLiteral("Convert Has Exception."));
    return result;
}

void TConvertSessionExecutor::ConvertAll() {
    const QString noun = TConvertTypeOptions::SetNoun(FSession->ConvertTypeOptions()->SourceType);
    // Cleared ahead of the folder check, so that if it throws, the caller does not find the counts
    // and names of an earlier run here.
    TotalConverted = 0;
    TotalRejected = 0;
    TotalUnread = 0;
    ErrorLimitStops.clear();
    Stopped = false;
    Failed.clear();
    Succeeded.clear();
    FailedItems = 0;
    PartlyItems = 0;
    // a folder run needs its folders before any file is touched
    if (auto* set = dynamic_cast<TNItemSourceSetOptions*>(FSession->SourceSetOptions()))
        if (auto* folder = dynamic_cast<TFolderChoiceOptions*>(&set->ChoiceOptions()))
            folder->CheckFolders();
    if (auto* dest =
            dynamic_cast<TDestOptions*>(FSession->DestSetOptions()->CurrentDestOptions())) {
        // Flags left over from an earlier run would tell this run's first file that the writer is
        // already prepared and at work.
        dest->WriterPrepared = false;
        dest->WriterStarted = false;
    }
    FConverter->ProcessEvents = AppHooks().ProcessEvents;
    Output(QStringLiteral("Start Convert"));
    int attempted = 0;
    // A stop is looked at between items. StopRequested is shared by the whole program and is not
    // reset here, so while it is set no item is begun.
    for (int i = 0; i < ItemCount && !Stopping && !TIterativeConverter::StopRequested.load(); ++i) {
        // Counted before the item is configured, so that one failing in ConfigOne is an attempted
        // item too.
        attempted = i + 1;
        QString name;
        try {
            FSession->ConfigOne(i);
            if (auto* source = FConverter->ConvertItem()->SourceOptions())
                name = source->GetSourcePath();
        } catch (const Exception& e) {
            // The path is asked for again because ConfigOne may have set it before it threw.
            // Without one the position stands in, counted from 1 in the report and from 0 in the
            // Failed list.
            if (auto* source = FConverter->ConvertItem()->SourceOptions())
                name = source->GetSourcePath();
            ReportItemFailure(e.Message(), QStringLiteral("ConvertSession.ConfigOne(%1)").arg(i),
                              name.isEmpty() ? QStringLiteral("Item %1").arg(i + 1) : name);
            Failed.append(name.isEmpty() ? QStringLiteral("Item on index: %1").arg(i) : name);
            continue;
        }
        if (FSession->WantsData()) {
            try {
                FConverter->Execute();
            } catch (const std::exception& failure) {
                // any failure, an allocation's too, fails the item and the run goes on
                const Exception e(MessageOf(failure));
                // The step tells where the converter was. While none is set, the debug line falls
                // back to the message and the report below to "Init".
                const QString reason =
                    FConverter->CurrentStep().isEmpty() ? e.Message() : FConverter->CurrentStep();
                LogDebug(QStringLiteral("MaybeExceptReason: %1 , DataIndex: %2. ")
                             .arg(reason)
                             .arg(FConverter->ProcessedCount()));
                ReportItemFailure(e.Message(), QStringLiteral("GridDataConverter.Execute"), name,
                                  QStringLiteral("Item: ") + name + QStringLiteral(", step: ") +
                                      (FConverter->CurrentStep().isEmpty()
                                           ? QStringLiteral("Init")
                                           : FConverter->CurrentStep()) +
                                      QStringLiteral(", records processed: ") +
                                      QString::number(FConverter->ProcessedCount()));
                Failed.append(name);
                // the rows the table got before the failure, and those it refused
                TotalConverted += FConverter->Status().ConvertedCount;
                TotalRejected += FConverter->Status().ErrorCount;
                continue;
            }
        }
        try {
            FSession->AfterConvertOne(i);
        } catch (const Exception& e) {
            // The rows are already through at this point, so the failure is only logged and the
            // item keeps the result its counts give it.
            LogDebug(QStringLiteral("ConvertSession.AfterConvertOne(%1): ").arg(i) + e.Message());
        }
        const TConvertStatus& status = FConverter->Status();
        // An item of 1,000 rows that stops with 120 processed leaves 880 never tried. The max
        // keeps that number from going negative if more were processed than TotalRows says, and
        // with no positive TotalRows the text gives no number.
        if (FConverter->StoppedAtErrorLimit()) {
            // the error limit ends the item: what it did not try is said
            const QString untried =
                status.TotalRows > 0
                    ? QStringLiteral("%1 records were never tried")
                          .arg(std::max(0, status.TotalRows - FConverter->ProcessedCount()))
                    : QStringLiteral("the records after it were never tried");
            ErrorLimitStops.append(
                QStringLiteral("%1 stopped at record %2 after %3 rejected rows, beyond the "
                               "error limit of %4 (maxerrors=, or the session's ErrorsToAllow); "
                               "%5.")
                    .arg(name)
                    .arg(FConverter->ProcessedCount())
                    .arg(status.ErrorCount)
                    .arg(FConverter->MaxErrors)
                    .arg(untried));
            Output(ErrorLimitStops.last());
        }
        // A cancelled item alone does not set Stopped; the program-wide request must be there as
        // well.
        if (FConverter->IsCancelled() && TIterativeConverter::StopRequested.load())
            Stopped = true;
        TotalConverted += status.ConvertedCount;
        TotalRejected += status.ErrorCount;
        TotalUnread += status.UnreadCount;
        QString result;
        // The order decides: a writer failure outweighs a cancel or rejected rows. An item with
        // 500 rows converted and 2 rejected is "Partly", and its name joins Failed, not Succeeded.
        if (FConverter->WriterFailed()) {
            result = QStringLiteral("Failed");
            Failed.append(name);
            ++FailedItems;
        } else if (FConverter->IsCancelled() || status.ErrorCount > 0) {
            result = QStringLiteral("Partly");
            Failed.append(name);
            ++PartlyItems;
        } else {
            result = QStringLiteral("Success");
            Succeeded.append(name);
        }
        ReportItemStatus(result);
    }
    Stopping = false;
    // the writer of an N-to-1 run whose last files failed before their rows is ended here
    const QString unfinished = FConverter->FinishOpenWriter();
    // The text is empty unless ending the writer failed. Such a failure belongs to no single item,
    // so it raises FailedItems but adds no name to Failed.
    if (!unfinished.isEmpty()) {
        ++FailedItems;
        Output(QStringLiteral("Convert Failed"));
        Output(QStringLiteral("ConvertSessionExecutor.Convert DataWriter.AfterWork Exception"));
        Output(unfinished);
    }
    Output(QStringLiteral("Total Convert Records: ") + QString::number(TotalConverted));
    Output(QStringLiteral("End Convert"));
    if (ItemCount > 1) {
        // An attempted item ends up in either Failed or Succeeded, which is why a subtraction
        // gives the succeeded count. Five items with four attempted and one failed read Total 5,
        // Converted 4, Succeeded 3, Failed 1.
        const int f = static_cast<int>(Failed.size());
        Output(QStringLiteral("Total %1 %2").arg(ItemCount).arg(noun));
        Output(QStringLiteral("Converted %1 %2").arg(attempted).arg(noun));
        Output(QStringLiteral("Succeeded %1 %2").arg(attempted - f).arg(noun));
        Output(QStringLiteral("Failed (partly) %1 %2").arg(f).arg(noun));
        if (f > 0) {
            Output(QStringLiteral("Failed (partly) ") + noun + QLatin1Char(':'));
            for (const QString& name : Failed)
                Output(name);
        }
    }
    if (FBatchOutputer != nullptr)
        FBatchOutputer->SetTotalRecords(TotalConverted);
    // Only the fully converted names are handed over, so an item with a single rejected row is
    // left out. The failures that come back are output and logged but change no count.
    MoveFailures = FSession->SourceSetOptions()->ItemsConverted(Succeeded);
    for (const QString& failure : MoveFailures) {
        Output(failure);
        LogError(failure);
    }
}

// Counts the failure and reports the item's status itself. The caller adds the name to Failed and
// must then skip the rest of the loop body, or the item would be counted and shown twice.
void TConvertSessionExecutor::ReportItemFailure(const QString& message, const QString& where,
                                                const QString& item, const QString& detail) {
    FOutputer->Output(QStringLiteral("Convert Failed"));
    FOutputer->Output(QStringLiteral("ConvertSessionExecutor.Convert ") + where +
                      QStringLiteral(" Exception"));
    FOutputer->Output(message);
    if (!detail.isEmpty())
        FOutputer->Output(detail);
    // The whole trimmed text has to match, so a longer message that merely contains these words
    // gets no hint.
    if (message.trimmed() == QStringLiteral("I/O error 32"))
        FOutputer->Output(QStringLiteral("Please close data file if it is opened in other "
                                         "application."));
    ++FailedItems;
    ReportItemStatus(QStringLiteral("Failed"));
    // the log file has the step; standard error the item and what went wrong
    LogDebug(QStringLiteral("In ") + where + QStringLiteral(", ") + message);
    LogFatal(item.isEmpty() ? message : item + QStringLiteral(": ") + message);
}

void TConvertSessionExecutor::ReportItemStatus(const QString& result) {
    if (FBatchOutputer == nullptr)
        return;
    QString name;
    FSession->GetCurrentSourceName(name);
    // The item begins and ends in one go, after its conversion, so a display receives the name and
    // the result together.
    FBatchOutputer->BeginItem(name);
    FBatchOutputer->EndItem(result);
    // A failed item may never have reached the converter, whose status could then still hold the
    // counts of the item before.
    if (result != QStringLiteral("Failed"))
        FBatchOutputer->SetItemRows(FConverter->Status().ConvertedCount);
    QString dest;
    FSession->GetCurrentDestName(dest);
    FBatchOutputer->SetItemMessage(dest);
}

} // namespace quarvel

namespace quarvel {

// Has to run before a session is built, since the objects of a session are made from registered
// class names.
void RegisterImportLayers() {
    RegisterSessionLayer();
    RegisterSourceClasses();
    RegisterDBClasses();
    RegisterTableClasses();
    RegisterWriterClasses();
    RegisterEngineClasses();
}

void RegisterEngineClasses() {
    TRttiUtil::RegisterClass<TTableDestOptions>(QStringLiteral("TTableDestOptions"));
    // The sets need the item type in their constructor, so they register a function that takes it
    // from the first text argument. A missing argument arrives as an empty string.
    TRttiUtil::RegisterClass(QStringLiteral("T1ItemDestSetOptions"), [](const TCreateArgs& a) {
        return std::make_unique<T1ItemDestSetOptions>(a.Texts.value(0));
    });
    TRttiUtil::RegisterClass(QStringLiteral("TNItemDestSetOptions"), [](const TCreateArgs& a) {
        return std::make_unique<TNItemDestSetOptions>(a.Texts.value(0));
    });
    TRttiUtil::RegisterClass<T1To1ItemMapOptions>(QStringLiteral("T1To1ItemMapOptions"));
    TRttiUtil::RegisterClass<TNTo1ItemMapOptions>(QStringLiteral("TNTo1ItemMapOptions"));
    TRttiUtil::RegisterClass<TConvertItem>(QStringLiteral("TConvertItem"));
    TRttiUtil::RegisterClass<TConvertSessionExecutor>(QStringLiteral("TConvertSessionExecutor"));
    TRttiUtil::RegisterClass(QStringLiteral("TLogConvertOutputer"), [](const TCreateArgs& a) {
        // The log file name is the second text argument. If it is missing, the name is empty and
        // the outputer writes no file.
        return std::make_unique<TLogConvertOutputer>(a.Texts.value(1));
    });
    InstallCmdLine();
}

} // namespace quarvel
