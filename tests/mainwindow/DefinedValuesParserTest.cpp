// The substitution values of a query window: what reaches the server for each kind of text.
#include "mainwindow/DefinedValuesParser.h"

#include <gtest/gtest.h>

using namespace quarvel;

namespace {

TEST(DefinedValuesParserTest, MacrosInCodeOnly) {
    struct Case {
        const char* script;
        const char* sent; // nullptr: the run is cancelled
    };
    const Case cases[] = {
        {"DEFINE t = orders\nselect * from &&t", "\nselect * from orders"},
        {"define t=orders\nselect * from &&t", "\nselect * from orders"}, // any letter case
        {"select '&&t' as a, &&t from x", "select '&&t' as a, V from x"}, // in a string
        {"select 1 -- &&t\nfrom &&t", "select 1 -- &&t\nfrom V"},         // in a comment
        {"select /* &&t */ &&tt", "select /* &&t */ W"},                  // whole tokens
        {"select a & b, a && b", "select a & b, a && b"},                 // no name: AND
        {"select &&gone", nullptr},                                       // cancelled
    };
    for (const Case& c : cases) {
        TDefinedValuesParser parser;
        const std::optional<QString> sent = parser.Apply(
            QString::fromUtf8(c.script), [](const QString& name) -> std::optional<QString> {
                if (name == QStringLiteral("t"))
                    return QStringLiteral("V");
                if (name == QStringLiteral("tt"))
                    return QStringLiteral("W");
                return std::nullopt;
            });
        if (c.sent == nullptr)
            EXPECT_FALSE(sent.has_value()) << c.script;
        else
            EXPECT_EQ(sent.value_or(QStringLiteral("<cancelled>")), QString::fromUtf8(c.sent))
                << c.script;
    }
}

} // namespace
