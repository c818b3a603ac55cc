#pragma once

#include <QDialog>

class QGroupBox;
class QRadioButton;

namespace quarvel {

// "Select Convert Type": whether the one XML file comes from a file or from a URL.
class TSelectSourceFileTypeDlg : public QDialog {
public:
    explicit TSelectSourceFileTypeDlg(QWidget* parent = nullptr);
    // "File" or "Url".
    QString StoreType() const;
    QRadioButton* FileButton() const { return FFile; }
    QRadioButton* UrlButton() const { return FUrl; }

private:
    QRadioButton* FFile;
    QRadioButton* FUrl;
};

} // namespace quarvel
