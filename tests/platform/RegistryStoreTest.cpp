/*
 * Exercises TRegistryStore, a store of typed values under key paths, and TMruList, a list of
 * recent entries kept in such a store. Some tests share CurrentUser(), others open a store on a
 * file of their own to control its content or to look at it from outside. What one object has
 * written must be readable through another, even from a second process. Damaged files,
 * simultaneous writers and file permissions are covered as well.
 */
#include "platform/RegistryStore.h"
#include "support/TestSupport.h"

#include "platform/IniFile.h"
#include "platform/Warning.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

using quarvel::platform::TMruList;
using quarvel::platform::TRegistryStore;

namespace {

class RegistryStoreTest : public quarvel::test::TTempHome {};

TEST_F(RegistryStoreTest, KeyNamesMayHoldSlashesAndOnlyBackslashSeparatesLevels) {
    TRegistryStore& store = TRegistryStore::CurrentUser();
    const QString list = QStringLiteral("Software\\Kestrune\\SqlServerList");
    // The slash and the comma are part of the name, so this adds one level below the list and not
    // two.
    store.WriteString(list + QStringLiteral("\\db.example/inst,1433"), QStringLiteral("User"),
                      QStringLiteral("sa"));
    store.WriteString(list + QStringLiteral("\\other"), QStringLiteral("User"),
                      QStringLiteral("x"));

    EXPECT_EQ(store.SubKeyNames(list),
              QStringList({QStringLiteral("db.example/inst,1433"), QStringLiteral("other")}));
    // Only direct children are listed: the two servers one level further down do not appear. The
    // levels in between were never written explicitly and came with the first value.
    EXPECT_EQ(store.SubKeyNames(QStringLiteral("Software\\Kestrune")),
              QStringList{QStringLiteral("SqlServerList")});
    // letter case of key and value names is ignored, the stored spelling is kept
    EXPECT_EQ(
        store.ReadString(QStringLiteral("software\\KESTRUNE\\sqlserverlist\\DB.EXAMPLE/INST,1433"),
                         QStringLiteral("user")),
        QStringLiteral("sa"));
    store.DeleteKey(list + QStringLiteral("\\other"));
    EXPECT_EQ(store.SubKeyNames(list), QStringList{QStringLiteral("db.example/inst,1433")});
}

TEST_F(RegistryStoreTest, ValuesAreTypedAndSurviveAnotherInstance) {
    const QString file = Path(QStringLiteral("reg.json"));
    {
        TRegistryStore store(file);
        // The lowest 32-bit integer, written as a difference because 2147483648 is too large for
        // an int before the minus is applied.
        store.WriteInteger(QStringLiteral("K"), QStringLiteral("Port"), -2147483647 - 1);
        // Backslashes and quotes need escaping in JSON, and a backslash separates levels only in a
        // key, so the value must come back unchanged.
        store.WriteString(QStringLiteral("K"), QStringLiteral("Name"),
                          QStringLiteral("漢字 \\ / \"x\""));
    }
    // The first store has been destroyed at the end of its block, so everything read here comes
    // from the file.
    TRegistryStore other(file);
    EXPECT_EQ(other.ValueType(QStringLiteral("K"), QStringLiteral("Port")),
              TRegistryStore::TValueType::Integer);
    EXPECT_EQ(other.ReadInteger(QStringLiteral("K"), QStringLiteral("Port")), -2147483647 - 1);
    EXPECT_EQ(other.ReadString(QStringLiteral("K"), QStringLiteral("Name")),
              QStringLiteral("漢字 \\ / \"x\""));
    // A missing value is an empty optional, which keeps it apart from a stored empty string.
    EXPECT_FALSE(other.ReadString(QStringLiteral("K"), QStringLiteral("Missing")).has_value());
    EXPECT_FALSE(other.KeyExists(QStringLiteral("K\\Sub")));
}

TEST_F(RegistryStoreTest, EveryDamagedFileIsKeptAsideUnderItsTimeWithAWarning) {
    QStringList warnings;
    // The sink holds a reference to the local list, so it is removed again before the list goes
    // away. Only EXPECT checks stand in between, because an ASSERT would leave the test with the
    // sink still set.
    quarvel::platform::SetWarningSink([&](const QString& w) { warnings.append(w); });
    const QString file = WriteFile(QStringLiteral("reg.json"), "{not json");
    {
        TRegistryStore store(file);
        EXPECT_FALSE(store.KeyExists(QStringLiteral("K")));
    }
    // The second damage may follow within the same second, so a copy named by the time alone must
    // still not replace the first.
    WriteFile(QStringLiteral("reg.json"), "{damaged again");
    {
        TRegistryStore store(file);
        EXPECT_FALSE(store.KeyExists(QStringLiteral("K")));
    }
    quarvel::platform::SetWarningSink(nullptr);
    const QStringList copies = QDir(QFileInfo(file).absolutePath())
                                   .entryList({QStringLiteral("reg.json.damaged-*")}, QDir::Files);
    ASSERT_EQ(copies.size(), 2) << copies.join(QLatin1Char(' ')).toStdString();
    ASSERT_EQ(warnings.size(), 2);
    // The warnings are joined before the search, so each copy has to be named in one of them but
    // their order does not matter.
    for (const QString& copy : copies)
        EXPECT_TRUE(warnings.join(QLatin1Char('\n')).contains(copy)) << copy.toStdString();
}

// Two programs writing the store at once (a scheduled run beside the open window) lose nothing.
TEST_F(RegistryStoreTest, TwoProcessesWritingAtOnceLoseNothing) {
    for (const char* kind : {"registry", "ini"}) {
        const QString file = Path(QStringLiteral("shared.") + QString::fromLatin1(kind));
        QProcess a, b;
        a.start(QStringLiteral(QUARVEL_STORE_WRITER),
                {QString::fromLatin1(kind), file, QStringLiteral("a"), QStringLiteral("200")});
        // Started before the first process is waited for, so that the two run side by side on the
        // same file.
        b.start(QStringLiteral(QUARVEL_STORE_WRITER),
                {QString::fromLatin1(kind), file, QStringLiteral("b"), QStringLiteral("200")});
        ASSERT_TRUE(a.waitForFinished(120000));
        ASSERT_TRUE(b.waitForFinished(120000));
        ASSERT_EQ(a.exitCode(), 0) << a.readAllStandardError().toStdString();
        ASSERT_EQ(b.exitCode(), 0) << b.readAllStandardError().toStdString();
        int present = 0;
        // Wrapped in a QByteArray to compare the characters; two const char pointers would be
        // compared by address.
        if (QByteArray(kind) == "registry") {
            TRegistryStore store(file);
            present = static_cast<int>(
                store.ValueNames(QStringLiteral("Software\\Kestrune\\Quarvel\\Test")).size());
        } else {
            present = static_cast<int>(
                quarvel::platform::TIniFile(file).ReadSection(QStringLiteral("Test")).size());
        }
        // Twice the 200 given to each process. A smaller number would mean that one of them wrote
        // back a state it had read before the other's change.
        EXPECT_EQ(present, 400) << kind;
    }
}

TEST_F(RegistryStoreTest, AnUpdateOfARecentListWritesTheStoreOnceAndOnlyForItsOwner) {
    TRegistryStore store(Path(QStringLiteral("Kestrune/registry.json")));
    TMruList mru(QStringLiteral("Software\\Kestrune\\Quarvel\\SessionList"), 10, &store);
    // Fills the list to its limit of 10, so the next entry has to push out the oldest and shift
    // the rest. All of that must reach the file as a single write.
    for (int i = 1; i <= 10; ++i)
        mru.Add(QStringLiteral("/s/%1.xif").arg(i));
    const qint64 before = store.FileWrites();
    mru.Add(QStringLiteral("/s/11.xif"));
    EXPECT_EQ(store.FileWrites() - before, 1);
    // nobody but its owner reads it
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther;
    // The mask keeps only the group and other bits, and the result must be zero: a single one of
    // them fails the check.
    EXPECT_FALSE(QFileInfo(store.FileName()).permissions() & others);
}

TEST_F(RegistryStoreTest, MruListKeepsTenMostRecentFirstAndMovesRepeatsToTheFront) {
    TMruList mru(QStringLiteral("Software\\Kestrune\\Quarvel\\SessionList"));
    for (int i = 1; i <= 12; ++i)
        mru.Add(QStringLiteral("/s/%1.xif").arg(i));
    QStringList expected;
    // Of twelve entries the two oldest have dropped out, which leaves 12 down to 3.
    for (int i = 12; i >= 3; --i)
        expected.append(QStringLiteral("/s/%1.xif").arg(i));
    EXPECT_EQ(mru.Items(), expected);

    // This entry is still in the list, so it moves to the front without pushing out another: the
    // size stays 10 and it occurs once.
    mru.Add(QStringLiteral("/s/5.xif"));
    EXPECT_EQ(mru.Items().first(), QStringLiteral("/s/5.xif"));
    EXPECT_EQ(mru.Items().size(), 10);
    EXPECT_EQ(mru.Items().count(QStringLiteral("/s/5.xif")), 1);

    // a second list object on the same key sees the same entries
    EXPECT_EQ(TMruList(QStringLiteral("software\\kestrune\\quarvel\\sessionlist")).Items(),
              mru.Items());
    mru.Remove(QStringLiteral("/s/5.xif"));
    EXPECT_EQ(mru.Items().size(), 9);
    mru.Clear();
    EXPECT_TRUE(mru.Items().isEmpty());
}

} // namespace
