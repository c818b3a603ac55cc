#pragma once

#include "platform/Object.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

namespace quarvel {

// The row and column interface of every source: open, position, step through rows, ask for
// column names and values, and describe the source for the log and the bad-record file.
class TDataReader : public TObject {
public:
    QString ClassName() const override { return QStringLiteral("TDataReader"); }

    virtual int GetRowIndex() const { return FRowIndex; }
    virtual QString GetRowDesc() const {
        return QStringLiteral(" Row ") + QString::number(FRowIndex);
    }
    virtual bool HasColumnNames() const { return FHasColumnNames; }
    virtual QString GetDebugInfo() const;
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual void Reopen() { Open(); }
    // n hints that only the first n rows will be read.
    virtual void OpenFirst(int n) { Open(); }
    // Makes row k (counted from 1) current.
    virtual void GotoIndex(int k) = 0;
    virtual bool HasNext() = 0;
    virtual void Next() = 0;
    virtual QString GetColumnName(int i) const = 0;
    virtual QString GetValue(int i) = 0;
    // The value the record loop hands to the writer.
    virtual QString FilteredValue(int i) { return GetValue(i); }
    // The same into out, reusing its buffer where the reader can.
    virtual void FilteredValueInto(int i, QString& out) { out = FilteredValue(i); }
    virtual int GetRowCount() const = 0;
    virtual int GetColumnCount() const = 0;
    virtual bool IsStreaming() const { return false; }
    // How much of its source a streaming reader has read, 0 to 100; -1 when it cannot tell.
    virtual int PercentRead() const { return -1; }
    virtual QString GetDesc() const = 0;
    virtual QString GetBadFileName() const = 0;

    // An element or attribute that held values in records read since Open but is no column of
    // the reader (it first appeared after the records its columns were found in): its values
    // were not read.
    struct TUnreadNode {
        QString Path; // "Order/Discount", "Order/Line/@code"
        int FirstRecord = 0;
        qint64 Count = 0;
    };
    virtual QList<TUnreadNode> UnreadNodes() const { return {}; }

    bool FileNameAsColumn = false;
    bool WithoutExt = false;

protected:
    bool FHasColumnNames = false;
    int FRowIndex = 0;
};

// What file-based readers share: the checked source file, its description in the log, and the
// optional "FileName" column.
class TFileReader : public TDataReader {
public:
    QString ClassName() const override { return QStringLiteral("TFileReader"); }

    // Raises "Can not find file: " or "The file is empty: " + path, keeping the previous file.
    void SetFileName(const QString& path);
    const QString& FileName() const { return FFileName; }
    // Counted at the first question: only the debug log needs it.
    qint64 LineCount() const;
    // Describes the file in the debug log once per file name.
    void LogFileInfo();

    virtual bool NeedLogFileHead() const { return true; }
    virtual bool NeedCountLines() const { return true; }
    // The value of data column i (the "FileName" column excluded).
    virtual QString GetFieldValue(int i) = 0;
    // The same into out, reusing its buffer where the reader can.
    virtual void FieldValueInto(int i, QString& out) { out = GetFieldValue(i); }
    void FilteredValueInto(int i, QString& out) override;

    int GetColumnCount() const override;
    QString GetColumnName(int i) const override;
    QString GetValue(int i) override;
    QString GetDesc() const override { return QStringLiteral("From File: ") + FFileName; }
    QString GetBadFileName() const override;
    static QString BadFileNameOf(const QString& fileName);

    const QStringList& Columns() const { return FColumns; }

protected:
    QStringList FColumns;

private:
    QString FFileName;
    mutable qint64 FLineCount = -1; // -1 until counted
};

// Forwards everything to the reader it decorates (not owned).
class TFilterDataReader : public TDataReader {
public:
    QString ClassName() const override { return QStringLiteral("TFilterDataReader"); }
    explicit TFilterDataReader(TDataReader* inner) : FInner(inner) {}
    TDataReader* Inner() const { return FInner; }

    int GetRowIndex() const override { return FInner->GetRowIndex(); }
    QString GetRowDesc() const override { return FInner->GetRowDesc(); }
    bool HasColumnNames() const override { return FInner->HasColumnNames(); }
    QString GetDebugInfo() const override;
    void Open() override { FInner->Open(); }
    void Close() override { FInner->Close(); }
    void Reopen() override { Open(); }
    void OpenFirst(int) override { Open(); }
    void GotoIndex(int k) override { FInner->GotoIndex(k); }
    bool HasNext() override { return FInner->HasNext(); }
    void Next() override { FInner->Next(); }
    QString GetColumnName(int i) const override { return FInner->GetColumnName(i); }
    QString GetValue(int i) override { return FInner->GetValue(i); }
    QString FilteredValue(int i) override { return FInner->FilteredValue(i); }
    void FilteredValueInto(int i, QString& out) override { FInner->FilteredValueInto(i, out); }
    int GetRowCount() const override { return FInner->GetRowCount(); }
    int GetColumnCount() const override { return FInner->GetColumnCount(); }
    bool IsStreaming() const override { return FInner->IsStreaming(); }
    int PercentRead() const override { return FInner->PercentRead(); }
    QString GetDesc() const override { return FInner->GetDesc(); }
    QString GetBadFileName() const override { return FInner->GetBadFileName(); }
    QList<TUnreadNode> UnreadNodes() const override { return FInner->UnreadNodes(); }

private:
    TDataReader* FInner;
};

// Shows a chosen subset and order of the inner reader's columns; "-1" is an empty column.
class TPartColumnDataReader : public TFilterDataReader {
public:
    QString ClassName() const override { return QStringLiteral("TPartColumnDataReader"); }
    // The index list belongs to the caller and is not copied.
    TPartColumnDataReader(TDataReader* inner, const QStringList* columnIndexes)
        : TFilterDataReader(inner), FColumnIndexes(columnIndexes) {}
    int GetColumnCount() const override { return static_cast<int>(FColumnIndexes->size()); }
    QString GetColumnName(int i) const override;
    QString GetValue(int i) override;
    QString FilteredValue(int i) override;
    void FilteredValueInto(int i, QString& out) override;

private:
    // The inner reader's column of column i; -1 for an empty one. Raises an error naming the
    // column when a stale selection (a session made for another file) asks for one the inner
    // reader does not have.
    int InnerIndex(int i) const;
    const QStringList* FColumnIndexes;
};

// Holds the current column subset reader over a source's reader.
class TPartColumnDataReaderAdapter : public TObject {
public:
    QString ClassName() const override { return QStringLiteral("TPartColumnDataReaderAdapter"); }
    TPartColumnDataReader* Wrap(TDataReader* inner, const QStringList* columnIndexes);
    TPartColumnDataReader* Reader() const { return FReader.get(); }

private:
    std::unique_ptr<TPartColumnDataReader> FReader;
};

// Shows a window of the inner reader's rows: rowsToRead rows after skipping rowsToSkip.
class TPartRowDataReader : public TFilterDataReader {
public:
    QString ClassName() const override { return QStringLiteral("TPartRowDataReader"); }
    TPartRowDataReader(TDataReader* inner, int rowsToRead, int rowsToSkip)
        : TFilterDataReader(inner), FFirstRow(rowsToSkip + 1), FMaxRows(rowsToRead) {}
    int GetRowCount() const override;
    void GotoIndex(int k) override { Inner()->GotoIndex(k + FFirstRow - 1); }
    int GetRowIndex() const override { return Inner()->GetRowIndex() - FFirstRow + 1; }
    // Over a reader that cannot count, the skipped rows are passed at the first question and
    // the window ends after its last row.
    bool HasNext() override;

private:
    int FFirstRow;
    int FMaxRows;
};

} // namespace quarvel
