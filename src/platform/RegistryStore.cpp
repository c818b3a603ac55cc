/*
 * Keeps a flat list of registry-like keys, each with text and integer values, in one JSON file,
 * and builds recently-used lists on top. Reads take FMutex and load the file again only when its
 * size or time differs. Writes go through Change, which locks the file against other processes,
 * reloads it, applies a callback and saves if that reports a change. A TUpdate does the locking
 * and reloading once for a group of writes, and the outermost one saves as it ends. TMruList wraps
 * its own changes in such updates.
 */
#include "platform/RegistryStore.h"

#include "platform/Paths.h"
#include "platform/Warning.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace quarvel::platform {

namespace {
const QLatin1Char KeySeparator('\\');

} // namespace

TRegistryStore::TRegistryStore(QString fileName) : FFileName(std::move(fileName)) {}

TRegistryStore& TRegistryStore::CurrentUser() {
    static QMutex mutex;
    static std::unique_ptr<TRegistryStore> store;
    QMutexLocker lock(&mutex);
    const QString fileName = UserConfigRoot() + QDir::separator() + QStringLiteral("registry.json");
    // The path is worked out at each call, so a changed configuration root builds a new store. The
    // old one is destroyed then, which ends references returned earlier.
    if (!store || store->FileName() != fileName)
        store = std::make_unique<TRegistryStore>(fileName);
    return *store;
}

QString TRegistryStore::Normalize(const QString& key) {
    QString result = key;
    while (result.startsWith(KeySeparator))
        result.remove(0, 1);
    while (result.endsWith(KeySeparator))
        result.chop(1);
    return result;
}

namespace {

// The folder is made first because the lock file lies beside the store. After 20 seconds of
// waiting the lock object is returned without being held, and the caller goes on to write. A lock
// older than 30 seconds counts as stale and may be taken over, so an update should be short.
std::unique_ptr<QLockFile> LockStore(const QString& fileName) {
    MakePrivateFolder(QFileInfo(fileName).absolutePath());
    auto lock = std::make_unique<QLockFile>(fileName + QStringLiteral(".lock"));
    lock->setStaleLockTime(30000);
    if (!lock->tryLock(20000))
        Warn(QStringLiteral("The registry store \"%1\" is locked by another program; writing "
                            "without the lock")
                 .arg(fileName));
    return lock;
}

} // namespace

// Brings FKeys up to date before a read; the caller holds FMutex. A missing file empties the
// store, and the size -1 matches no real file, so one that appears later is loaded.
void TRegistryStore::ReloadIfChanged() {
    if (FUpdateDepth > 0)
        return; // the open update's values are the store
    const QFileInfo info(FFileName);
    if (!info.exists()) {
        FKeys.clear();
        FLoadedSize = -1;
        FLoadedTime = {};
        return;
    }
    if (info.size() == FLoadedSize && info.lastModified() == FLoadedTime)
        return;
    Reload();
}

void TRegistryStore::Reload() {
    FKeys.clear();
    const QFileInfo info(FFileName);
    // Size and time are taken before the bytes are read. If another program replaces the file in
    // between, the next check sees a difference and reloads; taken afterwards, they would hide
    // that change.
    FLoadedSize = info.exists() ? info.size() : -1;
    FLoadedTime = info.exists() ? info.lastModified() : QDateTime();
    QFile file(FFileName);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        // keep every damaged file aside, under its own time, rather than overwriting it
        file.close();
        const QString stamp =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QString copy = FFileName + QStringLiteral(".damaged-") + stamp;
        // A second damaged copy within the same second gets the ending "-2", a third "-3", so no
        // earlier copy is lost.
        for (int n = 2; QFileInfo::exists(copy); ++n)
            copy = FFileName + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') +
                   QString::number(n);
        QFile::copy(FFileName, copy);
        MakePrivate(copy);
        Warn(QStringLiteral("The registry store \"%1\" could not be read (%2); it is kept as "
                            "\"%3\" and a new store is begun.")
                 .arg(FFileName, error.errorString(), copy));
        // The store is now empty while the size and time of the damaged file are remembered, so
        // further reads do not warn again until the file changes.
        return;
    }
    const QJsonArray keys = doc.object().value(QStringLiteral("keys")).toArray();
    for (const QJsonValue& k : keys) {
        const QJsonObject keyObject = k.toObject();
        TKey key;
        key.Path = keyObject.value(QStringLiteral("path")).toString();
        const QJsonArray values = keyObject.value(QStringLiteral("values")).toArray();
        for (const QJsonValue& v : values) {
            const QJsonObject valueObject = v.toObject();
            TValue value;
            value.Name = valueObject.value(QStringLiteral("name")).toString();
            // Any type but "dword" is read as text. Integer data that is not a whole number in int
            // range becomes 0, and missing fields become empty text.
            if (valueObject.value(QStringLiteral("type")).toString() == QStringLiteral("dword")) {
                value.Type = TValueType::Integer;
                value.Number = valueObject.value(QStringLiteral("data")).toInt();
            } else {
                value.Text = valueObject.value(QStringLiteral("data")).toString();
            }
            key.Values.append(value);
        }
        FKeys.append(key);
    }
}

// Writes all of FKeys; Change and TUpdate call it with FMutex held. QSaveFile fills a temporary
// file that replaces the store on commit, so a reader finds either the old content or the new, not
// a part.
void TRegistryStore::Save() {
    QJsonArray keys;
    for (const TKey& key : FKeys) {
        QJsonArray values;
        for (const TValue& value : key.Values) {
            QJsonObject v;
            v.insert(QStringLiteral("name"), value.Name);
            if (value.Type == TValueType::Integer) {
                v.insert(QStringLiteral("type"), QStringLiteral("dword"));
                v.insert(QStringLiteral("data"), value.Number);
            } else {
                v.insert(QStringLiteral("type"), QStringLiteral("sz"));
                v.insert(QStringLiteral("data"), value.Text);
            }
            values.append(v);
        }
        QJsonObject k;
        k.insert(QStringLiteral("path"), key.Path);
        k.insert(QStringLiteral("values"), values);
        keys.append(k);
    }
    QJsonObject root;
    root.insert(QStringLiteral("keys"), keys);
    MakePrivateFolder(QFileInfo(FFileName).absolutePath());
    ++FFileWrites;
    QSaveFile file(FFileName);
    if (!file.open(QIODevice::WriteOnly))
        return; // a registry that cannot be written behaves as the platform's: nothing happens
    file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
    if (!file.commit())
        return;
    MakePrivate(FFileName);
    const QFileInfo info(FFileName);
    // Remembering the new size and time keeps the next read from loading what this store has just
    // written.
    FLoadedSize = info.size();
    FLoadedTime = info.lastModified();
}

// The callback runs with FMutex held and works on FKeys through the private helpers; it returns
// whether it changed something. Inside an update that only marks the update dirty. Otherwise the
// file is locked, then reloaded, so the change is applied to what other programs last wrote, and
// false skips the save.
void TRegistryStore::Change(const std::function<bool()>& change) {
    QMutexLocker lock(&FMutex);
    if (FUpdateDepth > 0) {
        if (change())
            FUpdateDirty = true;
        return;
    }
    const auto fileLock = LockStore(FFileName);
    // Reloaded without comparing size and time, since another program's write may leave both the
    // same.
    Reload();
    if (change())
        Save();
}

// Only the step from depth 0 to 1 locks and reloads; inner updates just count. The lock must come
// before Reload, or a write by another program between the two would be lost on saving. FMutex is
// released when the constructor ends, so calls from other threads on this store run during the
// update and join it.
TRegistryStore::TUpdate::TUpdate(TRegistryStore& store) : FStore(store) {
    QMutexLocker lock(&FStore.FMutex);
    if (FStore.FUpdateDepth++ == 0) {
        FStore.FUpdateLock = LockStore(FStore.FFileName);
        FStore.Reload();
        FStore.FUpdateDirty = false;
    }
}

// The outermost update saves even when the scope is left by an exception: there is no rollback.
// The save comes before the lock is released, so no other program that honours the lock writes in
// between.
TRegistryStore::TUpdate::~TUpdate() {
    QMutexLocker lock(&FStore.FMutex);
    if (--FStore.FUpdateDepth > 0)
        return;
    if (FStore.FUpdateDirty)
        FStore.Save();
    FStore.FUpdateDirty = false;
    FStore.FUpdateLock.reset();
}

// Compares without regard to letter case. The pointer leads into FKeys and holds only until a key
// is added or removed or the file is reloaded.
TRegistryStore::TKey* TRegistryStore::FindKey(const QString& key) {
    const QString path = Normalize(key);
    for (TKey& k : FKeys)
        if (k.Path.compare(path, Qt::CaseInsensitive) == 0)
            return &k;
    return nullptr;
}

// Creates each missing parent as well: "A\B\C" adds "A", "A\B" and "A\B\C" as needed, which lets
// SubKeyNames find every level. Levels already present keep their stored spelling.
TRegistryStore::TKey& TRegistryStore::EnsureKey(const QString& key) {
    const QString path = Normalize(key);
    const QStringList parts = path.split(KeySeparator);
    QString current;
    TKey* found = nullptr;
    for (const QString& part : parts) {
        current = current.isEmpty() ? part : current + KeySeparator + part;
        // Looked up again at each level, because an append may move the elements of FKeys and
        // leave an older pointer invalid.
        found = FindKey(current);
        if (found == nullptr) {
            FKeys.append(TKey{current, {}});
            found = &FKeys.last();
        }
    }
    return *found;
}

TRegistryStore::TValue* TRegistryStore::FindValue(TKey& key, const QString& name) {
    for (TValue& v : key.Values)
        if (v.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &v;
    return nullptr;
}

bool TRegistryStore::KeyExists(const QString& key) {
    QMutexLocker lock(&FMutex);
    ReloadIfChanged();
    return FindKey(key) != nullptr;
}

void TRegistryStore::CreateKey(const QString& key) {
    Change([&] {
        if (FindKey(key) != nullptr)
            return false;
        EnsureKey(key);
        return true;
    });
}

void TRegistryStore::DeleteKey(const QString& key) {
    Change([&] {
        const QString path = Normalize(key);
        // With the separator added, deleting "A\B" also takes "A\B\C" but leaves "A\BC".
        const QString prefix = path + KeySeparator;
        const qsizetype before = FKeys.size();
        FKeys.removeIf([&](const TKey& k) {
            return k.Path.compare(path, Qt::CaseInsensitive) == 0 ||
                   k.Path.startsWith(prefix, Qt::CaseInsensitive);
        });
        return FKeys.size() != before;
    });
}

QStringList TRegistryStore::SubKeyNames(const QString& key) {
    QMutexLocker lock(&FMutex);
    ReloadIfChanged();
    const QString path = Normalize(key);
    // An empty key gives an empty prefix, which matches all paths, so the top-level names are
    // listed.
    const QString prefix = path.isEmpty() ? QString() : path + KeySeparator;
    QStringList names;
    for (const TKey& k : FKeys) {
        // The size check leaves out a key whose path equals the prefix, such as one with an empty
        // path when the top level is listed.
        if (!k.Path.startsWith(prefix, Qt::CaseInsensitive) || k.Path.size() == prefix.size())
            continue;
        const QString rest = k.Path.mid(prefix.size());
        // Only direct children count: for "A", the path "A\B" gives "B", while "A\B\C" leaves
        // "B\C" and is skipped.
        if (!rest.contains(KeySeparator) && !names.contains(rest, Qt::CaseInsensitive))
            names.append(rest);
    }
    return names;
}

QStringList TRegistryStore::ValueNames(const QString& key) {
    QMutexLocker lock(&FMutex);
    ReloadIfChanged();
    QStringList names;
    if (TKey* k = FindKey(key))
        for (const TValue& v : k->Values)
            names.append(v.Name);
    return names;
}

bool TRegistryStore::ValueExists(const QString& key, const QString& name) {
    return ValueType(key, name).has_value();
}

std::optional<TRegistryStore::TValueType> TRegistryStore::ValueType(const QString& key,
                                                                    const QString& name) {
    QMutexLocker lock(&FMutex);
    ReloadIfChanged();
    if (TKey* k = FindKey(key))
        if (TValue* v = FindValue(*k, name))
            return v->Type;
    return std::nullopt;
}

std::optional<QString> TRegistryStore::ReadString(const QString& key, const QString& name) {
    QMutexLocker lock(&FMutex);
    ReloadIfChanged();
    if (TKey* k = FindKey(key))
        if (TValue* v = FindValue(*k, name))
            return v->Type == TValueType::String ? v->Text : QString::number(v->Number);
    return std::nullopt;
}

std::optional<qint32> TRegistryStore::ReadInteger(const QString& key, const QString& name) {
    QMutexLocker lock(&FMutex);
    ReloadIfChanged();
    if (TKey* k = FindKey(key))
        if (TValue* v = FindValue(*k, name)) {
            if (v->Type == TValueType::Integer)
                return v->Number;
            bool ok = false;
            // Text is accepted when it is a decimal number in range: " 42 " gives 42, while "0x10"
            // or an empty text gives no value.
            const qint32 n = v->Text.trimmed().toInt(&ok);
            if (ok)
                return n;
        }
    return std::nullopt;
}

void TRegistryStore::Write(const QString& key, TValue value) {
    Change([&] {
        TKey& k = EnsureKey(key);
        if (TValue* existing = FindValue(k, value.Name)) {
            // The name keeps the letter case it was first stored with. Writing an equal value then
            // returns false, which spares a write of the file. That cannot drop a key EnsureKey
            // has just made, since a new key has no values and takes the append branch.
            value.Name = existing->Name;
            if (existing->Type == value.Type && existing->Text == value.Text &&
                existing->Number == value.Number)
                return false;
            *existing = value;
        } else {
            k.Values.append(value);
        }
        return true;
    });
}

void TRegistryStore::WriteString(const QString& key, const QString& name, const QString& value) {
    TValue v;
    v.Name = name;
    v.Type = TValueType::String;
    v.Text = value;
    Write(key, v);
}

void TRegistryStore::WriteInteger(const QString& key, const QString& name, qint32 value) {
    TValue v;
    v.Name = name;
    v.Type = TValueType::Integer;
    v.Number = value;
    Write(key, v);
}

// The key itself stays, even when its last value goes.
void TRegistryStore::DeleteValue(const QString& key, const QString& name) {
    Change([&] {
        TKey* k = FindKey(key);
        if (k == nullptr)
            return false;
        const qsizetype before = k->Values.size();
        k->Values.removeIf(
            [&](const TValue& v) { return v.Name.compare(name, Qt::CaseInsensitive) == 0; });
        return k->Values.size() != before;
    });
}

// --- TMruList ---

namespace {
// The value under this name holds the letters of the items, newest first: "ca" means the item
// stored under "c", then the one under "a".
const QString MruOrderName = QStringLiteral("MRUList");
}

TMruList::TMruList(QString key, int maxCount, TRegistryStore* store)
    : FKey(std::move(key)), FMaxCount(qBound(1, maxCount, 26)), FStore(store) {}

TRegistryStore& TMruList::Store() const {
    return FStore != nullptr ? *FStore : TRegistryStore::CurrentUser();
}

QStringList TMruList::Items() const {
    TRegistryStore& store = Store();
    const QString order = store.ReadString(FKey, MruOrderName).value_or(QString());
    QStringList items;
    for (const QChar letter : order) {
        const auto value = store.ReadString(FKey, QString(letter));
        // A letter without a value, an empty item and a repeated name are passed over and do not
        // count towards the maximum.
        if (value && !value->isEmpty() && !items.contains(*value, FileNameCase()))
            items.append(*value);
        if (items.size() == FMaxCount)
            break;
    }
    return items;
}

void TMruList::Save(const QStringList& items) {
    TRegistryStore& store = Store();
    const TRegistryStore::TUpdate update(store); // one write of the store
    // ValueNames returns its own list, so deleting values while walking it is sound. The order
    // value goes too and is written again below.
    for (const QString& name : store.ValueNames(FKey))
        store.DeleteValue(FKey, name);
    QString order;
    for (int i = 0; i < items.size() && i < FMaxCount; ++i) {
        // Letters are dealt out afresh in list order: the items "x", "y" become a = "x", b = "y"
        // and the order "ab".
        const QChar letter(QLatin1Char(static_cast<char>('a' + i)));
        store.WriteString(FKey, QString(letter), items.at(i));
        order.append(letter);
    }
    store.WriteString(FKey, MruOrderName, order);
}

void TMruList::Add(const QString& name) {
    if (name.isEmpty())
        return;
    // Opened before Items, so that no other program changes the list between reading and saving.
    // The update inside Save nests in this one, and the file is written once, when this one ends.
    const TRegistryStore::TUpdate update(Store());
    QStringList items = Items();
    // Removing the old entry first moves a known name to the front in its new spelling. With a
    // maximum of 3, adding "q" to p, q, r gives q, p, r; adding "s" to that gives s, q, p.
    items.removeIf([&](const QString& item) { return item.compare(name, FileNameCase()) == 0; });
    items.prepend(name);
    while (items.size() > FMaxCount)
        items.removeLast();
    Save(items);
}

void TMruList::Remove(const QString& name) {
    const TRegistryStore::TUpdate update(Store());
    QStringList items = Items();
    const qsizetype before = items.size();
    items.removeIf([&](const QString& item) { return item.compare(name, FileNameCase()) == 0; });
    // When the name is not in the list nothing is marked dirty, and the update ends without
    // writing the file.
    if (items.size() != before)
        Save(items);
}

void TMruList::Clear() {
    // Saving an empty list removes the items but leaves the key with an empty order value.
    Save(QStringList());
}

} // namespace quarvel::platform
