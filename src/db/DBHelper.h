#pragma once

#include "app/RttiUtil.h"
#include "platform/UniQuery.h"

#include <QString>
#include <QStringList>

namespace quarvel {

// What differs between SQL dialects: quoting names, escaping literals, parameter expressions, the
// insert-or-update statement, the commit interval and the connection test.
class TDBHelper : public TObject {
public:
    QUARVEL_CLASS(TDBHelper)
    virtual QString QuoteName(const QString& name) const { return name; }
    virtual QString EscapeString(const QString& text) const;
    // A string literal holding text exactly: quotes doubled, and on SQL Server the N prefix that
    // keeps characters outside the code page.
    virtual QString StringLiteral(const QString& text) const {
        return QLatin1Char('\'') + EscapeString(text) + QLatin1Char('\'');
    }
    // The same literal written over out, whose memory may be reused (one call per value).
    virtual void StringLiteralInto(const QString& text, QString& out) const {
        out = StringLiteral(text);
    }
    virtual bool UseTransaction() const { return true; }
    virtual int GetCommitInterval() const { return 1000; }
    virtual QString GetUpsertSql(const QString& schema, const QString& table,
                                 const QStringList& valueTexts, const QStringList& fieldNames,
                                 const QString& keyField) const = 0;
    virtual QString GetParamExpr(const QString& paramName, const QString& columnType) const;
    virtual QString GetLobParamExpr(const QString& paramName, const QString& columnType) const;
    virtual QString GetEmptyDateText() const { return QString(); }
    virtual bool NeedsDateFunction() const = 0;
    virtual QString GetStringToDateFunction(int fieldType) const;
    virtual QString GetTestSql() const { return QString(); }
    virtual QString QuoteTableName(const QString& name) const { return QuoteName(name); }
    virtual QString QuoteFieldName(const QString& name) const { return QuoteName(name); }
    virtual QString GetBlobTypeDesc() const { return QStringLiteral("BLOB"); }
    virtual QString GetClobTypeDesc() const { return QStringLiteral("CLOB"); }
    virtual bool CanCountRecords(platform::TUniConnection& connection,
                                 const QString& statement) const {
        return true;
    }
    virtual void AdjustTypeNames(QStringList& typeNames) const {}

    // [schema].[table], or [table] without a schema; both parts trimmed.
    QString GetQualifiedName(const QString& schema, const QString& table) const;
    // Every name quoted, joined by "," without blanks.
    QString JoinQuotedNames(const QStringList& names) const;
};

// SQL Server: names in brackets, parameters converted to the column's type, the
// "if not exists ... insert ... else update ..." upsert.
class TMsSqlDBHelper : public TDBHelper {
public:
    QUARVEL_CLASS(TMsSqlDBHelper)
    // A name already written as one correctly escaped bracketed identifier stays as it is; any
    // other name is bracketed with every "]" doubled, so no name can end the identifier early.
    QString QuoteName(const QString& name) const override;
    int GetCommitInterval() const override { return 100; }
    QString StringLiteral(const QString& text) const override;
    void StringLiteralInto(const QString& text, QString& out) const override;
    QString GetUpsertSql(const QString& schema, const QString& table, const QStringList& valueTexts,
                         const QStringList& fieldNames, const QString& keyField) const override;
    QString GetParamExpr(const QString& paramName, const QString& columnType) const override;
    QString GetLobParamExpr(const QString& paramName, const QString& columnType) const override {
        return GetParamExpr(paramName, columnType);
    }
    bool NeedsDateFunction() const override { return false; }
    QString GetTestSql() const override { return QStringLiteral("select getdate()"); }
    QString GetBlobTypeDesc() const override { return QStringLiteral("IMAGE, VARBINARY(MAX)"); }
    QString GetClobTypeDesc() const override { return QStringLiteral("[N]TEXT, [N]VARCHAR(MAX)"); }
};

// Runs a text of one or more statements as a script; the first failing statement stops it and
// its error, in the server's words, reaches the caller.
class TSqlExecutor : public TObject {
public:
    QUARVEL_CLASS(TSqlExecutor)
    virtual bool Execute(const QString& sql) = 0;
};

class TUniSqlExecutor : public TSqlExecutor {
public:
    QUARVEL_CLASS(TUniSqlExecutor)
    void SetConnection(platform::TUniConnection* connection) { FConnection = connection; }
    platform::TUniConnection* Connection() const { return FConnection; }
    bool Execute(const QString& sql) override;

private:
    platform::TUniConnection* FConnection = nullptr;
    bool FSuccess = false;
};

} // namespace quarvel
