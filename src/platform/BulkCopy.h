#pragma once

#include "platform/UniConnection.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <vector>

namespace quarvel::platform {

// Bulk copy into one table through the bulk-copy calls of FreeTDS's ODBC driver: the rows go to
// the server as one bulk-load stream per batch, and the server stores each batch whole or not at
// all. Values go as UTF-8 text, which the driver converts to each column's type, or in a binary
// host form the driver takes as it is.
//
// After a failed batch the copy is over; Init starts a new one.
class TBulkCopy {
public:
    explicit TBulkCopy(TUniConnection& connection);
    ~TBulkCopy();
    TBulkCopy(const TBulkCopy&) = delete;
    TBulkCopy& operator=(const TBulkCopy&) = delete;

    // Starts a copy into table (as written in SQL, qualified and quoted), whose columns are
    // tableColumns in all; value k of each row goes to the 1-based table column columns[k], the
    // other columns get NULL. hints are the INSERT BULK options ("CHECK_CONSTRAINTS, ...");
    // keepIdentity sends the identity column's values instead of numbering the rows.
    // How a value of a row is given: UTF-8 text, which the driver converts to the column's type,
    // or a binary form: a double (8 bytes), a 64-bit integer, a bit (one byte 0 or 1), a
    // TNumeric or a TTimestamp. The driver turns a binary form into the column's type without
    // reading text: a 64-bit integer into a smaller integer type, a TNumeric of the column's
    // scale into decimal or money, a TTimestamp into date, datetime2, datetime or smalldatetime.
    enum class THost { Text, Float, Integer, Bit, Numeric, Timestamp };
    // ODBC's SQL_NUMERIC_STRUCT: the digits as one unsigned number, least significant byte first,
    // with the precision and the scale (digits after the point); sign 1 is positive.
    struct TNumeric {
        unsigned char Precision = 0;
        signed char Scale = 0;
        unsigned char Sign = 1;
        unsigned char Value[16] = {};
    };
    // ODBC's SQL_TIMESTAMP_STRUCT; the fraction in nanoseconds.
    struct TTimestamp {
        short Year = 0;
        unsigned short Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
        unsigned int Fraction = 0;
    };
    void Init(const QString& table, int tableColumns, const QList<int>& columns,
              const QString& hints, bool keepIdentity, const QList<THost>& hosts = {});
    bool Active() const { return FActive; }
    // Sends one row; a null QByteArray is NULL, a binary value holds its host form's bytes. When
    // a row cannot be sent, the copy is ended: the server refuses the batch.
    void SendRow(const QList<QByteArray>& values);
    // The same value by value, written in place: Room gives at least size bytes for value k of
    // the next row, Put says how many of them it holds, PutNull makes it NULL; SendRow() then
    // sends the row.
    char* Room(qsizetype k, size_t size);
    void Put(qsizetype k, int32_t length);
    void PutNull(qsizetype k) { Put(k, -1); }
    void SendRow();
    // Ends the batch: the server stores the rows sent since the last batch. Returns their count.
    int Batch();
    // Ends the copy (the rows since the last batch are stored).
    int Done();

private:
    [[noreturn]] void Fail(const QString& doing);

    TUniConnection& FConnection;
    bool FActive = false;
    QList<int> FColumns;
    // per value: a 4-byte length (-1 for NULL), then the bytes
    std::vector<std::vector<char>> FBuffers;
};

} // namespace quarvel::platform
