/*
 * Supplies the shared parts of reading a source row by row: a file-based reader that checks its
 * file and can append the file's name as a last column, and decorators that narrow another reader.
 * Decorators hold no data; they translate column or row indexes and pass the call to the inner
 * reader, so they can be stacked and the inner reader must outlive them. A file has to be accepted
 * by SetFileName before its line count, log text or bad-record file name mean anything.
 */
#include "source/DataReader.h"

#include "app/Log.h"
#include "app/Settings.h"
#include "app/TextEncoding.h"
#include "platform/Exception.h"
#include "platform/Paths.h"

#include <QFileInfo>

namespace quarvel {

QString TDataReader::GetDebugInfo() const {
    return QStringLiteral("DataReader class ") + ClassName() + QStringLiteral("\r\n Desc: ") +
           GetDesc();
}

// --- TFileReader ---

void TFileReader::SetFileName(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        throw Exception(QStringLiteral("Can not find file: ") + path);
    if (!info.isFile()) // a folder, a FIFO, a device: nothing to read to an end
        throw Exception(QStringLiteral("%1 is not a regular file.").arg(path));
    if (info.size() == 0)
        throw Exception(QStringLiteral("The file is empty: ") + path);
    FFileName = path;
    // Drops the previous file's count so that LineCount works it out again for the new path.
    FLineCount = -1;
}

qint64 TFileReader::LineCount() const {
    // When no counting is needed, 0 is stored, so the question is settled after the first call
    // either way.
    if (FLineCount < 0)
        FLineCount = NeedCountLines() ? TFileLineCountCache::GetLineCount(FFileName) : 0;
    return FLineCount;
}

void TFileReader::LogFileInfo() {
    if (!TLog::GlobalLogger().Accepts(TLogLevel::Debug) || TDebugHelper::IsLogged(FFileName))
        return;
    LogDebug(FFileName);
    LogDebug(GetFileSizeText(FFileName));
    if (NeedCountLines())
        LogDebug(QString::number(LineCount()) + QStringLiteral(" lines"));
    if (NeedLogFileHead())
        LogDebug(GetFilePreviewText(FFileName, LineCount()));
    // Marked last, so a file whose description fails with an exception is described again next
    // time.
    TDebugHelper::MarkLogged(FFileName);
}

// The file name column follows the data columns: with three of them it has index 3 and the count
// is 4.
int TFileReader::GetColumnCount() const {
    return static_cast<int>(FColumns.size()) + (FileNameAsColumn ? 1 : 0);
}

QString TFileReader::GetColumnName(int i) const {
    if (FileNameAsColumn && i == FColumns.size())
        return QStringLiteral("FileName");
    return FColumns.at(i);
}

QString TFileReader::GetValue(int i) {
    if (FileNameAsColumn && i == FColumns.size()) {
        QString name = QFileInfo(FFileName).fileName();
        if (WithoutExt) {
            const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
            if (dot >= 0) {
                const QString ext = name.mid(dot);
                name.remove(name.indexOf(ext), ext.size());
            }
        }
        return name;
    }
    return GetFieldValue(i);
}

// Goes straight to FieldValueInto without calling FilteredValue, so a subclass that changes
// filtered values must cover both paths.
void TFileReader::FilteredValueInto(int i, QString& out) {
    if (FileNameAsColumn && i == FColumns.size())
        out = GetValue(i);
    else
        FieldValueInto(i, out);
}

// "orders.xml" becomes "orders_bad.txt" and "orders.txt" becomes "orders_bad.csv"; the folder part
// is kept, and a name without a suffix just gains "_bad.txt".
QString TFileReader::BadFileNameOf(const QString& fileName) {
    const QFileInfo info(fileName);
    const QString suffix = info.suffix();
    const QString ext = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
    const QString badExt = (ext == QStringLiteral(".txt") || ext == QStringLiteral(".xls") ||
                            ext == QStringLiteral(".xlsx"))
                               ? QStringLiteral(".csv")
                               : QStringLiteral(".txt");
    return fileName.left(fileName.size() - ext.size()) + QStringLiteral("_bad") + badExt;
}

QString TFileReader::GetBadFileName() const {
    return BadFileNameOf(FFileName);
}

// --- decorators ---

QString TFilterDataReader::GetDebugInfo() const {
    return QStringLiteral("FilterDataReader class ") + ClassName() + QStringLiteral("\r\n ") +
           FInner->GetDebugInfo();
}

int TPartColumnDataReader::InnerIndex(int i) const {
    // A position past the end of the list also yields -1, an empty column. The error text counts
    // columns from 1, so index 7 is reported as column 8.
    const int p = FColumnIndexes->value(i, QStringLiteral("-1")).toInt();
    if (p < -1 || p >= Inner()->GetColumnCount())
        throw Exception(QStringLiteral("The session selects source column %1, but %2 has %3 "
                                       "columns: choose the columns again (session key "
                                       "\"Columns\").")
                            .arg(p + 1)
                            .arg(Inner()->GetDesc())
                            .arg(Inner()->GetColumnCount()));
    return p;
}

QString TPartColumnDataReader::GetColumnName(int i) const {
    const int p = InnerIndex(i);
    return p == -1 ? QString() : Inner()->GetColumnName(p);
}

QString TPartColumnDataReader::GetValue(int i) {
    const int p = InnerIndex(i);
    return p == -1 ? QString() : Inner()->GetValue(p);
}

QString TPartColumnDataReader::FilteredValue(int i) {
    const int p = InnerIndex(i);
    return p == -1 ? QString() : Inner()->FilteredValue(p);
}

void TPartColumnDataReader::FilteredValueInto(int i, QString& out) {
    const int p = InnerIndex(i);
    // Clears the caller's buffer, which may still hold the value of an earlier column or row.
    if (p == -1)
        out = QString();
    else
        Inner()->FilteredValueInto(p, out);
}

TPartColumnDataReader* TPartColumnDataReaderAdapter::Wrap(TDataReader* inner,
                                                          const QStringList* columnIndexes) {
    // Destroys the reader of the previous call, so pointers obtained from it must no longer be
    // used.
    FReader = std::make_unique<TPartColumnDataReader>(inner, columnIndexes);
    return FReader.get();
}

bool TPartRowDataReader::HasNext() {
    if (!Inner()->IsStreaming())
        return Inner()->HasNext();
    // Skipping 2 rows makes FFirstRow 3: the inner reader is moved on to row 3, which is row 1 of
    // the window. With 5 rows to read, inner row 7 is the last accepted and row 8 ends the loop.
    while (Inner()->GetRowIndex() < FFirstRow && Inner()->HasNext())
        Inner()->Next();
    return Inner()->HasNext() && GetRowIndex() <= FMaxRows;
}

int TPartRowDataReader::GetRowCount() const {
    // An unknown count stays -1, distinct from the 0 of an empty window. Otherwise, skipping 2 and
    // reading 5 of 10 rows leaves 8, cut to 5; of 1 row it leaves -1, raised to 0.
    if (Inner()->GetRowCount() < 0)
        return -1;
    int count = Inner()->GetRowCount() - (FFirstRow - 1);
    if (FMaxRows < count)
        count = FMaxRows;
    return count < 0 ? 0 : count;
}

} // namespace quarvel
