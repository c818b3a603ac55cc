#pragma once

#include "platform/UniConnection.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <vector>

namespace quarvel::platform {

// Bulk copy into one table through the bulk-copy calls of FreeTDS's ODBC driver: the rows go to
// the server as one bulk-load stream per batch, and the server stores each batch whole or not at
// all. Values are UTF-8 text, converted by the driver to each column's type.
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
    // or a double (float, 8 bytes) that it sends as it is.
    enum class THost { Text, Float };
    void Init(const QString& table, int tableColumns, const QList<int>& columns,
              const QString& hints, bool keepIdentity, const QList<THost>& hosts = {});
    bool Active() const { return FActive; }
    // Sends one row; a null QByteArray is NULL, a Float value holds the double's 8 bytes. When a
    // row cannot be sent, the copy is ended: the server refuses the batch.
    void SendRow(const QList<QByteArray>& values);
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
