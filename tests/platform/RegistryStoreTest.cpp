#include "platform/RegistryStore.h"
#include "support/TestSupport.h"

#include <QFile>

using quarvel::platform::TMruList;
using quarvel::platform::TRegistryStore;

namespace {

class RegistryStoreTest : public quarvel::test::TTempHome {};

TEST_F(RegistryStoreTest, KeyNamesMayHoldSlashesAndOnlyBackslashSeparatesLevels) {
    TRegistryStore& store = TRegistryStore::CurrentUser();
    const QString list = QStringLiteral("Software\\Kestrune\\SqlServerList");
    store.WriteString(list + QStringLiteral("\\db.example/inst,1433"), QStringLiteral("User"),
                      QStringLiteral("sa"));
    store.WriteString(list + QStringLiteral("\\other"), QStringLiteral("User"),
                      QStringLiteral("x"));

    EXPECT_EQ(store.SubKeyNames(list),
              QStringList({QStringLiteral("db.example/inst,1433"), QStringLiteral("other")}));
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
        store.WriteInteger(QStringLiteral("K"), QStringLiteral("Port"), -2147483647 - 1);
        store.WriteString(QStringLiteral("K"), QStringLiteral("Name"),
                          QStringLiteral("漢字 \\ / \"x\""));
    }
    TRegistryStore other(file);
    EXPECT_EQ(other.ValueType(QStringLiteral("K"), QStringLiteral("Port")),
              TRegistryStore::TValueType::Integer);
    EXPECT_EQ(other.ReadInteger(QStringLiteral("K"), QStringLiteral("Port")), -2147483647 - 1);
    EXPECT_EQ(other.ReadString(QStringLiteral("K"), QStringLiteral("Name")),
              QStringLiteral("漢字 \\ / \"x\""));
    EXPECT_FALSE(other.ReadString(QStringLiteral("K"), QStringLiteral("Missing")).has_value());
    EXPECT_FALSE(other.KeyExists(QStringLiteral("K\\Sub")));
}

TEST_F(RegistryStoreTest, ADamagedFileIsKeptAsideNotSilentlyOverwritten) {
    const QString file = WriteFile(QStringLiteral("reg.json"), "{not json");
    TRegistryStore store(file);
    EXPECT_FALSE(store.KeyExists(QStringLiteral("K")));
    EXPECT_TRUE(QFile::exists(file + QStringLiteral(".damaged")));
}

TEST_F(RegistryStoreTest, MruListKeepsTenMostRecentFirstAndMovesRepeatsToTheFront) {
    TMruList mru(QStringLiteral("Software\\Kestrune\\Quarvel\\SessionList"));
    for (int i = 1; i <= 12; ++i)
        mru.Add(QStringLiteral("/s/%1.xif").arg(i));
    QStringList expected;
    for (int i = 12; i >= 3; --i)
        expected.append(QStringLiteral("/s/%1.xif").arg(i));
    EXPECT_EQ(mru.Items(), expected);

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
