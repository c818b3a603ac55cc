// Batches of a script as SQL Server's tools split them.
#include "platform/SqlText.h"

#include <gtest/gtest.h>

using namespace quarvel::platform;

namespace {

TEST(SqlTextTest, BatchesEndAtGoLinesOnly) {
    struct Case {
        const char* script;
        std::vector<std::pair<const char*, int>> batches; // text (trimmed), repeat
    };
    const Case cases[] = {
        {"select 1; select 2", {{"select 1; select 2", 1}}},
        {"select 1\nGO\nselect 2", {{"select 1", 1}, {"select 2", 1}}},
        {"select 1\r\n  go  \r\nselect 2\r\n", {{"select 1", 1}, {"select 2", 1}}},
        {"insert t values (1)\nGO 3\n", {{"insert t values (1)", 3}}},
        {"select 1\nGO -- first\nselect 2\ngo 2 -- twice", {{"select 1", 1}, {"select 2", 2}}},
        {"select 'a\nGO\nb'", {{"select 'a\nGO\nb'", 1}}},         // in a string
        {"/* x\nGO\n*/ select 1", {{"/* x\nGO\n*/ select 1", 1}}}, // in a comment
        {"select 1 -- GO\nselect 2", {{"select 1 -- GO\nselect 2", 1}}},
        {"select 1 GO", {{"select 1 GO", 1}}},               // not alone on its line
        {"GO\n-- nothing\nGO\nselect 3", {{"select 3", 1}}}, // empty batches left out
        {"select [GO]\nGO", {{"select [GO]", 1}}},
    };
    for (const Case& c : cases) {
        const QList<TSqlBatch> batches = SplitSqlBatches(QString::fromUtf8(c.script));
        ASSERT_EQ(batches.size(), static_cast<qsizetype>(c.batches.size())) << c.script;
        for (size_t i = 0; i < c.batches.size(); ++i) {
            EXPECT_EQ(batches.at(static_cast<qsizetype>(i)).Text.trimmed(),
                      QString::fromUtf8(c.batches[i].first))
                << c.script;
            EXPECT_EQ(batches.at(static_cast<qsizetype>(i)).Repeat, c.batches[i].second)
                << c.script;
        }
    }
    // where each batch begins, for the lines of its messages
    const QList<TSqlBatch> lines = SplitSqlBatches(QStringLiteral("a\nb\nGO\n\nc\nGO\nd"));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.at(0).FirstLine, 1);
    EXPECT_EQ(lines.at(1).FirstLine, 4);
    EXPECT_EQ(lines.at(2).FirstLine, 7);
}

} // namespace
