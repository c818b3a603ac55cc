#pragma once

#include <QDialog>

class QsciScintilla;

namespace quarvel {

// A text file shown read-only in the program's own viewer: what a script holds is read, never
// run by a desktop's file association. SQL files are coloured as SQL. The first 16 MiB are
// shown.
class TFileViewerForm : public QDialog {
public:
    explicit TFileViewerForm(const QString& fileName, QWidget* parent = nullptr);
    QsciScintilla* Editor() const { return FEditor; }

private:
    QsciScintilla* FEditor;
};

// Shows the file modally in the viewer.
void ShowFileViewer(const QString& fileName);

} // namespace quarvel
