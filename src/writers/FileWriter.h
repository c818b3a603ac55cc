#pragma once

#include "writers/DataWriter.h"

#include <QFile>
#include <QStringEncoder>
#include <memory>

namespace quarvel {

// What the text-file writers share: the file name with date placeholders, the encoding with its
// byte-order mark, and the column lists.
class TFileWriter : public TDataWriter {
public:
    QUARVEL_CLASS(TFileWriter)
    // "ANSI", "UTF-8", "UTF-8 + BOM", "Unicode", "Unicode Big Endian"; any other text is
    // UTF-16 little-endian without a mark.
    static QByteArray ByteOrderMark(const QString& encoding);
    static QByteArray Encode(const QString& text, const QString& encoding);

    QStringList GetFieldNames() const override { return FieldNames; }
    QString GetDesc() const override { return QStringLiteral("To File: ") + FileName; }
    void InitBySourceTableStruct(TTableStruct& source) override;

    // name: "#yyyy#", "#mm#", "#dd#", "#hh#", "#mi#", "#ss#" become the current time.
    void SetFileName(const QString& name);
    void SetEncoding(const QString& encoding) { Encoding = encoding; }
    void SetFieldNames(const QStringList& names) { FieldNames = names; }

    QString SourceName;
    TFieldTypeMap FieldTypes; // of the source
    QString Encoding;
    QString FileNameTemplate;
    QString FileName;
    QStringList FieldNames;
    QStringList SourceFieldNames;
};

// A text file written from its start: an existing file of the name becomes "<name>.bak".
class TFlatFileWriter : public TFileWriter {
public:
    QUARVEL_CLASS(TFlatFileWriter)
    ~TFlatFileWriter() override;
    void AfterWork() override { CloseFile(); }

    // Creates the folders, keeps an existing file as ".bak", writes the byte-order mark; with
    // AppendToFile an existing file is written on after its end.
    void OpenFile();
    bool AppendToFile = false;
    void CloseFile();
    bool IsOpen() const { return FFile != nullptr; }
    // Appends text in the file's encoding; raises an error naming the file when it fails.
    void WriteText(const QString& text);

    // A file that could not be written whole (a full disk) ends the run; it is removed, so
    // that no part of it passes for the whole.
    bool IsBroken() const override { return !FFailure.isEmpty(); }
    QString BrokenReason() const override { return FFailure; }
    bool Abandon() override;

private:
    // The error of a failed write, with the reason the system gives.
    [[noreturn]] void Fail(const QString& what, const QString& systemError);

    QString FFailure;
    std::unique_ptr<QFile> FFile;
    QByteArray FEncoded; // what WriteText last encoded; its memory is reused
    const QByteArray& EncodeInto(const QString& text);
};

// Delimited text, one record per line.
class TTxtWriter : public TFlatFileWriter {
public:
    QUARVEL_CLASS(TTxtWriter)
    void BeforeWork() override;
    void BeginRecord() override { CurrentLine.clear(); }
    void SetValue(int index, const QString& value) override;
    void Write() override { WriteText(CurrentLine + QStringLiteral("\r\n")); }

    void SetDelimiter(const QString& delimiter) { Delimiter = delimiter; }
    void SetQuoteChar(const QString& quote) { QuoteChar = quote; }
    void SetWriteHeader(bool on) { WriteHeader = on; }
    void SetSourceFieldNames(const QStringList& names) { SourceFieldNames = names; }

    QString CurrentLine;
    QString Delimiter = QStringLiteral(",");
    QString QuoteChar = QStringLiteral("\"");
    bool WriteHeader = false;
    bool TrailingDelimiter = false;
    bool QuoteAll = true;
    bool SingleLine = true;

private:
    QString Quoted(const QString& value) const;
};

// The "Save To SQL File" output: one literal statement per record.
class TSqlWriter : public TFlatFileWriter {
public:
    QUARVEL_CLASS(TSqlWriter)
    TSqlWriter();
    ~TSqlWriter() override;

    void BeforeWork() override;
    void BeginRecord() override;
    void SetValue(int index, const QString& value) override;
    void Write() override;
    void InitBySourceTableStruct(TTableStruct& source) override;
    bool NeedReadSourceSample() const override { return true; }
    void ReadSourceSample(const QList<QStringList>& rows) override;
    void SetSourceColumns(const QList<int>& columns) override {
        FSqlCreator->TableStruct()->SourceColumns = columns;
    }

    void SetTableStruct(TTableStruct* tableStruct);
    TSqlCreator& SqlCreator() const { return *FSqlCreator; }

    QString CurrentStatement;
    QString StatementTemplate;
    // Written before the first statement: the CREATE TABLE of a table the script makes.
    QString Prologue;

private:
    std::unique_ptr<TSqlCreator> FSqlCreator;
    TStatementTemplate FTemplate;
    QStringList FLiterals; // per field; kept from record to record for their memory
    std::vector<TSqlCreator::TFieldValue> FValues; // per field, likewise
    QList<bool> FAssigned;                         // which fields the current record has set
};

} // namespace quarvel
