/*
 * Builds a dialog around a Scintilla editor and fills it once, while it is being constructed, so
 * later changes to the file do not show.
 */
#include "mainwindow/FileViewerForm.h"

#include "mainwindow/MainForm.h"
#include "mainwindow/Scintilla.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QVBoxLayout>

namespace quarvel {

TFileViewerForm::TFileViewerForm(const QString& fileName, QWidget* parent)
    : QDialog(parent), FEditor(new QsciScintilla(this)) {
    setObjectName(QStringLiteral("TFileViewerForm"));
    setWindowTitle(fileName);
    resize(624, 442);
    auto* layout = new QVBoxLayout(this);
    FEditor->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The suffix is lowered first, so "LOAD.SQL" is coloured like "load.sql".
    if (QFileInfo(fileName).suffix().toLower() == QStringLiteral("sql"))
        FEditor->setLexer(new QsciLexerSQL(FEditor));
    QFile in(fileName);
    // A file that cannot be opened leaves the editor empty under its title, without a message.
    if (in.open(QIODevice::ReadOnly))
        FEditor->setText(QString::fromUtf8(in.read(16 << 20)));
    FEditor->setReadOnly(true);
    layout->addWidget(FEditor);
}

void ShowFileViewer(const QString& fileName) {
    TFileViewerForm viewer(fileName, QApplication::activeWindow());
    ExecDialog(viewer);
}

} // namespace quarvel
