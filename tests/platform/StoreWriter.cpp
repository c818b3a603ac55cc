// Writes values into a registry store or an ini file from a process of its own, for the tests
// of writers in two processes at once:
//   store_writer registry|ini <file> <prefix> <count>
#include "platform/IniFile.h"
#include "platform/RegistryStore.h"

#include <QString>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: store_writer registry|ini <file> <prefix> <count>\n");
        return 2;
    }
    const QString kind = QString::fromLocal8Bit(argv[1]);
    const QString file = QString::fromLocal8Bit(argv[2]);
    const QString prefix = QString::fromLocal8Bit(argv[3]);
    const int count = QString::fromLocal8Bit(argv[4]).toInt();
    if (kind == QStringLiteral("registry")) {
        quarvel::platform::TRegistryStore store(file);
        for (int i = 0; i < count; ++i)
            store.WriteString(QStringLiteral("Software\\Kestrune\\Quarvel\\Test"),
                              prefix + QString::number(i), QString::number(i));
    } else {
        quarvel::platform::TIniFile ini(file);
        for (int i = 0; i < count; ++i)
            ini.WriteString(QStringLiteral("Test"), prefix + QString::number(i),
                            QString::number(i));
    }
    return 0;
}
