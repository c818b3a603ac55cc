/*
 * Streams rows into one table through the driver's bulk-copy calls. Init starts the copy and binds
 * each table column once, to a buffer or to a constant NULL; each row then only refills the
 * buffers and calls bcp_sendrow, with Batch between groups of rows and Done at the end. The driver
 * keeps the raw buffer addresses, so a buffer that moves must be bound again. Errors go through
 * Fail, which marks the copy inactive and throws the connection's diagnostic.
 */
#include "platform/BulkCopy.h"

#include <cstddef> // odbcss.h needs size_t first
#include <cstring>
#include <sql.h>
#include <sqlext.h>
#define TDSODBC_BCP
#include <odbcss.h>

namespace quarvel::platform {

namespace {
HDBC Dbc(TUniConnection& c) {
    return static_cast<HDBC>(c.Handle());
}

// Callers' structs reach the driver as raw bytes, so a layout that differs from ODBC's must stop
// the build.
static_assert(sizeof(TBulkCopy::TNumeric) == sizeof(SQL_NUMERIC_STRUCT) &&
              offsetof(TBulkCopy::TNumeric, Value) == offsetof(SQL_NUMERIC_STRUCT, val));
static_assert(sizeof(TBulkCopy::TTimestamp) == sizeof(SQL_TIMESTAMP_STRUCT) &&
              offsetof(TBulkCopy::TTimestamp, Fraction) ==
                  offsetof(SQL_TIMESTAMP_STRUCT, fraction));

// The driver's type codes of the host forms beyond those odbcss.h names: its datetime2 reads an
// SQL_TIMESTAMP_STRUCT.
constexpr int HostDateTime2 = 42;

int HostType(TBulkCopy::THost host) {
    using H = TBulkCopy::THost;
    switch (host) {
    case H::Float:
        return BCP_TYPE_SQLFLT8;
    case H::Integer:
        return BCP_TYPE_SQLINT8;
    case H::Bit:
        return BCP_TYPE_SQLBIT;
    case H::Numeric:
        return BCP_TYPE_SQLNUMERIC;
    case H::Timestamp:
        return HostDateTime2;
    case H::Text:
        break;
    }
    return BCP_TYPE_SQLCHAR;
}
} // namespace

TBulkCopy::TBulkCopy(TUniConnection& connection) : FConnection(connection) {}

TBulkCopy::~TBulkCopy() {
    // A copy left without Done is ended here; the result is ignored because a destructor must not
    // throw. After Fail the flag is false and nothing is ended.
    if (FActive && FConnection.Connected())
        bcp_done(Dbc(FConnection));
}

void TBulkCopy::Fail(const QString& doing) {
    // Cleared before the throw, so that Done and the destructor leave the failed copy alone.
    FActive = false;
    TUniConnection::RaiseDiagnostic(SQL_HANDLE_DBC, FConnection.Handle(), doing);
}

void TBulkCopy::Init(const QString& table, int tableColumns, const QList<int>& columns,
                     const QString& hints, bool keepIdentity, const QList<THost>& hosts) {
    // Stays false until every column is bound, so a failure halfway leaves no active copy.
    FActive = false;
    const HDBC dbc = Dbc(FConnection);
    const QByteArray name = table.toUtf8();
    if (bcp_initA(dbc, name.constData(), nullptr, nullptr, BCP_DIRECTION_IN) != SUCCEED)
        Fail(QStringLiteral("Bulk copy into ") + table);
    if (keepIdentity && bcp_control(dbc, BCPKEEPIDENTITY, reinterpret_cast<void*>(1)) != SUCCEED)
        Fail(QStringLiteral("Bulk copy: keep identity"));
    QByteArray hintText = hints.toUtf8();
    if (!hintText.isEmpty() && bcp_control(dbc, BCPHINTS, hintText.data()) != SUCCEED)
        Fail(QStringLiteral("Bulk copy: ") + hints);
    FColumns = columns;
    // 64 bytes hold the 4-byte length, up to 59 value bytes and one spare byte.
    FBuffers.assign(static_cast<size_t>(columns.size()), std::vector<char>(64));
    // With three table columns and columns {3, 1}, column 1 takes value 1, column 2 is bound to
    // NULL and column 3 takes value 0. A value without an entry in hosts is sent as text.
    for (int c = 1; c <= tableColumns; ++c) {
        const qsizetype k = columns.indexOf(c);
        const RETCODE rc =
            k < 0 ? bcp_bind(dbc, nullptr, 0, SQL_NULL_DATA, nullptr, 0, BCP_TYPE_SQLCHAR, c)
                  : bcp_bind(dbc,
                             reinterpret_cast<const unsigned char*>(
                                 FBuffers[static_cast<size_t>(k)].data()),
                             4, SQL_VARLEN_DATA, nullptr, 0, HostType(hosts.value(k, THost::Text)),
                             c);
        if (rc != SUCCEED)
            Fail(QStringLiteral("Bulk copy: bind column %1").arg(c));
    }
    FActive = true;
}

char* TBulkCopy::Room(qsizetype k, size_t size) {
    std::vector<char>& buffer = FBuffers[static_cast<size_t>(k)];
    const size_t need = 4 + size + 1;
    if (need > buffer.size()) {
        // Growing may move the buffer, so the driver is given the new address. A value of 100
        // bytes needs 105 and gets 210, which spares a rebind for slightly longer values later.
        // Pointers from an earlier Room call for this value are then invalid.
        buffer.resize(need * 2);
        if (bcp_colptr(Dbc(FConnection), reinterpret_cast<const unsigned char*>(buffer.data()),
                       FColumns.at(k)) != SUCCEED)
            Fail(QStringLiteral("Bulk copy: bind column %1").arg(FColumns.at(k)));
    }
    return buffer.data() + 4;
}

void TBulkCopy::Put(qsizetype k, int32_t length) {
    std::memcpy(FBuffers[static_cast<size_t>(k)].data(), &length, 4);
}

void TBulkCopy::SendRow(const QList<QByteArray>& values) {
    for (qsizetype k = 0; k < FColumns.size(); ++k) {
        const QByteArray& v = values.at(k);
        // Null and empty differ: a null array becomes NULL, an empty one a value of length 0,
        // which needs no room. The list must hold a value for each bound column.
        if (v.isNull()) {
            PutNull(k);
            continue;
        }
        if (!v.isEmpty())
            std::memcpy(Room(k, static_cast<size_t>(v.size())), v.constData(),
                        static_cast<size_t>(v.size()));
        Put(k, static_cast<int32_t>(v.size()));
    }
    SendRow();
}

void TBulkCopy::SendRow() {
    const HDBC dbc = Dbc(FConnection);
    if (bcp_sendrow(dbc) != SUCCEED) {
        try {
            // Fail reads the diagnostic before bcp_done, since another call on the handle could
            // replace it.
            Fail(QStringLiteral("Bulk copy: send a row"));
        } catch (...) {
            // ends the stream, so that the connection takes statements again
            bcp_done(dbc);
            throw;
        }
    }
}

int TBulkCopy::Batch() {
    // The copy stays active after a successful batch, and the same bindings serve the next rows.
    const int rows = bcp_batch(Dbc(FConnection));
    if (rows < 0)
        Fail(QStringLiteral("Bulk copy: end a batch"));
    return rows;
}

int TBulkCopy::Done() {
    if (!FActive)
        return 0;
    // Cleared first, so that neither a failure here nor the destructor ends the copy a second
    // time; a repeated Done returns 0.
    FActive = false;
    const int rows = bcp_done(Dbc(FConnection));
    if (rows < 0)
        Fail(QStringLiteral("Bulk copy: end"));
    return rows;
}

} // namespace quarvel::platform
