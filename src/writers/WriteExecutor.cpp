/*
 * Writes records into a database table in three ways: as parameter arrays, as bulk copies with
 * arrays for the rows a bulk copy cannot carry exactly, or one statement at a time with a commit
 * after a set number of records. A run starts with Prepare, takes BeginRow, SetValue and Write for
 * a record, and ends with Flush, or with Finish for the one-by-one writer. Failed rows collect in
 * the shared error lists of the base class, and an exception then tells the caller to read them. A
 * batch the server refuses is sent again in smaller pieces, while rows with an unknown outcome are
 * never sent twice.
 */
#include "writers/WriteExecutor.h"

#include "app/Log.h"
#include "app/Settings.h"
#include "app/TextEncoding.h"
#include "db/DBObjectFactory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quarvel {

namespace {

const QString CrLf = QStringLiteral("\r\n");

// Whether the connection's session still holds a transaction.
bool TransactionAlive(platform::TUniConnection& connection) {
    // A query that fails counts as no transaction, so on a broken connection the callers treat
    // what the transaction held as lost.
    try {
        platform::TUniQuery q(connection);
        q.SQL = QStringLiteral("select @@TRANCOUNT as n");
        q.Open();
        return q.Value(0, QStringLiteral("n")).toLongLong() > 0;
    } catch (const Exception&) {
        return false;
    }
}

// The server did not answer in time, or the connection broke: what was sent may or may not
// have been done.
bool NoAnswer(const Exception& e, platform::TUniConnection& connection) {
    // The exception may say so itself, or it may be of another type and the dead connection tells.
    // Callers must not send a statement again after this returns true, since it could then be
    // stored twice.
    const auto* database = dynamic_cast<const platform::EDatabaseError*>(&e);
    return (database != nullptr && database->NoAnswer()) || connection.IsDead();
}

// A statement that failed, and why: the server's words for the record loop, the statement for
// the debug log.
[[noreturn]] void RaiseStatement(const QString& statement, const QString& message) {
    LogDebug(statement + CrLf + message);
    throw Exception(message);
}

} // namespace

// --- TDBWriteExecutor ---

void TDBWriteExecutor::AddError(int row, const QString& message, const QString& statement) {
    // The counter stops one above the limit: entries up to the limit are kept in full, the next
    // error adds the closing line, and later ones return here. FailedRows has no such cap, so no
    // failed row goes missing.
    if (LoggedErrors > MaxLoggedErrors)
        return;
    if (LoggedErrors == MaxLoggedErrors) {
        Errors.append(QStringLiteral("Write Error Count>50"));
        ++LoggedErrors;
        return;
    }
    // Oracle's ORA-12899, a value too large for its column, names the column and both lengths in
    // its own message, so its entry goes without the statement.
    QString entry = QStringLiteral("At: ") + QString::number(row) + QStringLiteral(", ") + message;
    if (!message.contains(QStringLiteral("ORA-12899")))
        entry += CrLf + statement;
    Errors.append(entry);
    LogDebug(entry);
    ++LoggedErrors;
}

// LoggedErrors is left alone: the lists start afresh with a batch or record, but the cap on logged
// errors counts over the run and is reset in Prepare.
void TDBWriteExecutor::ClearFailure() {
    ErrorCount = 0;
    Errors.clear();
    BadRows.clear();
    FailedRows.clear();
    CurrentFailed = false;
}

// The one place where a row joins the failure lists, so that ErrorCount, BadRows and FailedRows
// stay in step. row counts from 1.
void TDBWriteExecutor::AddFailedRow(int row, const QStringList& values, const QString& valueList,
                                    const QString& message, const QString& statement) {
    ++ErrorCount;
    AddError(row, message, statement);
    BadRows += CrLf + valueList;
    FailedRows.append(TFailedRow{row, values, message});
}

// Cuts the values out of an INSERT: "insert into t (a, b) values (1, 'x')" gives "1, 'x'". The
// search for the opening bracket starts after the word "values", otherwise it would find the
// column list.
QString TDBWriteExecutor::ValueList(const QString& statement) {
    QString text = statement.trimmed();
    const qsizetype values = text.indexOf(QStringLiteral("values"), 0, Qt::CaseInsensitive);
    if (values >= 0)
        text = text.mid(values + 6);
    const qsizetype open = text.indexOf(QLatin1Char('('));
    if (open >= 0)
        text = text.mid(open + 1);
    text = text.trimmed();
    // One bracket is taken off, the one that closes the row; a bracket that ends a function call
    // in the last value stays.
    if (text.endsWith(QLatin1Char(')')))
        text.chop(1);
    return text;
}

// --- TBatchOperateExecutor ---

int TBatchOperateExecutor::BatchSizeOf(const QList<TSqlCreator::TKind>& kinds) {
    // Wide rows get smaller arrays. Ten plain fields, three dates and two large objects weigh 10 +
    // 6 + 10 = 26, which gives index (26 - 20) / 5 = 1 and so 600 rows.
    int weight = 0;
    for (TSqlCreator::TKind k : kinds)
        weight += k == TSqlCreator::TKind::Date                                            ? 2
                  : k == TSqlCreator::TKind::TextLob || k == TSqlCreator::TKind::BinaryLob ? 5
                                                                                           : 1;
    static const int sizes[] = {800, 600, 500, 400, 300, 200}; // 20-24, 25-29, ... 45-49
    // The tests for 20 and 50 come first and keep the index between 0 and 5.
    const int size = weight < 20 ? 1000 : weight >= 50 ? 100 : sizes[(weight - 20) / 5];
    // A row count set for the run can lower the size but not raise it; 0 or less means that none
    // is set.
    return RunBatchRows > 0 ? std::min(size, RunBatchRows) : size;
}

void TBatchOperateExecutor::Prepare() {
    // FQuery keeps this parameter statement for the whole run; the text taken apart below serves
    // the single statements of RetryRows and the error entries.
    FQuery->SQL = FCreator->GetParamInsertSql();
    QList<TSqlCreator::TKind> kinds;
    for (int i = 0; i < FCreator->FieldCount(); ++i)
        kinds.append(FCreator->KindOf(i));
    BatchSize = BatchSizeOf(kinds);
    const QString insert = FCreator->GetInsertSql();
    // Splits the INSERT after the word "values" (6 letters): the prefix stays the same from row to
    // row, and just the bracketed part is rendered with a row's literals.
    const qsizetype values = insert.indexOf(QStringLiteral("values"));
    InsertPrefix = insert.left(values + 6);
    RowTemplate = CrLf + insert.mid(values + 6);
    FTemplate.Compile(RowTemplate, FCreator->ParamNames());
    FPending = TPendingRows();
    // The retries have a query of their own on the same connection, so they run in the same
    // transaction and leave the statement in FQuery untouched.
    FSingle = std::make_unique<platform::TUniQuery>(*FQuery->Connection());
    ArraysSent = 0;
    ArraySizes.clear();
    LoggedErrors = 0;
    RowsStored = 0;
    // Once set, Unanswered stops the sending for the rest of the run. Clearing it here is what
    // lets a new run send again.
    Unanswered.clear();
}

void TBatchOperateExecutor::BeginRow() {
    // New lists make a field that SetValue does not reach an invalid QVariant, rather than the
    // value of the row before.
    const int n = FCreator->FieldCount();
    FParams = QVariantList(n);
    FRaw = QStringList(n);
}

void TBatchOperateExecutor::SetValue(int record, int index, const QString& value) {
    // The text is kept as received beside the converted parameter, so that a failed row can be
    // handed back in the form it came in.
    FRaw[index] = value;
    FParams[index] = TSqlCreator::ParamOf(FCreator->ValueOf(index, value));
}

void TBatchOperateExecutor::Write(int record) {
    RowIndex = record;
    AddPendingRow(FPending, record);
    // record counts from 0 and the boundary follows the record number: with a BatchSize of 1000,
    // record 999 sends the first batch. What comes after the last boundary waits for Flush.
    if ((record + 1) % BatchSize == 0)
        ExecuteBatch();
}

void TBatchOperateExecutor::Flush() {
    if (FPending.Size() > 0)
        ExecuteBatch();
}

void TBatchOperateExecutor::ExecuteBatch() {
    // The rows are taken out of FPending before anything can throw; left there, they would be sent
    // a second time with the next batch.
    const TPendingRows rows = std::move(FPending);
    FPending = TPendingRows();
    ClearFailure();
    QString failed;
    SendArray(rows, failed);
    // Lost contact outranks single bad rows, because it means that later batches will not be sent
    // either. In both cases FailedRows is already filled when the exception leaves.
    if (!Unanswered.isEmpty())
        throw Exception(Unanswered);
    if (!failed.isEmpty())
        throw Exception(QStringLiteral("Write error at index: ") + failed);
}

void TBatchOperateExecutor::SendArray(const TPendingRows& rows, QString& failed) {
    if (!Unanswered.isEmpty()) { // nothing more goes to a server that left rows unanswered
        GiveUp(rows, false, QStringLiteral("not sent: ") + Unanswered, failed);
        return;
    }
    // Counts attempts, so an array that fails is included here and in ArraySizes.
    ++ArraysSent;
    ArraySizes.append(static_cast<int>(rows.Values.size()));
    platform::TUniQuery::TArrayResult result;
    try {
        result = FQuery->ExecuteArray(rows.Values);
    } catch (const Exception& e) {
        // before the rows were sent: the transaction could not be opened, or the statement
        // not prepared
        result.Ok = false;
        result.Error = e.Message();
        result.NoAnswer = NoAnswer(e, *FQuery->Connection());
    }
    if (result.Ok) {
        RowsStored += rows.Size();
        return;
    }
    // With the transaction gone there is nothing to retry: rows sent now would be stored without
    // the earlier ones. The exception ends the batch at once.
    if (result.TransactionLost) {
        TransactionLost = true;
        throw Exception(result.Error);
    }
    // Checked before the retry below, because RetryRows would store rows again that the server may
    // already have taken.
    if (result.NoAnswer) {
        GiveUp(rows, result.OutcomeUnknown, result.Error, failed);
        return;
    }
    LogDebug(QStringLiteral("TBatchOperateExecutor.ExecuteBatch ") + CrLf + result.Error);
    // The retry sends the whole array again row by row, which relies on a failed array having left
    // none of its rows in the table.
    RetryRows(rows, failed);
}

// Marks the rows as failed without sending them. inDoubt separates rows that may be stored, which
// someone has to look up in the table, from rows that were certainly not sent.
void TBatchOperateExecutor::GiveUp(const TPendingRows& rows, bool inDoubt, const QString& message,
                                   QString& failed) {
    // RetryRows passes an empty rest when its last row is the one in doubt, and first() and last()
    // below need at least one record.
    if (rows.Size() == 0)
        return;
    const QString reason =
        (inDoubt ? QStringLiteral("outcome unknown: check the table: ") : QString()) + message;
    for (qsizetype j = 0; j < rows.Size(); ++j) {
        const QString statement = RowStatement(rows.Values.at(j));
        AddFailedRow(rows.Records.at(j), rows.Raw.value(j), ValueList(statement), reason,
                     statement);
        failed += QLatin1Char(' ') + QString::number(rows.Records.at(j));
    }
    // The first loss of contact is the one that is kept; rows given up later quote it in their
    // "not sent" message.
    if (Unanswered.isEmpty())
        Unanswered = QStringLiteral("The server did not answer, or the connection to it was "
                                    "lost; records %1 to %2: %3")
                         .arg(rows.Records.first())
                         .arg(rows.Records.last())
                         .arg(reason);
}

// Sends the rows one at a time, so that the good ones are stored and each bad one is reported with
// the server's own message.
void TBatchOperateExecutor::RetryRows(const TPendingRows& rows, QString& failed) {
    for (qsizetype j = 0; j < rows.Size(); ++j) {
        const QString statement = RowStatement(rows.Values.at(j));
        // The values go as literals in the text, so the statement that runs is the very one an
        // error entry shows.
        FSingle->SQL = statement;
        try {
            FSingle->Execute();
            ++RowsStored;
        } catch (const Exception& e) {
            if (NoAnswer(e, *FQuery->Connection())) {
                // this row in doubt; the rest is not sent
                auto part = [&](qsizetype from, qsizetype to) {
                    return TPendingRows{rows.Values.mid(from, to - from),
                                        rows.Raw.mid(from, to - from),
                                        rows.Records.mid(from, to - from)};
                };
                // The order matters: this call sets Unanswered, and the next one builds its
                // message from it. Row j may be stored and is in doubt, while the rows after it
                // were never sent.
                GiveUp(part(j, j + 1), true, e.Message(), failed);
                GiveUp(part(j + 1, rows.Size()), false, QStringLiteral("not sent: ") + Unanswered,
                       failed);
                return;
            }
            const int row = rows.Records.at(j);
            AddFailedRow(row, rows.Raw.value(j), ValueList(statement), e.Message(), statement);
            failed += QLatin1Char(' ') + QString::number(row);
            // an error that ends the batch rolls back the transaction the rows are written in
            if (InCallerTransaction && !TransactionAlive(*FQuery->Connection())) {
                // Carrying on would write the remaining rows outside the transaction that the
                // caller believes is open, so the loop ends here even if rows are left.
                TransactionLost = true;
                throw Exception(e.Message());
            }
        }
    }
}

void TBatchOperateExecutor::AddPendingRow(TPendingRows& rows, int record) const {
    rows.Values.append(FParams);
    rows.Raw.append(FRaw);
    // Stored counting from 1, as the messages and FailedRows give it.
    rows.Records.append(record + 1);
}

QString TBatchOperateExecutor::RowStatement(const QVariantList& params) const {
    // Renders a statement for reading and for the single retry; InsertPrefix ends with "values"
    // and the template supplies the bracketed row.
    return InsertPrefix + FTemplate.Render(FCreator->LiteralsOfParams(params));
}

// --- TBulkCopyExecutor ---

namespace {

bool IsDigits(QStringView s) {
    // Empty is not a number, which makes a lone "-" and a decimal such as "1." fail in the
    // callers.
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// "[-]digits": the sign and the magnitude, leading zeros not counted; false beyond 19 digits.
bool ReadInteger(QStringView s, bool& negative, quint64& magnitude) {
    negative = s.startsWith(QLatin1Char('-'));
    if (negative)
        s = s.mid(1);
    if (!IsDigits(s))
        return false;
    // Stops at one digit, so "000" is read as 0 rather than as an empty text. Zeros go before the
    // length test: "00" in front of nineteen digits still passes.
    while (s.size() > 1 && s.front() == QLatin1Char('0'))
        s = s.mid(1);
    if (s.size() > 19)
        return false;
    // The largest, 9,999,999,999,999,999,999, is below 2^64 (about 1.8 * 10^19), so the sum cannot
    // wrap.
    magnitude = 0; // nineteen digits fit
    for (const QChar c : s)
        magnitude = magnitude * 10 + (c.unicode() - u'0');
    return true;
}

// Whether "[-]digits" is a whole number from least (0 or less) to most (0 or more).
bool IntegerWithin(QStringView s, qint64 least, qint64 most) {
    bool negative = false;
    quint64 magnitude = 0;
    if (!ReadInteger(s, negative, magnitude))
        return false;
    // The subtraction in unsigned arithmetic gives the size of least without overflow: -32768
    // gives 32768, and the least 64-bit integer, which has no positive counterpart in qint64,
    // gives 2^63. "-0" passes even where least is 0.
    return negative ? magnitude <= quint64(0) - static_cast<quint64>(least)
                    : magnitude <= static_cast<quint64>(most);
}

// "[-]digits[.digits]": the sign and the digits before and after the point, leading zeros of
// the whole part left out.
bool SplitDecimal(QStringView s, bool& negative, QStringView& whole, QStringView& fraction) {
    // "-007.50" gives negative, "7" and "50"; "0.5" gives an empty whole part and "5". Zeros at
    // the end of the fraction are kept and count as digits.
    negative = s.startsWith(QLatin1Char('-'));
    if (negative)
        s = s.mid(1);
    const qsizetype point = s.indexOf(QLatin1Char('.'));
    whole = point < 0 ? s : s.left(point);
    fraction = point < 0 ? QStringView() : s.mid(point + 1);
    // Tested before the zeros are dropped, so ".5" is refused while "0.5" succeeds with an empty
    // whole part.
    if (!IsDigits(whole) || (point >= 0 && !IsDigits(fraction)))
        return false;
    while (!whole.isEmpty() && whole.front() == QLatin1Char('0'))
        whole = whole.mid(1);
    return true;
}

// A date and time as "yyyy-MM-dd[( |T)HH:mm[:ss[.fffffff]]]" or "yyyyMMdd" gives.
struct TDateFields {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
    // A view into the text that was read, so the fields must not outlive that text.
    QStringView Fraction; // its digits
    bool HasTime = false;
};

bool IsLeapYear(int year) {
    // 2000 is a leap year, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The number the n digits at p write, or -1 when one is not a digit.
int DigitsAt(const char16_t* p, int n) {
    int v = 0;
    for (int k = 0; k < n; ++k) {
        // Unsigned, so a character below '0' wraps to a large number and one test catches both
        // sides. The caller must have checked that n characters exist; with the 7 digits used at
        // most here, v cannot overflow.
        const unsigned d = unsigned(p[k]) - u'0';
        if (d > 9)
            return -1;
        v = v * 10 + static_cast<int>(d);
    }
    return v;
}

// s read as TDateFields; false for any other text and for a date or time that does not exist.
bool ReadDateFields(QStringView s, TDateFields& f) {
    f = TDateFields();
    const char16_t* const p = s.utf16();
    const qsizetype n = s.size();
    // Eight characters can only be "yyyyMMdd"; the length tests in the other branch come before
    // the characters they guard, so nothing is read past the end.
    if (n == 8) {
        f.Year = DigitsAt(p, 4);
        f.Month = DigitsAt(p + 4, 2);
        f.Day = DigitsAt(p + 6, 2);
    } else {
        if (n < 10 || p[4] != u'-' || p[7] != u'-')
            return false;
        f.Year = DigitsAt(p, 4);
        f.Month = DigitsAt(p + 5, 2);
        f.Day = DigitsAt(p + 8, 2);
        f.HasTime = n > 10;
    }
    if (f.HasTime) {
        // A time needs at least hours and minutes: "2024-05-01 10" has 13 characters and is
        // refused.
        if ((p[10] != u' ' && p[10] != u'T') || n < 16 || p[13] != u':')
            return false;
        f.Hour = DigitsAt(p + 11, 2);
        f.Minute = DigitsAt(p + 14, 2);
        if (n > 16) {
            if (n < 19 || p[16] != u':')
                return false;
            f.Second = DigitsAt(p + 17, 2);
            if (n > 19) {
                // Length 20 would be a point without digits, and 27 allows seven digits, the most
                // that datetime2 holds.
                if (p[19] != u'.' || n == 20 || n > 27 ||
                    DigitsAt(p + 20, static_cast<int>(n - 20)) < 0)
                    return false;
                f.Fraction = s.mid(20);
            }
        }
    }
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // DigitsAt gives -1 for a non-digit, and the OR of the fields is negative as soon as one of
    // them is. That test and the month's range come first, since days is indexed with Month - 1.
    return (f.Year | f.Month | f.Day | f.Hour | f.Minute | f.Second) >= 0 && f.Month >= 1 &&
           f.Month <= 12 && f.Day >= 1 &&
           f.Day <= days[f.Month - 1] + (f.Month == 2 && IsLeapYear(f.Year)) && f.Hour <= 23 &&
           f.Minute <= 59 && f.Second <= 59;
}

bool AllZeros(QStringView s) {
    // True for an empty text too, so a missing fraction counts as zero.
    for (QChar c : s)
        if (c != QLatin1Char('0'))
            return false;
    return true;
}

// The unsigned 128-bit number high:low times ten plus digit.
void TimesTenPlus(quint64& high, quint64& low, unsigned digit) {
    // low * 10 as low * 8 + low * 2, with what overflows going to high
    const quint64 eight = low << 3, two = low << 1;
    // Collects the bits that the two shifts push out. For low = 2^63 they are 4 and 1, and 2^63 *
    // 10 is indeed 5 * 2^64. The sum and the digit can each add one more carry, seen by the result
    // having become smaller.
    quint64 carry = (low >> 61) + (low >> 63);
    const quint64 sum = eight + two;
    carry += sum < eight;
    low = sum + digit;
    carry += low < sum;
    high = high * 10 + carry;
}

// Appends text to the end of all.
void Append(std::vector<char16_t>& all, const QString& text) {
    // QChar and char16_t have the same size and layout, so the text is copied without conversion.
    const auto* p = reinterpret_cast<const char16_t*>(text.constData());
    all.insert(all.end(), p, p + text.size());
}

} // namespace

// Builds the rule that decides which values of a column may go by bulk copy. False means that the
// type as a whole cannot, and Prepare then leaves the table to arrays.
bool TBulkCopyExecutor::TColumnRule::Of(const QString& type, int maxLength, int precision,
                                        int scale, int datetimePrecision, TColumnRule& rule) {
    using K = TKind;
    const QString t = type.toLower();
    rule = TColumnRule();
    // INFORMATION_SCHEMA gives -1 as the length of the (max) types. It becomes 0 here, and the
    // last line of this method refuses them by it.
    rule.MaxLength = maxLength < 0 ? 0 : maxLength;
    rule.Precision = precision;
    rule.Scale = scale;
    struct TInteger {
        const char* Name;
        qint64 Min, Max;
    };
    static const TInteger integers[] = {{"tinyint", 0, 255},
                                        {"smallint", -32768, 32767},
                                        {"int", INT32_MIN, INT32_MAX},
                                        {"bigint", INT64_MIN, INT64_MAX}};
    for (const TInteger& i : integers)
        if (t == QLatin1String(i.Name)) {
            rule.Kind = K::Integer;
            rule.Min = i.Min;
            rule.Max = i.Max;
            return true;
        }
    if (t == QLatin1String("nvarchar") || t == QLatin1String("nchar"))
        rule.Kind = K::Unicode;
    else if (t == QLatin1String("varchar") || t == QLatin1String("char"))
        rule.Kind = K::Ansi;
    else if (t == QLatin1String("bit"))
        rule.Kind = K::Bit;
    else if (t == QLatin1String("decimal") || t == QLatin1String("numeric"))
        rule.Kind = K::Decimal;
    else if (t == QLatin1String("money") || t == QLatin1String("smallmoney")) {
        // within the range: 922,337,203,685,477.5807 and 214,748.3647
        rule.Kind = K::Decimal;
        // Fewer digits than the types hold, so that the digit count alone proves the range: money
        // keeps 14 whole digits, up to 99,999,999,999,999.9999, and smallmoney 5. Larger amounts
        // go by arrays.
        rule.Precision = t == QLatin1String("money") ? 18 : 9;
        rule.Scale = 4;
    } else if (t == QLatin1String("float"))
        rule.Kind = K::Float;
    else if (t == QLatin1String("date"))
        rule.Kind = K::Date;
    else if (t == QLatin1String("datetime2")) {
        // For datetime2 the scale is the number of fraction digits the column keeps, which
        // AcceptsText compares with the text.
        rule.Kind = K::DateTime2;
        rule.Scale = datetimePrecision;
    } else if (t == QLatin1String("datetime"))
        rule.Kind = K::DateTime;
    else if (t == QLatin1String("smalldatetime"))
        rule.Kind = K::SmallDateTime;
    else if (t == QLatin1String("uniqueidentifier"))
        rule.Kind = K::Guid;
    else
        return false;
    // large objects go by arrays, whose parameters carry them whole
    return !((rule.Kind == K::Unicode || rule.Kind == K::Ansi) && rule.MaxLength == 0);
}

bool TBulkCopyExecutor::TColumnRule::Accepts(const TSqlCreator::TFieldValue& value) const {
    // NULL needs no conversion and fits any rule; binary values go by arrays.
    return value.Null || (!value.Binary && AcceptsText(value.Text));
}

// Accepts a text when its binary form is exact: nothing to round, cut or convert by a code page. A
// refusal is no error, as Write then sends the row by an array and the server judges the value.
bool TBulkCopyExecutor::TColumnRule::AcceptsText(QStringView s) const {
    using K = TKind;
    switch (Kind) {
    case K::Unicode:
        // size() counts UTF-16 units, as the length of an nvarchar column does, so a character
        // outside the basic plane takes two.
        return s.size() <= MaxLength;
    case K::Ansi:
        // Outside ASCII, the bytes a character takes depend on the code page of the column, so the
        // length could not be compared here.
        for (QChar c : s)
            if (c.unicode() >= 0x80)
                return false;
        return s.size() <= MaxLength;
    case K::Integer:
        return IntegerWithin(s, Min, Max);
    case K::Bit:
        return s == QLatin1String("0") || s == QLatin1String("1");
    case K::Decimal: {
        bool negative = false;
        QStringView whole, fraction;
        // For decimal(5,2), "123.45" passes, "1234.5" has four whole digits where three fit, and
        // "1.234" has a fraction digit too many.
        return SplitDecimal(s, negative, whole, fraction) && whole.size() <= Precision - Scale &&
               fraction.size() <= Scale;
    }
    case K::Float: {
        bool ok = false;
        const double d = s.toDouble(&ok);
        return ok && std::isfinite(d);
    }
    case K::Guid:
        if (s.size() != 36)
            return false;
        for (qsizetype i = 0; i < 36; ++i) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            // toLatin1 gives 0 for a character outside Latin-1, and isxdigit refuses that.
            if (dash ? s[i] != QLatin1Char('-') : !isxdigit(s[i].toLatin1()))
                return false;
        }
        return true;
    default:
        break;
    }
    // The date kinds arrive here: the text is parsed once, and the second switch tests what each
    // type can hold.
    TDateFields f;
    // the driver's date arithmetic holds from 1753 on; earlier dates go by arrays, whose text
    // the server reads
    if (!ReadDateFields(s, f) || f.Year < 1753)
        return false;
    switch (Kind) {
    case K::Date:
        // A date column would drop a time of day, so a time is accepted only when it is midnight.
        return f.Hour == 0 && f.Minute == 0 && f.Second == 0 && AllZeros(f.Fraction);
    case K::DateTime2:
        return f.Fraction.size() <= Scale;
    case K::DateTime:
        // fractions that are whole three-hundredths of a second need no rounding
        return f.Fraction.size() <= 3 &&
               (f.Fraction.isEmpty() ||
                f.Fraction.toString().leftJustified(3, QLatin1Char('0')).toInt() % 10 == 0);
    case K::SmallDateTime:
        // The type ends in June 2079, so 2078 is the last year that fits whole. Seconds must be
        // zero because the type rounds to minutes.
        return f.Year >= 1900 && f.Year <= 2078 && f.Second == 0 && AllZeros(f.Fraction);
    default:
        return false;
    }
}

// Names the C form in which a value is handed over. BulkBytesTo switches on the same result, so
// the form announced through FHosts and the bytes written cannot differ.
platform::TBulkCopy::THost TBulkCopyExecutor::TColumnRule::Host() const {
    using H = platform::TBulkCopy::THost;
    switch (Kind) {
    case TKind::Integer:
        return H::Integer;
    case TKind::Bit:
        return H::Bit;
    case TKind::Decimal:
        return H::Numeric;
    case TKind::Float:
        return H::Float;
    case TKind::Date:
    case TKind::DateTime2:
    case TKind::DateTime:
    case TKind::SmallDateTime:
        return H::Timestamp;
    default:
        return H::Text;
    }
}

// Writes the binary form of a value to out and returns its length in bytes. The value must have
// passed Accepts, because the results of the parsers are not checked again, and out needs the room
// that BulkBytesMost gives.
qsizetype TBulkCopyExecutor::TColumnRule::BulkBytesTo(QStringView value, char* out) const {
    using H = platform::TBulkCopy::THost;
    // Copied by memcpy because out is a plain byte buffer that need not be aligned for the type.
    const auto put = [out](const auto& binary) {
        std::memcpy(out, &binary, sizeof binary);
        return static_cast<qsizetype>(sizeof binary);
    };
    switch (Host()) {
    case H::Text:
        return Utf8BytesTo(value, out);
    case H::Float:
        return put(value.toDouble());
    case H::Integer: {
        bool negative = false;
        quint64 magnitude = 0;
        ReadInteger(value, negative, magnitude);
        // two's complement: -magnitude, down to the least 64-bit integer
        return put(static_cast<qint64>(negative ? quint64(0) - magnitude : magnitude));
    }
    case H::Bit:
        return put(static_cast<unsigned char>(value == QLatin1String("1")));
    case H::Numeric: {
        bool negative = false;
        QStringView whole, fraction;
        SplitDecimal(value, negative, whole, fraction);
        quint64 high = 0, low = 0;
        for (const QChar c : whole)
            TimesTenPlus(high, low, c.unicode() - u'0');
        // Pads the fraction to Scale digits, so that the number is the value times 10^Scale:
        // "12.5" with scale 2 becomes 1250.
        for (int k = 0; k < Scale; ++k)
            TimesTenPlus(high, low, k < fraction.size() ? fraction[k].unicode() - u'0' : 0);
        platform::TBulkCopy::TNumeric n;
        n.Precision = static_cast<unsigned char>(Precision);
        n.Scale = static_cast<signed char>(Scale);
        // In the ODBC numeric structure 1 stands for plus and 0 for minus; "-0.00" is written as
        // plus.
        n.Sign = negative && (high | low) != 0 ? 0 : 1;
        // The 16 bytes run from the lowest to the highest: 1250 is 0x04E2 and is stored as E2, 04
        // and then zeros.
        for (int k = 0; k < 8; ++k) {
            n.Value[k] = static_cast<unsigned char>(low >> (8 * k));
            n.Value[8 + k] = static_cast<unsigned char>(high >> (8 * k));
        }
        return put(n);
    }
    case H::Timestamp: {
        TDateFields f;
        ReadDateFields(value, f);
        platform::TBulkCopy::TTimestamp t;
        t.Year = static_cast<short>(f.Year);
        t.Month = static_cast<unsigned short>(f.Month);
        t.Day = static_cast<unsigned short>(f.Day);
        t.Hour = static_cast<unsigned short>(f.Hour);
        t.Minute = static_cast<unsigned short>(f.Minute);
        t.Second = static_cast<unsigned short>(f.Second);
        // ODBC counts the fraction in nanoseconds, so the digits are padded to nine: ".5" gives
        // 500000000 and ".1234567" gives 123456700.
        unsigned int nanoseconds = 0;
        for (qsizetype k = 0; k < 9; ++k)
            nanoseconds = nanoseconds * 10 +
                          (k < f.Fraction.size() ? unsigned(f.Fraction[k].unicode() - u'0') : 0u);
        t.Fraction = nanoseconds;
        return put(t);
    }
    }
    return 0;
}

TBulkCopyExecutor::TBulkCopyExecutor() = default;
TBulkCopyExecutor::~TBulkCopyExecutor() = default;

int TBulkCopyExecutor::DefaultBulkRows() {
    // A row count set for the run wins over the setting and is not clamped. The setting is kept
    // from 1 to 1,000,000, so 0 or a negative number means batches of one row.
    if (RunBatchRows > 0)
        return RunBatchRows;
    return static_cast<int>(std::clamp<qint64>(
        ReadConfigInteger(QStringLiteral("Database"), QStringLiteral("BulkCopyBatchRows"), 10000),
        1, 1000000));
}

void TBulkCopyExecutor::Prepare() {
    // The array writer is set up in any case: it takes over when bulk copy is not possible, and
    // during a bulk run it carries the refused rows and batches.
    TBatchOperateExecutor::Prepare();
    // Stays false until the last line, so each early return below leaves a working array writer
    // and a reason in NoBulkReason.
    Bulk = false;
    NoBulkReason.clear();
    FBulk.reset();
    FBulkRows.Clear();
    FArrayRows = TPendingRows();
    BulkBatches = BulkBatchesRefused = 0;
    // Below zero means not counted yet; SendBatch counts before the first bulk batch.
    FRowsBefore = -1;
    RowsByBulk = RowsByArray = 0;
    FColumns.clear();
    FHosts.clear();
    FRules.clear();
    platform::TUniConnection& connection = *FQuery->Connection();
    if (!connection.BulkCopyAvailable()) {
        NoBulkReason = QStringLiteral("the ODBC driver offers no bulk copy");
        return;
    }
    const TTableStruct& table = *FCreator->TableStruct();
    platform::TUniQuery q(connection);
    q.SQL = QStringLiteral(
        "select COLUMN_NAME, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH, NUMERIC_PRECISION, "
        "NUMERIC_SCALE, DATETIME_PRECISION, COLUMN_DEFAULT from INFORMATION_SCHEMA.COLUMNS "
        "where TABLE_NAME = :name and TABLE_SCHEMA = ");
    // Without a schema name the session's default schema is searched. Otherwise a table of the
    // same name in another schema could supply the columns.
    q.SQL += table.SchemaName.trimmed().isEmpty() ? QStringLiteral("SCHEMA_NAME()")
                                                  : QStringLiteral(":owner");
    q.SQL += QStringLiteral(" order by ORDINAL_POSITION");
    q.SetParam(QStringLiteral("name"), table.TableName.trimmed());
    if (!table.SchemaName.trimmed().isEmpty())
        q.SetParam(QStringLiteral("owner"), table.SchemaName.trimmed());
    q.Open();
    QStringList names;
    for (const QVariantList& row : q.Rows())
        names.append(row.value(0).toString().toUpper());
    for (int i = 0; i < FCreator->FieldCount(); ++i) {
        // Names are compared in upper case on both sides. A table that is not found gives an empty
        // list and ends with the reason for the first field.
        const qsizetype c = names.indexOf(FCreator->FieldName(i).trimmed().toUpper());
        if (c < 0) {
            NoBulkReason = QStringLiteral("the table has no column ") + FCreator->FieldName(i);
            return;
        }
        const QVariantList& row = q.Rows().at(c);
        TColumnRule rule;
        // A NULL in the catalogue row reads as 0, such as the length of a numeric column; the rule
        // for the type does not use that number.
        if (!TColumnRule::Of(row.value(1).toString(), row.value(2).toInt(), row.value(3).toInt(),
                             row.value(4).toInt(), row.value(5).toInt(), rule)) {
            NoBulkReason = QStringLiteral("column %1 is of type %2")
                               .arg(FCreator->FieldName(i), row.value(1).toString());
            return;
        }
        FRules.append(rule);
        // Columns are numbered from 1 in table order, while the fields keep the order of the
        // creator; FColumns links the two.
        FColumns.append(static_cast<int>(c) + 1);
        FHosts.append(rule.Host());
    }
    // a column left out takes its default from an INSERT, but NULL from a bulk copy that keeps
    // NULLs
    for (qsizetype c = 0; c < q.Rows().size(); ++c)
        if (!FColumns.contains(static_cast<int>(c) + 1) && !q.Rows().at(c).value(6).isNull() &&
            q.Rows().at(c).value(1).toString().toLower() != QStringLiteral("timestamp")) {
            NoBulkReason =
                QStringLiteral("column %1 has a default").arg(q.Rows().at(c).value(0).toString());
            return;
        }
    // Counts the columns of the table, not the fields of the row, since a bulk copy has to know
    // about the columns it leaves out too.
    FTableColumns = static_cast<int>(q.Rows().size());
    FBulk = std::make_unique<platform::TBulkCopy>(connection);
    FValues.assign(static_cast<size_t>(FCreator->FieldCount()), TSqlCreator::TFieldValue());
    FReceived = QStringList(FCreator->FieldCount());
    FReceivedNull.assign(static_cast<size_t>(FCreator->FieldCount()), 1);
    Bulk = true;
}

void TBulkCopyExecutor::BeginRow() {
    if (!Bulk) {
        TBatchOperateExecutor::BeginRow();
        return;
    }
    // a field the row leaves unset is NULL
    for (TSqlCreator::TFieldValue& v : FValues)
        v.Null = true;
    // Just the flags are reset. FReceived keeps the text of the row before for the sake of its
    // memory, so it must not be read without looking at the flag.
    std::fill(FReceivedNull.begin(), FReceivedNull.end(), 1);
}

void TBulkCopyExecutor::SetValue(int record, int index, const QString& value) {
    if (!Bulk) {
        TBatchOperateExecutor::SetValue(record, index, value);
        return;
    }
    // A copy, so that the caller's text is not shared and its memory serves the next value; the
    // field's value is read from the copy. A text value then shares the copy: it lets go of it
    // first, so that the copy needs no new memory either.
    QString& received = FReceived[index];
    TSqlCreator::TFieldValue& v = FValues[static_cast<size_t>(index)];
    if (v.Text.constData() == received.constData())
        v.Text = QString();
    received.resize(value.size());
    std::copy(value.cbegin(), value.cend(), received.begin());
    // Kept apart because a resize to 0 cannot tell a null text from an empty one. For the same
    // reason the next line passes an empty value itself, not the copy.
    FReceivedNull[static_cast<size_t>(index)] = value.isNull();
    FCreator->ValueInto(index, value.isEmpty() ? value : received, v);
}

void TBulkCopyExecutor::TFlatRows::Clear() {
    // (the vectors keep their memory for the next batch)
    Values.clear();
    Raw.clear();
    ValueEnds.clear();
    RawEnds.clear();
    Records.clear();
}

TBatchOperateExecutor::TPendingRows TBulkCopyExecutor::Pending(const TFlatRows& rows) const {
    // Rebuilds rows in the form that the array writer takes, for a bulk batch that was refused or
    // given up. Field i of row r is entry r * n + i, and its text runs from the end of the entry
    // before it to its own end.
    const qsizetype n = FRules.size();
    // the texts as parameters: an empty text is a text, not NULL
    auto text = [](const std::vector<char16_t>& all, const std::vector<TFlatRows::TEnd>& ends,
                   size_t k) {
        const qsizetype start = k == 0 ? 0 : ends[k - 1].At;
        return QString(reinterpret_cast<const QChar*>(all.data() + start), ends[k].At - start);
    };
    TPendingRows pending;
    for (qsizetype r = 0; r < rows.Size(); ++r) {
        QVariantList values(n);
        QStringList raw(n);
        for (qsizetype i = 0; i < n; ++i) {
            const auto k = static_cast<size_t>(r * n + i);
            if (!rows.ValueEnds[k].Null) {
                const QString t = text(rows.Values, rows.ValueEnds, k);
                // An empty vector may have a null data pointer, from which a QString comes out
                // null; the literal keeps it an empty text.
                values[i] = QVariant(t.isEmpty() ? QStringLiteral("") : t);
            }
            if (!rows.RawEnds[k].Null) {
                const QString t = text(rows.Raw, rows.RawEnds, k);
                raw[i] = t.isEmpty() ? QStringLiteral("") : t;
            }
        }
        pending.Values.append(values);
        pending.Raw.append(raw);
        pending.Records.append(rows.Records.at(r));
    }
    return pending;
}

void TBulkCopyExecutor::Write(int record) {
    if (!Bulk) {
        TBatchOperateExecutor::Write(record);
        return;
    }
    // A row goes as a whole either by bulk copy or by arrays, so one refused value is enough to
    // divert it. The rows of a batch can therefore reach the table in another order than they
    // came.
    RowIndex = record;
    bool bulk = true;
    for (qsizetype i = 0; bulk && i < FRules.size(); ++i)
        bulk = FRules.at(i).Accepts(FValues[static_cast<size_t>(i)]);
    if (bulk) {
        // The texts stand end to end in one buffer: "ab", NULL and "c" give "abc" with the ends 2,
        // 2 and 3. NULL and an empty text both have length 0, so the flag tells them apart.
        for (qsizetype i = 0; i < FRules.size(); ++i) {
            const TSqlCreator::TFieldValue& v = FValues[static_cast<size_t>(i)];
            if (!v.Null)
                Append(FBulkRows.Values, v.Text);
            FBulkRows.ValueEnds.push_back({qsizetype(FBulkRows.Values.size()), v.Null});
            const bool null = FReceivedNull[static_cast<size_t>(i)];
            if (!null)
                Append(FBulkRows.Raw, FReceived.at(i));
            FBulkRows.RawEnds.push_back({qsizetype(FBulkRows.Raw.size()), null});
        }
        FBulkRows.Records.append(record + 1);
    } else {
        QVariantList values;
        values.reserve(FRules.size());
        for (const TSqlCreator::TFieldValue& v : FValues)
            values.append(TSqlCreator::ParamOf(v));
        FArrayRows.Values.append(values);
        // (shared: the next value copied over a received text then takes new memory)
        QStringList received;
        received.reserve(FReceived.size());
        for (qsizetype i = 0; i < FReceived.size(); ++i)
            received.append(FReceivedNull[static_cast<size_t>(i)] ? QString() : FReceived.at(i));
        FArrayRows.Raw.append(received);
        FArrayRows.Records.append(record + 1);
    }
    // Here the rows waiting are counted, of both kinds together, and not the record number as in
    // the array writer.
    if (FBulkRows.Size() + FArrayRows.Size() >= BulkRows)
        SendBatch();
}

void TBulkCopyExecutor::Flush() {
    if (!Bulk) {
        TBatchOperateExecutor::Flush();
        return;
    }
    if (FBulkRows.Size() + FArrayRows.Size() > 0)
        SendBatch();
}

void TBulkCopyExecutor::SendBatch() {
    // the batch's rows are done with however this ends; their memory serves the next batch
    struct TClear {
        TFlatRows& Rows;
        ~TClear() { Rows.Clear(); }
    } clear{FBulkRows};
    const TFlatRows& bulkRows = FBulkRows;
    const TPendingRows arrayRows = std::move(FArrayRows);
    FArrayRows = TPendingRows();
    ClearFailure();
    QString failed;
    if (bulkRows.Size() > 0 && Unanswered.isEmpty()) {
        // Counted before the first bulk batch goes out, and tried again with a later batch if it
        // failed. Rows this run has already stored are taken off, so that the number stands for
        // the table as it was before the run.
        if (FRowsBefore < 0) {
            const qint64 now = CountTableRows();
            FRowsBefore = now < 0 ? -1 : now - RowsByBulk - RowsStored;
        }
        QString message;
        TBulkOutcome outcome = SendBulk(bulkRows, message);
        if (outcome == TBulkOutcome::NoAnswer) {
            // measured: the rows the table holds beyond those before the run and those the run
            // stored are this batch's, when no one else writes to the table
            const qint64 now = FRowsBefore < 0 ? -1 : CountTableRows();
            // With 500 rows before the run, 10,000 stored by earlier bulk batches and 20 by
            // arrays, a count of 20,520 leaves 10,000: a batch of that size was stored. 0 means
            // none of it was, and the rows may go again.
            const qint64 batch = now < 0 ? -1 : now - FRowsBefore - RowsByBulk - RowsStored;
            LogError(QStringLiteral("Bulk copy: the server did not answer at the end of the "
                                    "batch of records %1 to %2: %3")
                         .arg(bulkRows.Records.first())
                         .arg(bulkRows.Records.last())
                         .arg(message));
            if (batch == bulkRows.Size()) {
                // SendBulk returned before its own counting, so the counters are brought up to
                // date here; the next measurement depends on RowsByBulk.
                ++BulkBatches;
                RowsByBulk += batch;
                outcome = TBulkOutcome::Stored;
            } else if (batch == 0) {
                ++BulkBatchesRefused;
                outcome = TBulkOutcome::Refused;
            } else {
                // Part of the batch, or a failed count, proves nothing. GiveUp also sets
                // Unanswered, so the array rows below are reported as not sent.
                GiveUp(Pending(bulkRows), true, message, failed);
            }
        }
        if (outcome == TBulkOutcome::Refused) {
            // Must come before the rows are sent again: without the transaction they would be
            // stored while the caller's earlier work is gone.
            if (InCallerTransaction && !TransactionAlive(*FQuery->Connection())) {
                TransactionLost = true;
                throw Exception(QStringLiteral("A bulk-copy batch failed and the server rolled "
                                               "back the transaction."));
            }
            SendArrays(Pending(bulkRows), failed);
        }
    } else {
        // after no answer: failed as not sent
        SendArrays(Pending(bulkRows), failed);
    }
    SendArrays(arrayRows, failed);
    if (!Unanswered.isEmpty())
        throw Exception(Unanswered);
    if (!failed.isEmpty())
        throw Exception(QStringLiteral("Write error at index: ") + failed);
}

// Gives -1 when the count fails, which the callers take as unknown and never as an empty table.
qint64 TBulkCopyExecutor::CountTableRows() const {
    try {
        platform::TUniQuery q(*FQuery->Connection());
        q.SQL = QStringLiteral("SELECT COUNT_BIG(*) AS n FROM ") + FCreator->GetQualifiedTable();
        q.Open();
        return q.Value(0, QStringLiteral("n")).toLongLong();
    } catch (const Exception& e) {
        LogDebug(QStringLiteral("Bulk copy: the table's rows cannot be counted: ") + e.Message());
        return -1;
    }
}

TBulkCopyExecutor::TBulkOutcome TBulkCopyExecutor::SendBulk(const TFlatRows& rows,
                                                            QString& message) {
    try {
        // The copy is set up anew for each batch, so a batch that failed leaves nothing behind for
        // the next one.
        FBulk->Init(FCreator->GetQualifiedTable(), FTableColumns, FColumns, Hints(), KeepIdentity,
                    FHosts);
        const QStringView texts(rows.Values.data(), qsizetype(rows.Values.size()));
        size_t k = 0;
        qsizetype start = 0;
        for (qsizetype r = 0; r < rows.Size(); ++r) {
            for (qsizetype i = 0; i < FColumns.size(); ++i, ++k) {
                const TFlatRows::TEnd end = rows.ValueEnds[k];
                if (end.Null) {
                    FBulk->PutNull(i);
                } else {
                    const QStringView text = texts.sliced(start, end.At - start);
                    // The value is converted straight into the buffer of the column: Room provides
                    // space for the longest form the text can take, and Put then tells the length
                    // really used.
                    char* const room = FBulk->Room(i, TColumnRule::BulkBytesMost(text));
                    FBulk->Put(i, static_cast<int32_t>(FRules.at(i).BulkBytesTo(text, room)));
                }
                // Moves on for NULL as well, whose end equals its start; k and start have to
                // advance together through the entries.
                start = end.At;
            }
            FBulk->SendRow();
        }
        const int stored = FBulk->Done();
        // Rows can be missing without an error. The difference is logged, and the server's number
        // is what goes into RowsByBulk, which keeps later measurements right.
        if (stored != rows.Size())
            LogError(QStringLiteral("Bulk copy: the server stored %1 rows of a batch of %2.")
                         .arg(stored)
                         .arg(rows.Size()));
        ++BulkBatches;
        RowsByBulk += stored;
        return TBulkOutcome::Stored;
    } catch (const Exception& e) {
        message = e.Message();
        // Asked first, since a batch without an answer may be stored and must not count as
        // refused; SendBatch finds out by counting.
        if (NoAnswer(e, *FQuery->Connection()))
            return TBulkOutcome::NoAnswer;
        // nothing of the batch is stored; its rows go again by arrays
        ++BulkBatchesRefused;
        LogDebug(QStringLiteral("TBulkCopyExecutor: the batch of records %1 to %2 goes by arrays: ")
                     .arg(rows.Records.first())
                     .arg(rows.Records.last()) +
                 e.Message());
        return TBulkOutcome::Refused;
    }
}

void TBulkCopyExecutor::SendArrays(const TPendingRows& rows, QString& failed) {
    // Splits a batch into arrays of the size the column kinds allow: 1050 rows with a BatchSize of
    // 400 go as 400, 400 and 250. After a loss of contact the remaining pieces still pass through
    // SendArray, which reports them as not sent.
    for (qsizetype start = 0; start < rows.Size(); start += BatchSize) {
        const qsizetype n = std::min<qsizetype>(BatchSize, rows.Size() - start);
        const TPendingRows chunk{rows.Values.mid(start, n), rows.Raw.mid(start, n),
                                 rows.Records.mid(start, n)};
        // Counts the rows handed over, whether or not they are stored; RowsStored has the
        // successes.
        RowsByArray += n;
        SendArray(chunk, failed);
    }
}

// --- TOneByOneExecutor ---

void TOneByOneExecutor::SetQuery(platform::TUniQuery* query) {
    TDBWriteExecutor::SetQuery(query);
    // The helper depends on the provider of the connection, and Prepare asks it for the commit
    // interval and the use of transactions, so this has to run before Prepare.
    FHelper = TDBObjectFactory::CreateDBHelper(query->Connection()->ProviderName);
}

void TOneByOneExecutor::Begin() {
    // FInTransaction tells whether a transaction is really open, FUseTransaction whether one is
    // wanted. They differ after a failed BEGIN, and then records are not kept for sending again.
    FInTransaction = false;
    if (!FUseTransaction)
        return;
    try {
        platform::TUniQuery q(*FQuery->Connection());
        q.SQL = QStringLiteral("BEGIN TRANSACTION");
        q.Execute();
        FInTransaction = true;
    } catch (const Exception& e) {
        // the records go in one by one until the next commit point tries again
        LogError(QStringLiteral("TOneByOneExecutor: no transaction: ") + e.Message());
    }
}

bool TOneByOneExecutor::TransactionAlive() {
    // The qualified name is needed because the member hides the free function of the same name.
    return quarvel::TransactionAlive(*FQuery->Connection());
}

void TOneByOneExecutor::Prepare() {
    DateLog.clear();
    // Must not be 0 while transactions are in use, as Write divides by it.
    BatchSize = FHelper->GetCommitInterval();
    // When the caller has opened a transaction, committing is the caller's business, and Begin and
    // Commit do nothing here.
    FUseTransaction = FHelper->UseTransaction() && !InCallerTransaction;
    Commits = 0;
    Resent = 0;
    LoggedErrors = 0;
    FSinceCommit.clear();
    FUpdate = FCreator->TableStruct()->LoadType.toLower() == QStringLiteral("update");
    try {
        FQuery->UnprepareStatement();
        FStatement = FCreator->GetWriteSql();
        FQuery->SQL = FStatement;
        FTemplate.Compile(FStatement, FCreator->ParamNames());
        if (!FCreator->HasLobFields())
            FQuery->PrepareStatement();
        Begin();
    } catch (const Exception& e) {
        RaiseStatement(FStatement, e.Message());
    }
}

void TOneByOneExecutor::SetValue(int record, int index, const QString& value) {
    // Index 0 starts a new row, so a record's fields have to begin with it; fields that are not
    // set afterwards stay null.
    if (index == 0 || FParams.size() != FCreator->FieldCount()) {
        FParams = QVariantList(FCreator->FieldCount());
        FRaw = QStringList(FCreator->FieldCount());
    }
    FRaw[index] = value;
    if (FCreator->KindOf(index) == TSqlCreator::TKind::Date)
        DateLog +=
            FFieldNames.value(index) + QStringLiteral("=>\"") + value + QStringLiteral("\"    ");
    FParams[index] = TSqlCreator::ParamOf(FCreator->ValueOf(index, value));
}

void TOneByOneExecutor::Execute(const QVariantList& params) {
    const QStringList names = FCreator->ParamNames();
    // Parameters are matched by position: params has to follow the order of ParamNames.
    for (int i = 0; i < names.size(); ++i)
        FQuery->SetParam(names.at(i), params.value(i));
    const qint64 affected = FQuery->Execute();
    // An UPDATE whose key finds no row is no error to the server. It is made one here, so that the
    // record is reported as failed; the transaction stays alive.
    if (FUpdate && affected == 0)
        throw Exception(
            QStringLiteral("No row of %1 has this %2; nothing was updated.")
                .arg(FCreator->GetQualifiedTable(), FCreator->TableStruct()->UpdateKey.trimmed()));
}

QString TOneByOneExecutor::LiteralStatement(const QVariantList& params) const {
    return FTemplate.Render(FCreator->LiteralsOfParams(params));
}

void TOneByOneExecutor::Failed(const TRecord& record, const QString& message) {
    // The literals are joined directly rather than cut out of the statement as ValueList does,
    // which works for an UPDATE too.
    const QStringList literals = FCreator->LiteralsOfParams(record.Params);
    AddFailedRow(record.Number, record.Raw, literals.join(QLatin1Char(',')), message,
                 FTemplate.Render(literals));
}

void TOneByOneExecutor::Resend(const QString& reason) {
    // Sends the records again that went down with the transaction. FSinceCommit is emptied first
    // because it fills up anew with the records the new transaction holds.
    QList<TRecord> queue = std::move(FSinceCommit);
    FSinceCommit.clear();
    LogError(
        QStringLiteral("The server rolled the transaction back (") + reason +
        QStringLiteral("); sending the %1 records since the last commit again.").arg(queue.size()));
    Begin();
    while (!queue.isEmpty()) {
        const TRecord r = queue.takeFirst();
        try {
            Execute(r.Params);
            ++Resent;
            if (FInTransaction)
                FSinceCommit.append(r);
        } catch (const Exception& e) {
            Failed(r, e.Message());
            if (FInTransaction && !TransactionAlive()) {
                // rolled back once more: what this transaction held goes again
                queue = FSinceCommit + queue;
                FSinceCommit.clear();
                Begin();
            }
        }
    }
}

void TOneByOneExecutor::Commit() {
    if (!FInTransaction)
        return;
    QString failure;
    // The second attempt is for the transaction that Resend opens after the first was found to be
    // gone; a COMMIT that fails while its transaction is still alive is not repeated.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            platform::TUniQuery q(*FQuery->Connection());
            q.SQL = QStringLiteral("COMMIT TRANSACTION");
            q.Execute();
            ++Commits;
            FSinceCommit.clear();
            FInTransaction = false;
            return;
        } catch (const Exception& e) {
            failure = e.Message();
        }
        if (attempt == 0 && !TransactionAlive()) {
            // nothing left to commit: the records since the last commit are gone
            Resend(failure);
            // Resend could not open a transaction, so its records were written singly and there is
            // nothing to commit.
            if (!FInTransaction)
                return;
            continue;
        }
        break;
    }
    // the records of this transaction cannot be committed
    try {
        // Ends the transaction so that the next Begin does not open one inside it. An error is
        // ignored, since the records are reported as failed either way.
        platform::TUniQuery q(*FQuery->Connection());
        q.SQL = QStringLiteral("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION");
        q.Execute();
    } catch (const Exception&) {
    }
    for (const TRecord& r : FSinceCommit)
        Failed(r, failure);
    FSinceCommit.clear();
    FInTransaction = false;
}

void TOneByOneExecutor::Write(int record) {
    RowIndex = record;
    ClearFailure();
    // The record is kept with its parameters and raw texts, so that Resend can send it again or
    // Failed can report it long after SetValue has moved on.
    const TRecord current{record + 1, FParams, FRaw};
    QString error;
    try {
        Execute(current.Params);
        if (FInTransaction)
            FSinceCommit.append(current);
    } catch (const Exception& e) {
        error = e.Message();
    }
    if (!error.isEmpty()) {
        if (InCallerTransaction && !TransactionAlive()) {
            // Nothing is sent again here: the transaction held the caller's work as well, which
            // this class cannot repeat.
            TransactionLost = true;
            CurrentFailed = true;
            ErrorCount = 1;
            RaiseStatement(LiteralStatement(current.Params), error);
        }
        if (RowIndex <= 20 && !DateLog.isEmpty())
            LogError(QStringLiteral("In TUniDBWriter.Write, All Date: ") + DateLog);
        DateLog.clear();
        CurrentFailed = true;
        // Set before Resend, which adds the earlier records that fail again to this 1. The current
        // record is not in FSinceCommit and so is not sent again; the exception below reports it.
        ErrorCount = 1;
        if (FInTransaction && !TransactionAlive())
            Resend(error);
        RaiseStatement(LiteralStatement(current.Params), error);
    }
    DateLog.clear();
    // With an interval of 500 the first commit follows record 499. A record that failed has
    // already left by exception, so if it falls on the boundary, the commit waits for the next one
    // or for Finish.
    if (FUseTransaction && (record + 1) % BatchSize == 0) {
        Commit();
        Begin();
    }
    // Reached when the current record went in but the commit lost others. CurrentFailed is still
    // false, which tells the caller that the failures are those in FailedRows.
    if (ErrorCount > 0)
        throw Exception(QStringLiteral("%1 records written before record %2 were lost when the "
                                       "server rolled the transaction back, and failed again.")
                            .arg(ErrorCount)
                            .arg(record + 1));
}

void TOneByOneExecutor::Finish() {
    // Clears what the last Write reported, so that ErrorCount below covers the final commit alone.
    ClearFailure();
    Commit();
    // The statement is released before the exception can leave, so the query is free for other use
    // in both cases.
    if (FQuery->IsPrepared())
        FQuery->UnprepareStatement();
    DateLog.clear();
    if (ErrorCount > 0)
        throw Exception(QStringLiteral("%1 records of the last transaction were lost when the "
                                       "server rolled it back, and failed again.")
                            .arg(ErrorCount));
}

} // namespace quarvel
