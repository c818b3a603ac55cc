#pragma once

#include "source/FileSourceOptions.h"
#include "source/XmlReader.h"

namespace quarvel {

// The options of an XML source: which element's children are the records (the data item), down
// to which depth nested elements become columns (the sublevel), and which repeated element
// inside each record yields one row per occurrence (record on).
class TXmlSourceOptions : public TFileSourceOptions {
public:
    QUARVEL_CLASS(TXmlSourceOptions)
    TXmlSourceOptions();

    QString DataItem;
    int Sublevel = 1;
    QString RecordOn;

    void SaveToFile(const QString& fileName, const QString& sectionName) override;
    void LoadFromFile(const QString& fileName, const QString& sectionName) override;
    bool IsEqual(const TDataConvertModel& other) const override;
    void CreateDataReader() override;
    void PrepareDataReader() override;
    // price finds price^1, and price^1 finds price, when the exact name is absent.
    int FindColumnIndex(const QString& name) const override;
    void GetDebugInfo(QString& text) const override;

    void SetDataItem(const QString& path);
    TXmlReader* XmlReader() const { return FXmlReader; }

    // <catalog>|<books>|<book> → books; <catalog>|<book> → catalog; <catalog> → catalog.
    static QString GetDataItemName(const QString& path);
    // The data item of the first element of the file named by record ("Order"), or whose path
    // ends with it ("Orders/Order"), letter case ignored: "<Orders>|<Order>". Raises an error
    // naming the file and the record when there is none.
    static QString FindDataItem(const QString& fileName, const QString& record);
    // Files of this size and above are read by the streaming reader: config.ini [Source]
    // StreamingAboveMB, 64 MiB unless set.
    static qint64 StreamingThreshold();

private:
    // The document reader, or the streaming one for a file of the threshold's size and above.
    void ChooseReader();

    TXmlReader* FXmlReader = nullptr; // owned by the base as its reader
};

// Adds the classes of the source layer to the class registry and the document cache to the
// start-up; called by the program entry.
void RegisterSourceClasses();

} // namespace quarvel
