#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace quarvel {

// An ordered list of name=value pairs whose names ignore letter case (unless told otherwise).
// A name appears at most once; setting an existing name replaces its value in place.
class TNameValueList {
public:
    explicit TNameValueList(Qt::CaseSensitivity nameCase = Qt::CaseInsensitive) : FCase(nameCase) {}

    qsizetype Count() const { return FItems.size(); }
    bool IsEmpty() const { return FItems.isEmpty(); }
    void Clear() {
        FItems.clear();
        FIndex.clear();
    }

    qsizetype IndexOfName(const QString& name) const {
        // a short list is searched; a long one (the columns of a wide source) through an index,
        // so that filling it stays linear
        if (FItems.size() < 16) {
            for (qsizetype i = 0; i < FItems.size(); ++i)
                if (FItems.at(i).first.compare(name, FCase) == 0)
                    return i;
            return -1;
        }
        if (FIndex.size() != FItems.size()) {
            FIndex.clear();
            for (qsizetype i = FItems.size() - 1; i >= 0; --i)
                FIndex.insert(Key(FItems.at(i).first), i);
        }
        return FIndex.value(Key(name), -1);
    }
    bool Contains(const QString& name) const { return IndexOfName(name) >= 0; }
    // The value of name; empty text when absent.
    QString Value(const QString& name) const {
        const qsizetype i = IndexOfName(name);
        return i < 0 ? QString() : FItems.at(i).second;
    }
    void SetValue(const QString& name, const QString& value) {
        const qsizetype i = IndexOfName(name);
        if (i >= 0) {
            FItems[i].second = value;
            return;
        }
        FItems.append({name, value});
        if (!FIndex.isEmpty())
            FIndex.insert(Key(name), FItems.size() - 1);
    }
    void Remove(const QString& name) {
        const qsizetype i = IndexOfName(name);
        if (i >= 0) {
            FItems.removeAt(i);
            FIndex.clear();
        }
    }
    const QString& NameAt(qsizetype i) const { return FItems.at(i).first; }
    const QString& ValueAt(qsizetype i) const { return FItems.at(i).second; }
    QStringList Names() const {
        QStringList names;
        for (const auto& item : FItems)
            names.append(item.first);
        return names;
    }

private:
    QString Key(const QString& name) const {
        return FCase == Qt::CaseInsensitive ? name.toCaseFolded() : name;
    }
    Qt::CaseSensitivity FCase;
    QList<QPair<QString, QString>> FItems;
    mutable QHash<QString, qsizetype> FIndex; // of long lists: key → first position
};

} // namespace quarvel
