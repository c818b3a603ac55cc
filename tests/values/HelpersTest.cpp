/*
 * Pins down the small stateless helpers for elapsed times, marker words, parameter names, date
 * macros, database names and field type classes. Each is called directly with literal input, so
 * the expected strings are the reference for spelling, rounding and cut-off.
 */
#include "support/TestSupport.h"
#include "values/FieldType.h"
#include "values/ValueHelpers.h"

using namespace quarvel;

namespace {

TEST(ValueHelpers, FormatElapsed) {
    // The input is in milliseconds: 3725004 is 3600000 + 2 * 60000 + 5 * 1000 + 4. Without the
    // fraction the seconds are rounded on their own, so 59.6 shows as 60.
    EXPECT_EQ(FormatElapsed(3725004, true), QStringLiteral("01:02:05.004"));
    EXPECT_EQ(FormatElapsed(59600, false), QStringLiteral("00:00:60")); // rounding, no carry
    // a millisecond rounded up to 1000 carries into the seconds (and on)
    EXPECT_EQ(FormatElapsed(999.75, true), QStringLiteral("00:00:01.000"));
    EXPECT_EQ(FormatElapsed(1999.6, true), QStringLiteral("00:00:02.000"));
    EXPECT_EQ(FormatElapsed(3599999.8, true), QStringLiteral("01:00:00.000"));
    EXPECT_EQ(FormatElapsed(2500, false), QStringLiteral("00:00:02")); // halves to even
    EXPECT_EQ(FormatElapsed(0, false), QStringLiteral("00:00:00"));
    // Hours grow past two digits instead of turning into days.
    EXPECT_EQ(FormatElapsed(360000000, false), QStringLiteral("100:00:00"));
    // 25 of 100 took 10, so the remaining 75 take 75 * 10 / 25 = 30. With nothing done yet the
    // answer is 0 instead of a division by zero.
    EXPECT_DOUBLE_EQ(EstimateRemaining(25, 100, 10), 30);
    EXPECT_DOUBLE_EQ(EstimateRemaining(0, 100, 10), 0);
}

TEST(ValueHelpers, MarkersWordsAndParameterNames) {
    EXPECT_TRUE(IsEmptyMarker(QStringLiteral("n/a")));
    EXPECT_TRUE(IsEmptyMarker(QStringLiteral("--")));
    EXPECT_TRUE(IsEmptyMarker(QString()));
    EXPECT_FALSE(IsEmptyMarker(QStringLiteral(" ")));
    EXPECT_TRUE(IsNullWord(QStringLiteral("(null)")));
    EXPECT_FALSE(IsNullWord(QStringLiteral("NULL")));
    EXPECT_TRUE(IsVarcharWithLength(QStringLiteral("nvarchar(50)")));
    EXPECT_FALSE(IsVarcharWithLength(QStringLiteral("nvarchar")));
    // A blank becomes an underscore, a slash ends the name, and the result is limited to 30
    // characters.
    EXPECT_EQ(ParamName(QStringLiteral("order date")), QStringLiteral("p_order_date_0"));
    EXPECT_EQ(ParamName(QStringLiteral("a/b")), QStringLiteral("p_a_0"));
    EXPECT_EQ(ParamName(QStringLiteral("x.y-z:[w]'q")), QStringLiteral("p_x_y_z__w__q_0"));
    EXPECT_EQ(ParamName(QString(40, QLatin1Char('n'))).size(), 30);
    const QDateTime now(QDate(2021, 3, 5), QTime(7, 8, 9));
    // Macros work in either case; mm is the month and MI the minute.
    EXPECT_EQ(ExpandDateMacros(QStringLiteral("out_#YYYY##mm##dd#_#hh##MI##ss#.sql"), now),
              QStringLiteral("out_20210305_070809.sql"));
    // The fraction is written as given, and a positive offset gets no plus sign.
    EXPECT_EQ(TimeStampOffsetText(QDate(2021, 3, 5), QTime(7, 8, 9), 5, 8, 0),
              QStringLiteral("2021-03-05 07:08:09.5 08:00"));
}

TEST(ValueHelpers, DatabaseKindNames) {
    EXPECT_EQ(ShortDBType(QStringLiteral("SQL Server")), QStringLiteral("MsSql"));
    EXPECT_EQ(ShortDBType(QStringLiteral("MsSql")), QStringLiteral("MsSql"));
    EXPECT_EQ(ShortDBType(QStringLiteral("PostgreSQL")), QStringLiteral("Postgres"));
    EXPECT_EQ(ProviderNameOf(QStringLiteral("MsSql")), QStringLiteral("SQL Server"));
    EXPECT_EQ(ProviderNameOf(QStringLiteral("Oracle")), QStringLiteral("Oracle"));
    // The display name is shortened to MsSql before the class name is built.
    EXPECT_EQ(RoleClassName(QStringLiteral("SQL Server"), QStringLiteral("DBDictionary")),
              QStringLiteral("UMsSqlDBDictionary.TMsSqlDBDictionary"));
}

TEST(FieldType, NamesAndClasses) {
    // Walks the enum by number, so a type declared after ftOraBlob would go unchecked.
    for (int i = 0; i <= static_cast<int>(TFieldType::ftOraBlob); ++i) {
        const auto type = static_cast<TFieldType>(i);
        EXPECT_EQ(FieldTypeFromName(FieldTypeName(type)), type);
    }
    EXPECT_EQ(FieldTypeName(TFieldType::ftTimeStampOffset), QStringLiteral("ftTimeStampOffset"));
    EXPECT_EQ(FieldTypeFromName(QStringLiteral("nonsense")), TFieldType::ftUnknown);
    EXPECT_TRUE(IsDateTimeType(TFieldType::ftTimeStampOffset));
    EXPECT_FALSE(IsDateTimeType(TFieldType::ftString));
    EXPECT_TRUE(IsNumericType(TFieldType::ftBCD));
    EXPECT_FALSE(IsNumericType(TFieldType::ftBoolean));
    EXPECT_TRUE(IsLob(TFieldType::ftWideMemo));
    EXPECT_TRUE(IsBinaryLob(TFieldType::ftGraphic));
    EXPECT_FALSE(IsLob(TFieldType::ftWideString));
}

} // namespace
