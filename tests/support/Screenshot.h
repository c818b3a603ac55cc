#pragma once

// Saves a window's picture for the user guide, after letting it paint; prints the file's name.
#include <QString>
#include <QTest>
#include <QWidget>
#include <cstdio>

namespace quarvel::test {

inline void SaveScreenshot(QWidget& w, const QString& folder, const QString& name) {
    QTest::qWait(200);
    const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!w.grab().save(file))
        std::fprintf(stderr, "cannot save %s\n", qPrintable(file));
    else
        std::printf("%s\n", qPrintable(file));
}

} // namespace quarvel::test
