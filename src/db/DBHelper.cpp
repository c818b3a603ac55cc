/*
 * Builds the pieces of SQL text whose form depends on the dialect, and runs finished scripts. The
 * base class gives plain defaults, and the SQL Server class overrides quoting, literals,
 * parameters and the upsert. GetQualifiedName and JoinQuotedNames go through the virtual
 * QuoteName, so they follow the dialect without overrides of their own. Names are quoted here,
 * whereas value texts must arrive as ready SQL, such as a result of StringLiteral or GetParamExpr.
 * The executor needs its connection set before Execute.
 */
#include "db/DBHelper.h"

#include <QRegularExpression>
#include <bit>
#include <cstring>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "app/Log.h"
#include "app/Units.h"

namespace quarvel {

QString TDBHelper::EscapeString(const QString& text) const {
    QString escaped = text;
    escaped.replace(QLatin1Char('\''), QStringLiteral("''"));
    return escaped;
}

QString TMsSqlDBHelper::StringLiteral(const QString& text) const {
    QString literal;
    StringLiteralInto(text, literal);
    return literal;
}

// text and out must be different strings, because "in" points into text while out is resized.
// Quotes are counted first so that out gets its exact length in one step: it's becomes N'it''s',
// which is 4 units, 1 for the doubled quote and 3 for the N and the outer quotes, 8 in all.
void TMsSqlDBHelper::StringLiteralInto(const QString& text, QString& out) const {
    // N'...' with every quote doubled; out keeps its memory when it is large enough
    const char16_t* in = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();
    qsizetype quotes = 0;
    qsizetype k = 0;
#if defined(__SSE2__) || defined(_M_X64)
    // Compares eight UTF-16 units at a time. A block with two quotes sets four mask bits, hence
    // the division by 2. The plain loop below counts the up to seven units left over, or the whole
    // text where SSE2 is not available.
    const __m128i quote = _mm_set1_epi16(u'\'');
    for (; k + 8 <= size; k += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
        // two mask bits per matching unit; most texts have no quote
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(units, quote)));
        if (mask != 0)
            quotes += std::popcount(mask) / 2;
    }
#endif
    for (; k < size; ++k)
        quotes += in[k] == u'\'';
    if (out.size() != size + quotes + 3)
        out.resize(size + quotes + 3);
    char16_t* to = reinterpret_cast<char16_t*>(out.data()); // (a shared text is copied first)
    *to++ = u'N';
    *to++ = u'\'';
    if (quotes == 0) {
        std::memcpy(to, in, static_cast<size_t>(size) * sizeof(char16_t));
        to += size;
    } else {
        for (qsizetype k = 0; k < size; ++k) {
            *to++ = in[k];
            if (in[k] == u'\'')
                *to++ = u'\'';
        }
    }
    *to = u'\'';
}

QString TDBHelper::GetParamExpr(const QString& paramName, const QString&) const {
    return QLatin1Char(':') + paramName;
}

QString TDBHelper::GetLobParamExpr(const QString& paramName, const QString&) const {
    return QLatin1Char(':') + paramName;
}

// A dialect whose NeedsDateFunction is true must override this; the exception shows a forgotten
// override on the first call. Other dialects get an empty text.
QString TDBHelper::GetStringToDateFunction(int) const {
    if (NeedsDateFunction())
        throw Exception(QStringLiteral("Class: ") + ClassName() +
                        QStringLiteral(" Should implement GetStringToDateFunction"));
    return QString();
}

// Trimming comes before quoting, since blanks inside the quotes would belong to the name. A schema
// of blanks only counts as no schema.
QString TDBHelper::GetQualifiedName(const QString& schema, const QString& table) const {
    const QString quotedTable = QuoteName(table.trimmed());
    const QString trimmedSchema = schema.trimmed();
    return trimmedSchema.isEmpty() ? quotedTable
                                   : QuoteName(trimmedSchema) + QLatin1Char('.') + quotedTable;
}

QString TDBHelper::JoinQuotedNames(const QStringList& names) const {
    QStringList quoted;
    for (const QString& name : names)
        quoted.append(QuoteName(name));
    return quoted.join(QLatin1Char(','));
}

// --- SQL Server ---

namespace {
// "[...]" whose inner "]" all come in pairs: one identifier, already escaped.
bool IsBracketedIdentifier(const QString& name) {
    if (name.size() < 2 || !name.startsWith(QLatin1Char('[')) || !name.endsWith(QLatin1Char(']')))
        return false;
    const QString inner = name.mid(1, name.size() - 2);
    for (qsizetype i = 0; i < inner.size(); ++i) {
        if (inner.at(i) != QLatin1Char(']'))
            continue;
        if (i + 1 >= inner.size() || inner.at(i + 1) != QLatin1Char(']'))
            return false;
        // Steps over the second "]" of a pair: "[a]]b]" passes, while "[a]b]" fails at its single
        // inner "]".
        ++i;
    }
    return true;
}
} // namespace

// Quoting a name twice gives the same text as quoting it once, because the result passes the
// bracket test. "[a]b]" does not pass it and becomes "[[a]]b]]]".
QString TMsSqlDBHelper::QuoteName(const QString& name) const {
    if (IsBracketedIdentifier(name))
        return name;
    QString escaped = name;
    escaped.replace(QLatin1Char(']'), QStringLiteral("]]"));
    return QLatin1Char('[') + escaped + QLatin1Char(']');
}

QString TMsSqlDBHelper::GetParamExpr(const QString& paramName, const QString& columnType) const {
    // CONVERT to a character type cuts a long value without a word; assigning the parameter
    // lets the server refuse it instead (2628)
    static const QRegularExpression character(
        QStringLiteral(R"(^\s*n?(var)?char\b|^\s*n?text\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    // With the parameter p, nvarchar(50) gives ":p" and decimal(10,3) gives
    // "convert(decimal(10,3),:p)". columnType enters the statement as it stands, so it has to be a
    // valid type text.
    if (character.match(columnType).hasMatch())
        return QLatin1Char(':') + paramName;
    return QStringLiteral("convert(") + columnType + QStringLiteral(",:") + paramName +
           QLatin1Char(')');
}

// fieldNames and valueTexts run in parallel: the value at index i belongs to the field at index i.
// The key must be one of the fields, because its value also forms the where condition.
QString TMsSqlDBHelper::GetUpsertSql(const QString& schema, const QString& table,
                                     const QStringList& valueTexts, const QStringList& fieldNames,
                                     const QString& keyField) const {
    QStringList fields, sets;
    for (qsizetype i = 0; i < fieldNames.size(); ++i) {
        const QString q = QuoteName(fieldNames.at(i));
        fields.append(q);
        sets.append(q + QLatin1Char('=') + valueTexts.value(i));
    }
    qsizetype keyAt = -1;
    for (qsizetype i = 0; i < fieldNames.size() && keyAt < 0; ++i)
        if (fieldNames.at(i).compare(keyField, Qt::CaseInsensitive) == 0)
            keyAt = i;
    // Checked before valueTexts.at(keyAt), which requires a valid index. The key is matched
    // without regard to case, and the first match wins.
    if (keyAt < 0 || keyAt >= valueTexts.size())
        throw Exception(QStringLiteral("The update key \"%1\" is not one of the fields of %2.")
                            .arg(keyField, table));
    // For dbo.T with the fields Id and Name, the values 1 and N'a' and the key Id, the condition
    // is [Id]=1. It serves both the existence test and the update, whose set list is
    // [Id]=1,[Name]=N'a' and so includes the key itself.
    const QString condition = QuoteName(keyField) + QLatin1Char('=') + valueTexts.at(keyAt);
    const QString t = GetQualifiedName(schema, table);
    return QStringLiteral("if not exists (select 1 from ") + t + QStringLiteral(" where ") +
           condition + QStringLiteral(")\r\n\tinsert into ") + t + QStringLiteral(" (") +
           fields.join(QLatin1Char(',')) + QStringLiteral(") values (") +
           valueTexts.join(QLatin1Char(',')) + QStringLiteral(")\r\nelse\r\n\tupdate ") + t +
           QStringLiteral(" set ") + sets.join(QLatin1Char(',')) + QStringLiteral(" where ") +
           condition;
}

// --- executor ---

bool TUniSqlExecutor::Execute(const QString& sql) {
    LogDebug(sql);
    FSuccess = true;
    if (FConnection == nullptr)
        throw Exception(QStringLiteral("TUniSqlExecutor.Execute: no connection"));
    try {
        platform::TUniScript(*FConnection).Execute(sql);
    } catch (const platform::EDatabaseError&) {
        FSuccess = false;
        // A database error reaches the caller as an exception, so a normal return is true.
        throw;
    }
    return FSuccess;
}

} // namespace quarvel
