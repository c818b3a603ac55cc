#pragma once

#include <QDateTime>
#include <QLockFile>
#include <QMap>
#include <QMutex>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

namespace quarvel::platform {

// The per-user registry: a tree of keys, each with named values that are texts or 32-bit
// integers. Key paths use "\" between levels ("Software\Kestrune\Quarvel\SessionList"); a level
// name may hold any other character, "/" included. Key and value names ignore letter case and
// keep the spelling they were created with. The whole tree lives in one JSON file, readable by
// its owner only; a read notices when another process changed the file. Every write takes a lock
// across processes (a lock file beside the store), reads the store again, applies its change and
// replaces the file at once, so that two programs writing at the same time lose nothing. Inside a
// TUpdate the writes stay in memory and the file is written once at the end.
class TRegistryStore {
public:
    enum class TValueType { String, Integer };

    // Writes of several values as one change of the file: the lock is held from the start, the
    // file is written once when the outermost update of the store ends.
    class TUpdate {
    public:
        explicit TUpdate(TRegistryStore& store);
        ~TUpdate();
        TUpdate(const TUpdate&) = delete;
        TUpdate& operator=(const TUpdate&) = delete;

    private:
        TRegistryStore& FStore;
    };

    explicit TRegistryStore(QString fileName);

    // The store of the current user, in UserConfigRoot()/registry.json. The instance follows
    // the environment: when XDG_CONFIG_HOME changes, the next call opens the other file.
    static TRegistryStore& CurrentUser();

    const QString& FileName() const { return FFileName; }
    // How many times this object has written its file.
    qint64 FileWrites() const { return FFileWrites; }

    bool KeyExists(const QString& key);
    void CreateKey(const QString& key);
    // Removes the key with all its sub-keys and values.
    void DeleteKey(const QString& key);
    // The names of the direct sub-keys, in the order they were created.
    QStringList SubKeyNames(const QString& key);
    QStringList ValueNames(const QString& key);
    bool ValueExists(const QString& key, const QString& name);
    std::optional<TValueType> ValueType(const QString& key, const QString& name);

    std::optional<QString> ReadString(const QString& key, const QString& name);
    std::optional<qint32> ReadInteger(const QString& key, const QString& name);
    // Both create the key (and its parents) when missing.
    void WriteString(const QString& key, const QString& name, const QString& value);
    void WriteInteger(const QString& key, const QString& name, qint32 value);
    void DeleteValue(const QString& key, const QString& name);

private:
    struct TValue {
        QString Name;
        TValueType Type = TValueType::String;
        QString Text;
        qint32 Number = 0;
    };
    struct TKey {
        QString Path;
        QList<TValue> Values;
    };

    static QString Normalize(const QString& key);
    void ReloadIfChanged();
    void Reload();
    void Save();
    // Runs a change under the lock on the store as it is on disk (or in the open update).
    void Change(const std::function<bool()>& change);
    TKey* FindKey(const QString& key);
    TKey& EnsureKey(const QString& key);
    TValue* FindValue(TKey& key, const QString& name);
    void Write(const QString& key, TValue value);

    QString FFileName;
    QRecursiveMutex FMutex;
    QList<TKey> FKeys; // in creation order
    QDateTime FLoadedTime;
    qint64 FLoadedSize = -1;
    qint64 FFileWrites = 0;
    int FUpdateDepth = 0;
    bool FUpdateDirty = false;
    std::unique_ptr<QLockFile> FUpdateLock;
};

// A most-recently-used list of at most MaxCount entries kept under one registry key in the
// common-controls layout: one value per entry named by a letter ("a", "b", ...) and the value
// "MRUList" giving the letters most recent first.
class TMruList {
public:
    explicit TMruList(QString key, int maxCount = 10, TRegistryStore* store = nullptr);

    // The entries, most recent first.
    QStringList Items() const;
    // Puts the name in front; a name already present moves to the front.
    void Add(const QString& name);
    void Remove(const QString& name);
    void Clear();
    int MaxCount() const { return FMaxCount; }

private:
    TRegistryStore& Store() const;
    void Save(const QStringList& items);

    QString FKey;
    int FMaxCount;
    TRegistryStore* FStore;
};

} // namespace quarvel::platform
