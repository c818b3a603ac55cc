#pragma once

#include "db/DBHelper.h"
#include "table/TableStruct.h"
#include "values/ColumnType.h"
#include "values/DateFormatParser.h"
#include "values/NumberFormatParser.h"

#include <QList>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

namespace quarvel {

// Turns the destination description of one conversion into the statements the writers need
// (INSERT, UPDATE or upsert with parameters, TRUNCATE, DELETE) and into literal rows.
//
// Every value of a field goes through one rule (ValueOf): the NULL rules, dates through the
// destination's date parser, numbers and booleans through the number parser. A parameter and a
// literal of the same value then reach the server as the same text, so a row stored from a
// literal statement holds exactly what the parameterised statement would have stored.
class TSqlCreator {
public:
    // What a field's value becomes before it reaches the server.
    struct TFieldValue {
        bool Null = true;
        QString Text;     // the text the server converts to the column's type
        QByteArray Bytes; // binary large objects
        bool Binary = false;
    };
    enum class TKind { Text, Date, Number, Boolean, TextLob, BinaryLob };

    TSqlCreator();
    virtual ~TSqlCreator();

    void SetTableStruct(TTableStruct* tableStruct);
    TTableStruct* TableStruct() const { return FTable; }
    TDBHelper& Helper() const { return *FHelper; }

    void Prepare();
    QString GetQualifiedTable() const;
    QString GetTruncateSql() const;
    QString GetDeleteSql() const;
    QString GetWriteSql();
    QString GetInsertSql() const;
    QString GetParamInsertSql();
    QString GetUpdateSql() const;
    // Raises an error naming the table and the key when Update or Upsert has no selected column
    // equal to the update key: such an UPDATE would change every row of the table.
    void CheckUpdateKey() const;

    int FieldCount() const { return static_cast<int>(FTable->FieldNames.size()); }
    QString GetParamName(int i) const { return FParamNames.value(i); }
    TFieldType GetFieldType(int i) const;
    QString GetDBFieldType(int i) const;
    QString FieldName(int i) const { return FTable->FieldNames.value(i); }
    TKind KindOf(int i) const { return FKinds.value(i, TKind::Text); }
    bool IsNullIf(const QString& column, const QString& value) const;
    static bool IsNullDate(const QString& text);
    bool HasDBType(const QString& type) const;
    bool HasLobFields() const { return !FLobFields.isEmpty(); }
    bool HasBinaryLob() const { return FHasBinaryLob; }
    // The destination date parser's text for the value, read with the column's date format
    // (or, in another shape, as ISO 8601), as the column's type keeps it: see
    // TColumnType::DateText.
    QString FormatDate(int i, const QString& value);
    // The same into a text the caller keeps.
    void FormatDateInto(int i, const QString& value, QString& text);
    // The number in the form the server reads (full stop, no groups), each value read by its own
    // spelling, as the column's type keeps it; a boolean field reads boolean words and 0 or 1.
    QString ParseNumber(int i, const QString& value);
    // The type of field i's column.
    const TColumnType& ColumnType(int i) const { return FColumnTypes.at(i); }
    void SetDateFieldsFromSample(const QList<QStringList>& rows);
    void SetNumericFieldsByTypes(const TFieldTypeMap& types);

    // The value of field i exactly as it is to be stored. Raises an error that names the column
    // and the value when the value is none of the column's type or the column cannot keep it.
    TFieldValue ValueOf(int i, const QString& value);
    // The same into a value the caller keeps for the field, whose text then needs no new memory
    // for a date.
    void ValueInto(int i, const QString& value, TFieldValue& v);
    // The SQL text of a value: null, a string literal, or 0x... for bytes.
    QString LiteralOf(const TFieldValue& value) const;
    // The literal of a parameter ParamOf gave: what LiteralOf gives for its value.
    QString LiteralOfParam(const QVariant& param) const;
    QStringList LiteralsOfParams(const QVariantList& params) const;
    // The same, written over out, whose memory may be reused.
    void LiteralInto(const TFieldValue& value, QString& out) const;
    // The parameter value: NULL, text, or bytes.
    static QVariant ParamOf(const TFieldValue& value);

    // The text with field i's parameter (exactly that name, outside string literals) replaced
    // by the literal of value.
    virtual QString SubstituteValue(const QString& text, int i, const QString& value);

    const QStringList& ParamNames() const { return FParamNames; }
    const QStringList& ValueExprs() const { return FValueExprs; }
    const QStringList& DateFields() const { return FDateFields; }
    const QStringList& NumberFields() const { return FNumberFields; }
    const QStringList& LobFields() const { return FLobFields; }

private:
    void BuildParamNames();
    void ClassifyFields();
    void BuildValueExprs();
    void BuildDateFormats();
    void BuildColumnTypes();
    void ReadValue(int i, const QString& value, TFieldValue& v);

    TTableStruct* FTable = nullptr;
    std::unique_ptr<TDBHelper> FHelper;
    bool FHasBinaryLob = false;
    QStringList FParamNames;
    QStringList FDateFields;
    QStringList FNumberFields;
    QStringList FLobFields;
    QList<TKind> FKinds;
    // per field, read once per preparation: the date format asked for and the column's type
    QStringList FDateFormatOf;
    QList<TColumnType> FColumnTypes;
    // the two together for the fields of a typed table, made at the first date
    std::vector<TDateColumn> FDateColumns;
    QStringList FValueExprs;
    TNumberFormatParser FNumberParser;
    QList<TNumberFormat> FNumberFormats;
    QStringList FNumericFieldNames;
};

// A statement text cut at its parameters once, so that a row of literals is put together in one
// pass over the text.
class TStatementTemplate {
public:
    // paramNames[i] is the parameter of field i; other parameters stay as they are.
    void Compile(const QString& text, const QStringList& paramNames);
    // The text with the parameter of field i replaced by literals[i].
    QString Render(const QStringList& literals) const;
    // The same, written over out, whose memory may be reused.
    void RenderInto(const QStringList& literals, QString& out) const;

private:
    QStringList FPieces; // FPieces[k], field FFields[k], ..., the last piece
    QList<int> FFields;
    qsizetype FLength = 0;
};

} // namespace quarvel
