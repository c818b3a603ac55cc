#pragma once

// SQL Server's value rules for the double: declared types, exact decimals, date and time
// strings read by the session's DATEFORMAT, code page 1252 for varchar, the canonical stored
// form of every type, and the comparisons of the default collation.
#include <cstdint>
#include <string>
#include <string_view>

namespace mssql_double {

struct TValue {
    enum class TKind { Null, Integer, Real, Text, Blob } Kind = TKind::Null;
    int64_t Integer = 0;
    double Real = 0;
    std::string Text; // UTF-8, or the bytes of a blob
};

struct TError {
    int Number = 0;
    int Severity = 16;
    int State = 1;
    std::string Message;
};

// The names that conversions tell apart, as a number.
enum class TTypeId : uint8_t {
    Other,
    Bit,
    TinyInt,
    SmallInt,
    Int,
    BigInt,
    Money,
    SmallMoney,
    Real,
    Date,
    Time,
    DateTime,
    SmallDateTime,
    DateTime2,
    DateTimeOffset,
};

// A declared SQL Server type: "decimal(10,2)", "nvarchar(max)", "datetime2(3)".
struct TSqlType {
    std::string Name; // lower case
    int Length = 0;   // characters (n types count UTF-16 units) or bytes; -1 for max
    int Precision = 0;
    int Scale = 0;
    // The classes below of Name and its TTypeId, worked out once by ParseSqlType (0: not yet).
    uint16_t Classes = 0;
    static uint16_t ClassesOf(const std::string& name);

    TTypeId Id() const;

    bool IsInteger() const;   // int, bigint, smallint, tinyint
    bool IsExact() const;     // decimal, numeric, money, smallmoney
    bool IsApprox() const;    // float, real
    bool IsCharacter() const; // char, varchar, nchar, nvarchar, text, ntext
    bool IsUnicode() const;   // nchar, nvarchar, ntext
    bool IsBinary() const;    // binary, varbinary, image, rowversion
    bool IsDateTime() const;  // date, time, datetime, datetime2, smalldatetime, datetimeoffset
    bool IsLegacyDate() const {
        return Id() == TTypeId::DateTime || Id() == TTypeId::SmallDateTime;
    }
    bool IsFixedLength() const; // char, nchar, binary
    // "decimal(10,2)", "nvarchar(max)", "int"
    std::string Text() const;
    // The SQLite storage class of the canonical form: INT, REAL, TEXT or BLOB.
    const char* Storage() const;
    // The collation the stored form compares with (empty: SQLite's own).
    const char* Collation() const;
};

// Reads a type name with its arguments; false for a name that is no SQL Server type.
bool ParseSqlType(const std::string& name, const std::string& arguments, TSqlType& type);
bool ParseSqlType(const std::string& text, TSqlType& type);

// Where a value comes from, for the wording of conversion errors and for code page rules.
enum class TSource { NVarChar, VarChar, Numeric, Other };

// The column a value is stored into, for the truncation message; the texts belong to the caller.
struct TStoreTarget {
    std::string_view Table;  // "quarvel.dbo.t"
    std::string_view Column; // empty for CONVERT and CAST
};

// The session settings that conversions read.
struct TSessionOptions {
    std::string DateFormat = "mdy"; // us_english
    std::string Language = "us_english";
    bool VerboseTruncation = true;
};

// Converts a value to the canonical stored form of the type. An assignment (a target column
// given) refuses values that do not fit (2628); CONVERT and CAST cut character data silently.
bool ToStorage(const TSqlType& type, const TValue& in, TSource source,
               const TSessionOptions& session, const TStoreTarget* target, TValue& out,
               TError& error);

// --- exact decimals ---

// Plain decimal notation ("-12.50", "+.5"); money also takes a currency sign and group commas.
bool ParseDecimalText(const std::string& text, bool money, bool& negative, std::string& whole,
                      std::string& fraction);
// Compares two decimal texts as numbers (texts that are no plain decimals compare as doubles).
int CompareDecimalText(const char* a, int na, const char* b, int nb);

// --- dates ---

struct TDateTimeValue {
    int64_t Days = 0;  // since 0001-01-01
    int64_t Ticks = 0; // 100 ns of the day
    int Offset = 0;    // minutes east of UTC
    bool HasDate = false, HasTime = false, HasOffset = false;
    int FractionDigits = 0;
};
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d);
void CivilFromDays(int64_t days, int& y, int& m, int& d);
// SQL Server's reading of a date and time string. legacy: the datetime and smalldatetime
// rules, under which "yyyy-mm-dd" follows DATEFORMAT; otherwise the rules of datetime2, date,
// time and datetimeoffset.
bool ParseDateTimeString(const std::string& text, bool legacy, const std::string& dateFormat,
                         TDateTimeValue& value);
// The canonical stored text: "yyyy-mm-ddThh:mi:ss.fff" and the like.
std::string FormatDateTime(const TDateTimeValue& value, const TSqlType& type);
// Reads a canonical (or any ISO) text back.
bool ParseCanonicalDateTime(const std::string& text, TDateTimeValue& value);
int CompareDateTimeText(const char* a, int na, const char* b, int nb, bool legacy,
                        const std::string& dateFormat);

// --- text ---

size_t Utf16Units(const std::string& utf8);
std::string CutToUtf16Units(const std::string& utf8, size_t units);
// Every character outside code page 1252 becomes "?", as SQL Server stores varchar data.
std::string ToCodePage1252(const std::string& utf8);
std::string Utf8ToCp1252Bytes(const std::string& utf8);
std::string Cp1252BytesToUtf8(const std::string& bytes);
// SQL_Latin1_General_CP1_CI_AS equality and order: letter case and trailing blanks ignored.
int CompareCiAs(const char* a, int na, const char* b, int nb);

} // namespace mssql_double
