/*
 * Writes records to files, as delimited text or as SQL statements, in a chosen encoding. The text
 * and SQL writers format a record and pass the finished text to WriteText, which encodes it and
 * writes it to the file opened by OpenFile. Output is buffered, so a full disk may show up only in
 * CloseFile. Failed writes and flushes go through Fail, which remembers the first one; that memory
 * lets Abandon tell an incomplete file from one that was never started.
 */
#include "writers/FileWriter.h"

#include "app/Log.h"
#include "values/ValueHelpers.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace quarvel {

namespace {
const QString CrLf = QStringLiteral("\r\n");

// Why a write failed: the system's words ("No space left on device"), which the file's own
// error text does not always carry.
QString ErrorText(const QFile& file) {
    // errno keeps the code of an earlier failure, so callers set it to 0 right before the
    // operation they ask about. If it is still 0, the file's own text is used.
    if (errno != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return file.errorString();
}
} // namespace

// --- TFileWriter ---

QByteArray TFileWriter::ByteOrderMark(const QString& encoding) {
    if (encoding == QStringLiteral("UTF-8 + BOM"))
        return QByteArray("\xEF\xBB\xBF", 3);
    if (encoding == QStringLiteral("Unicode"))
        return QByteArray("\xFF\xFE", 2);
    if (encoding == QStringLiteral("Unicode Big Endian"))
        return QByteArray("\xFE\xFF", 2);
    return QByteArray();
}

QByteArray TFileWriter::Encode(const QString& text, const QString& encoding) {
    // UTF-16 little endian serves "Unicode" and also any name not listed below; for such a name
    // ByteOrderMark returns no mark.
    QStringConverter::Encoding e = QStringConverter::Utf16LE;
    if (encoding == QStringLiteral("ANSI"))
        e = QStringConverter::System;
    else if (encoding == QStringLiteral("UTF-8") || encoding == QStringLiteral("UTF-8 + BOM"))
        e = QStringConverter::Utf8;
    else if (encoding == QStringLiteral("Unicode Big Endian"))
        e = QStringConverter::Utf16BE;
    if (e == QStringConverter::Utf8)
        return text.toUtf8();
    QStringEncoder encoder(e, QStringConverter::Flag::Stateless);
    return encoder.encode(text);
}

void TFileWriter::InitBySourceTableStruct(TTableStruct& source) {
    SourceName = source.TableName;
    // Names set beforehand stay, while SourceFieldNames takes the source's own. The two lists are
    // matched by position: a source column "Amt" written as "Total" still finds its type under
    // "Amt".
    if (FieldNames.isEmpty())
        FieldNames = source.FieldNames;
    SourceFieldNames = source.FieldNames;
    FieldTypes = source.FieldTypes;
}

void TFileWriter::SetFileName(const QString& name) {
    FileNameTemplate = name;
    FileName = name.contains(QLatin1Char('#')) ? ExpandDateMacros(name) : name;
}

// --- TFlatFileWriter ---

TFlatFileWriter::~TFlatFileWriter() = default;

void TFlatFileWriter::OpenFile() {
    // Finishes a file still open from before, and raises if its last bytes cannot be written.
    CloseFile();
    const QFileInfo info(FileName);
    if (!QDir().mkpath(info.absolutePath()))
        throw Exception(QStringLiteral("Cannot create the folder of \"%1\".").arg(FileName));
    // An existing file is continued without a byte order mark, which belongs at the start of a
    // file only.
    if (AppendToFile && QFile::exists(FileName)) {
        auto file = std::make_unique<QFile>(FileName);
        if (!file->open(QIODevice::Append))
            throw Exception(
                QStringLiteral("Cannot write \"%1\": %2").arg(FileName, file->errorString()));
        FFile = std::move(file);
        return;
    }
    if (QFile::exists(FileName)) {
        const QString backup = FileName + QStringLiteral(".bak");
        // QFile::rename does not overwrite, so the previous backup has to go first. Writing
        // "data.txt" again leaves the last run's content in "data.txt.bak"; one older copy is
        // kept.
        if (QFile::exists(backup) && !QFile::remove(backup))
            throw Exception(QStringLiteral("Cannot replace \"%1\".").arg(backup));
        if (!QFile::rename(FileName, backup))
            throw Exception(
                QStringLiteral("Cannot rename \"%1\" to \"%2\".").arg(FileName, backup));
    }
    auto file = std::make_unique<QFile>(FileName);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Exception(
            QStringLiteral("Cannot create \"%1\": %2").arg(FileName, file->errorString()));
    FFile = std::move(file);
    const QByteArray mark = ByteOrderMark(Encoding);
    if (!mark.isEmpty() && FFile->write(mark) != mark.size())
        throw Exception(
            QStringLiteral("Cannot write \"%1\": %2").arg(FileName, FFile->errorString()));
}

void TFlatFileWriter::CloseFile() {
    if (!FFile)
        return;
    errno = 0;
    // Flushed separately because close reports no result. The error text is taken while the file
    // object still exists, and FFile is reset before Fail raises, so a second CloseFile does
    // nothing.
    const bool flushed = FFile->flush();
    const QString error = ErrorText(*FFile);
    FFile->close();
    FFile.reset();
    if (!flushed)
        Fail(QStringLiteral("Cannot write \"%1\"").arg(FileName), error);
}

void TFlatFileWriter::Fail(const QString& what, const QString& systemError) {
    const QString message = what + QStringLiteral(": ") + systemError;
    // The first failure is kept, as later ones are often just its consequences; each is still
    // raised.
    if (FFailure.isEmpty())
        FFailure = message;
    throw Exception(message);
}

bool TFlatFileWriter::Abandon() {
    // Errors OpenFile raises over the folder, the backup or creating the file do not set FFailure.
    // That matters when the rename fails: FileName is then still the earlier output, which must
    // not be removed.
    if (FFailure.isEmpty())
        return false;
    FFile.reset(); // what is still buffered is let go
    if (QFile::remove(FileName))
        LogError(QStringLiteral("The incomplete file \"%1\" was removed.").arg(FileName));
    return true;
}

const QByteArray& TFlatFileWriter::EncodeInto(const QString& text) {
    if (Encoding == QStringLiteral("UTF-8") || Encoding == QStringLiteral("UTF-8 + BOM")) {
        // the common case, into a buffer kept from call to call
        QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        // Sized for the most the text can need, then cut to what was written: "aé" is two
        // characters and ends up as three bytes. The returned reference holds until the next call.
        FEncoded.resize(encoder.requiredSpace(text.size()));
        char* end = encoder.appendToBuffer(FEncoded.data(), text);
        FEncoded.resize(end - FEncoded.constData());
    } else {
        FEncoded = Encode(text, Encoding);
    }
    return FEncoded;
}

void TFlatFileWriter::WriteText(const QString& text) {
    if (!FFile)
        throw Exception(QStringLiteral("The file \"%1\" is not open.").arg(FileName));
    const QByteArray& bytes = EncodeInto(text);
    // Cleared so that ErrorText reports this write and not an older error. Success here may only
    // mean that the bytes reached the buffer.
    errno = 0;
    if (FFile->write(bytes) != bytes.size())
        Fail(QStringLiteral("Cannot write \"%1\"").arg(FileName), ErrorText(*FFile));
}

// --- TTxtWriter ---

QString TTxtWriter::Quoted(const QString& value) const {
    QString v = value;
    // Only the double quote is escaped, by doubling: 5" pipe becomes "5"" pipe". With SingleLine,
    // a CR LF inside a value turns into one space.
    if (QuoteChar == QStringLiteral("\""))
        v.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    if (SingleLine) {
        v.replace(QLatin1Char('\r'), QLatin1Char(' '));
        v.remove(QLatin1Char('\n'));
    }
    return QuoteChar + v + QuoteChar;
}

void TTxtWriter::BeforeWork() {
    OpenFile();
    if (!WriteHeader)
        return;
    QString line;
    // With the names A and B, a semicolon and double quotes, the header is "A";"B", and
    // TrailingDelimiter adds one more semicolon.
    for (qsizetype i = 0; i < FieldNames.size(); ++i) {
        line += Quoted(FieldNames.at(i));
        if (i + 1 < FieldNames.size() || TrailingDelimiter)
            line += Delimiter;
    }
    WriteText(line + CrLf);
}

void TTxtWriter::SetValue(int index, const QString& value) {
    const QString source = SourceFieldNames.value(index);
    // Numeric columns go out bare unless QuoteAll is set. A column whose type is not known is
    // quoted.
    const bool numeric =
        !QuoteAll && FieldTypes.Contains(source) && IsNumericType(FieldTypes.Value(source));
    CurrentLine += numeric ? value : Quoted(value);
    // The delimiter follows from the index, not from what the line already holds, so fields must
    // arrive in order from 0.
    if (index + 1 < FieldNames.size() || TrailingDelimiter)
        CurrentLine += Delimiter;
}

// --- TSqlWriter ---

TSqlWriter::TSqlWriter() : FSqlCreator(std::make_unique<TSqlCreator>()) {}

TSqlWriter::~TSqlWriter() = default;

void TSqlWriter::SetTableStruct(TTableStruct* tableStruct) {
    FSqlCreator->SetTableStruct(tableStruct);
    // Set before InitBySourceTableStruct, these names survive it, because it fills FieldNames only
    // when empty.
    FieldNames = tableStruct->FieldNames;
}

void TSqlWriter::InitBySourceTableStruct(TTableStruct& source) {
    TFileWriter::InitBySourceTableStruct(source);
    FSqlCreator->SetNumericFieldsByTypes(source.FieldTypes);
}

void TSqlWriter::ReadSourceSample(const QList<QStringList>& rows) {
    FSqlCreator->SetDateFieldsFromSample(rows);
}

void TSqlWriter::BeforeWork() {
    FSqlCreator->Prepare();
    // Raises before OpenFile has moved the previous file to its backup, so a wrong update key
    // leaves the earlier output in place.
    FSqlCreator->CheckUpdateKey();
    StatementTemplate = FSqlCreator->GetWriteSql() + QLatin1Char(';') + CrLf;
    FTemplate.Compile(StatementTemplate, FSqlCreator->ParamNames());
    OpenFile();
    if (!Prologue.isEmpty())
        WriteText(Prologue + CrLf);
    if (FSqlCreator->TableStruct()->LoadType.toLower() == QStringLiteral("replace"))
        WriteText(FSqlCreator->GetDeleteSql() + QLatin1Char(';') + CrLf);
}

void TSqlWriter::BeginRecord() {
    const qsizetype count = FSqlCreator->FieldCount();
    if (FLiterals.size() != count)
        FLiterals = QStringList(count);
    // The literals of the previous record stay in memory and are merely marked as not set; Write
    // turns those left unmarked into null.
    FAssigned.fill(false, count);
}

void TSqlWriter::SetValue(int index, const QString& value) {
    if (FLiterals.size() != FSqlCreator->FieldCount())
        BeginRecord();
    if (index < 0 || index >= FLiterals.size())
        return;
    // Field 0 starts a new record even without BeginRecord. It therefore has to come first:
    // setting field 1 and then field 0 would write field 1 as null.
    if (index == 0)
        FAssigned.fill(false);
    if (FValues.size() != static_cast<size_t>(FLiterals.size()))
        FValues.resize(static_cast<size_t>(FLiterals.size()));
    TSqlCreator::TFieldValue& v = FValues[static_cast<size_t>(index)];
    FSqlCreator->ValueInto(index, value, v);
    FSqlCreator->LiteralInto(v, FLiterals[index]);
    // a value kept as it came shares the reader's text: let it go, so that the reader can
    // write the next value into that memory
    if (v.Text.constData() == value.constData())
        v.Text.clear();
    FAssigned[index] = true;
}

void TSqlWriter::Write() {
    if (FLiterals.size() != FSqlCreator->FieldCount())
        BeginRecord();
    // Without this, a field the record skipped would repeat the previous record's value: if record
    // 1 sets field 2 to 'x' and record 2 leaves it out, record 2 gets null.
    for (qsizetype i = 0; i < FLiterals.size(); ++i)
        if (!FAssigned.at(i))
            FLiterals[i] = QStringLiteral("null"); // a field the record did not set
    FTemplate.RenderInto(FLiterals, CurrentStatement);
    WriteText(CurrentStatement);
}

} // namespace quarvel
