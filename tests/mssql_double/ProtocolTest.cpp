// The double's reading of RPC calls and bulk-load data, without a server: calls and rows are
// taken as their packets arrive, whatever the packet boundaries, and a message that breaks off
// or holds no row is refused.
#include "Rpc.h"

#include <gtest/gtest.h>

using namespace mssql_double;

namespace {

void Put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void PutName(Bytes& b, const std::string& ascii) {
    b.push_back(static_cast<uint8_t>(ascii.size()));
    for (char c : ascii)
        Put16(b, static_cast<uint8_t>(c));
}

// COLMETADATA of (id int, name nvarchar(40)), the rows (i, "name i"), then DONE.
Bytes Message(int rows, uint8_t rowToken = 0xD1) {
    Bytes b{0x81};
    Put16(b, 2);
    b.insert(b.end(), {0, 0, 0, 0, 0x09, 0x00, 0x26, 4}); // user type, flags, INTN(4)
    PutName(b, "id");
    b.insert(b.end(), {0, 0, 0, 0, 0x09, 0x00, 0xE7}); // NVARCHAR(40) and its collation
    Put16(b, 80);
    b.insert(b.end(), {0x09, 0x04, 0xD0, 0x00, 0x34});
    PutName(b, "name");
    for (int i = 1; i <= rows; ++i) {
        b.push_back(rowToken);
        b.insert(b.end(), {4, static_cast<uint8_t>(i), 0, 0, 0});
        const std::string name = "name " + std::to_string(i);
        Put16(b, static_cast<uint16_t>(name.size() * 2));
        for (char c : name)
            Put16(b, static_cast<uint8_t>(c));
    }
    b.push_back(0xFD);
    b.insert(b.end(), 12, 0);
    return b;
}

// An RPC message of sp_execute calls (handle i, N'name i'), joined by 0xFF.
Bytes RpcMessage(int calls) {
    Bytes b{4, 0, 0, 0}; // ALL_HEADERS of no header
    for (int i = 1; i <= calls; ++i) {
        if (i > 1)
            b.push_back(0xFF);
        b.insert(b.end(), {0xFF, 0xFF, 12, 0, 0, 0}); // sp_execute by number, option flags
        b.insert(b.end(), {0, 0, 0x26, 4, 4, static_cast<uint8_t>(i), 0, 0, 0});
        const std::string name = "name " + std::to_string(i);
        PutName(b, "@P1");
        b.insert(b.end(), {0, 0xE7});
        Put16(b, 8000);
        b.insert(b.end(), {0x09, 0x04, 0xD0, 0x00, 0x34});
        Put16(b, static_cast<uint16_t>(name.size() * 2));
        for (char c : name)
            Put16(b, static_cast<uint8_t>(c));
    }
    return b;
}

// Gives the message to a reader in packets of the size given, the first one at once; cut:
// the connection ends after this many bytes.
struct TFeed {
    TFeed(Bytes message, size_t packetSize, size_t cut)
        : Message(std::move(message)), PacketSize(packetSize), Cut(cut) {}
    Bytes Message;
    size_t PacketSize;
    size_t Cut;
    size_t Sent = 0;
    Bytes Buffer;

    template <class TReader = TBulkReader> TReader Reader() {
        Sent = std::min({PacketSize, Message.size(), Cut});
        Buffer.assign(Message.begin(), Message.begin() + static_cast<long>(Sent));
        return TReader(Buffer, Sent == Message.size(), [this](Bytes& buffer, bool& last) {
            if (Sent >= Cut)
                return false;
            const size_t n = std::min({PacketSize, Message.size() - Sent, Cut - Sent});
            buffer.insert(buffer.end(), Message.begin() + static_cast<long>(Sent),
                          Message.begin() + static_cast<long>(Sent + n));
            Sent += n;
            last = Sent == Message.size();
            return true;
        });
    }
};

} // namespace

TEST(MssqlDoubleBulkReader, RowsAreReadWhateverThePacketBoundaries) {
    for (size_t packetSize : {size_t{1}, size_t{7}, size_t{40}, size_t{4088}}) {
        TFeed feed{Message(300), packetSize, SIZE_MAX};
        TBulkReader reader = feed.Reader();
        std::string error;
        ASSERT_TRUE(reader.ReadColumns(error)) << error;
        EXPECT_EQ(reader.Names(), (std::vector<std::string>{"id", "name"}));
        std::vector<TValue> row;
        int n = 0;
        while (reader.NextRow(row)) {
            ++n;
            ASSERT_EQ(row.size(), 2u);
            EXPECT_EQ(row[0].Integer, n % 256) << "packets of " << packetSize;
            EXPECT_EQ(row[1].Text, "name " + std::to_string(n));
        }
        EXPECT_EQ(n, 300) << "packets of " << packetSize;
        EXPECT_EQ(feed.Sent, feed.Message.size());
    }
}

TEST(MssqlDoubleBulkReader, ABrokenStreamIsRefusedAndTheRestIsDrained) {
    // the connection ends in the middle of the third row (39 bytes of columns, 20 a row)
    const Bytes whole = Message(5);
    TFeed cut{whole, 16, 39 + 2 * 20 + 10};
    TBulkReader reader = cut.Reader();
    std::string error;
    ASSERT_TRUE(reader.ReadColumns(error)) << error;
    std::vector<TValue> row;
    int rows = 0;
    EXPECT_THROW(
        {
            while (reader.NextRow(row))
                ++rows;
        },
        std::runtime_error);
    EXPECT_EQ(rows, 2);

    // a row token that is no row
    TFeed wrong{Message(3, 0x05), 4088, SIZE_MAX};
    TBulkReader wrongReader = wrong.Reader();
    ASSERT_TRUE(wrongReader.ReadColumns(error));
    EXPECT_THROW(wrongReader.NextRow(row), std::runtime_error);

    // column metadata cut off
    TFeed noColumns{whole, 8, 20};
    TBulkReader noColumnsReader = noColumns.Reader();
    EXPECT_FALSE(noColumnsReader.ReadColumns(error));
    EXPECT_EQ(error, "message too short");

    // a load that stops after one row reads the rest of the message, so that the next
    // message starts where it should
    TFeed early{Message(200), 64, SIZE_MAX};
    TBulkReader earlyReader = early.Reader();
    ASSERT_TRUE(earlyReader.ReadColumns(error));
    ASSERT_TRUE(earlyReader.NextRow(row));
    earlyReader.Drain();
    EXPECT_EQ(early.Sent, early.Message.size());
    EXPECT_FALSE(earlyReader.NextRow(row));
}

TEST(MssqlDoubleRpcReader, CallsAreReadWhateverThePacketBoundaries) {
    for (size_t packetSize : {size_t{1}, size_t{7}, size_t{4088}}) {
        TFeed feed(RpcMessage(500), packetSize, SIZE_MAX);
        TRpcReader reader = feed.Reader<TRpcReader>();
        TCall call;
        int n = 0;
        while (reader.NextCall(call)) {
            ++n;
            ASSERT_EQ(call.Name, "sp_execute");
            ASSERT_EQ(call.Parameters.size(), 2u);
            EXPECT_EQ(call.Parameters[0].Value.Integer, n % 256) << "packets of " << packetSize;
            EXPECT_EQ(call.Parameters[1].Name, "@P1");
            EXPECT_EQ(call.Parameters[1].Value.Text, "name " + std::to_string(n));
        }
        EXPECT_EQ(n, 500) << "packets of " << packetSize;
    }
    // the connection ends in the middle of the second call: the first one is read, then the
    // message is refused
    TFeed cut(RpcMessage(3), 5, 60);
    TRpcReader reader = cut.Reader<TRpcReader>();
    TCall call;
    EXPECT_TRUE(reader.NextCall(call));
    EXPECT_THROW(reader.NextCall(call), std::runtime_error);
    EXPECT_FALSE(reader.NextCall(call));
}
