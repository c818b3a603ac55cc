// Date detection, the SQL Server rewrite, date parsing and number normalisation on any input:
// errors are allowed (they carry a message), crashes and sanitizer reports are not.
#include "platform/Exception.h"
#include "values/DateFormatParser.h"
#include "values/NumberFormatParser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static quarvel::TMsSqlDateFormatParser parser(QLocale(QLocale::English, QLocale::UnitedStates));
    static quarvel::TNumberFormatParser numbers(QLatin1Char('.'));
    if (size == 0)
        return 0;
    const int pick = data[0];
    const QString value = QString::fromUtf8(reinterpret_cast<const char*>(data + 1),
                                            static_cast<qsizetype>(size - 1));
    const QString detected = parser.Detect(value);
    const QStringList& formats = parser.FormatChoices();
    const QString chosen = formats.at(pick % formats.size());
    for (const QString& format : {detected, chosen, quarvel::TDateFormatParser::DetectPerRecord}) {
        try {
            parser.ConvertDate(value, format);
        } catch (const quarvel::Exception&) {
        }
        try {
            parser.ParseDate(value, format);
        } catch (const quarvel::Exception&) {
        }
    }
    try {
        numbers.Convert(value, numbers.Classify(value),
                        (pick & 1) ? QStringLiteral("DB") : QStringLiteral("File"));
    } catch (const quarvel::Exception&) {
    }
    return 0;
}
