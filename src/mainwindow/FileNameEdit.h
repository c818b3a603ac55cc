#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace quarvel {

// A file or folder name edit with a browse button. The line edit carries the control's name, so
// a page's look-up finds it.
class TFileNameEdit : public QWidget {
public:
    enum class TMode { Open, Save, Folder };
    TFileNameEdit(const QString& name, TMode mode, QWidget* parent);
    QLineEdit* Edit() const { return FEdit; }
    QToolButton* Browse() const { return FBrowse; }
    QString FileName() const;
    // "caption|pattern" pairs, as "Batch files (*.sh)|*.sh".
    QString Filter;
    // Added to a chosen name that has no extension.
    QString DefaultExt;

private:
    QLineEdit* FEdit;
    QToolButton* FBrowse;
    TMode FMode;
};

} // namespace quarvel
