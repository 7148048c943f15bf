// A connection's kept statements: handed out again only once back, reset
// so that a reader left mid-way holds no snapshot, and never shared by two
// cursors at once.
#include <gtest/gtest.h>

#include <string>

#include "relay/store/sqlite_db.hpp"
#include "testlib/testlib.hpp"

namespace korvane {
namespace {

using namespace relay;

const char* const kAll = "SELECT v FROM t ORDER BY v";

std::string rowsOf(sqliteStmt& st) {
    std::string out;
    while (auto row = st.step()) {
        if (!*row) return out;
        out += st.text(0);
    }
    return "error";
}

TEST(SqliteStatements, KeptStatementsAreIndependentResetAndRebound) {
    test::TempDir tmp;
    const std::string path = (tmp / "t.db").string();
    sqliteDB writer, reader;
    ASSERT_TRUE(writer.open(path));
    ASSERT_TRUE(writer.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(v TEXT)"));
    ASSERT_TRUE(writer.exec("INSERT INTO t VALUES('a'); INSERT INTO t VALUES('b')"));
    ASSERT_TRUE(reader.open(path));

    {
        // The same text while its first cursor is still open: a second cursor of its own.
        auto outer = reader.prepare(kAll);
        ASSERT_TRUE(outer);
        ASSERT_TRUE(*outer->step());
        EXPECT_EQ(outer->text(0), "a");
        auto inner = reader.prepare(kAll);
        ASSERT_TRUE(inner);
        EXPECT_EQ(rowsOf(*inner), "ab");
        ASSERT_TRUE(*outer->step());
        EXPECT_EQ(outer->text(0), "b");
        // Dropped after one row: its read must end with it.
    }
    EXPECT_FALSE(reader.inTransaction());
    ASSERT_TRUE(writer.exec("INSERT INTO t VALUES('c')"));
    {
        auto again = reader.prepare(kAll);
        ASSERT_TRUE(again);
        EXPECT_EQ(rowsOf(*again), "abc") << "a kept statement still saw its old snapshot";
    }

    // Bindings do not carry over from one use to the next.
    const char* const byValue = "SELECT count(*) FROM t WHERE v=?";
    for (const auto& [bound, want] : {std::pair{"b", 1}, {"", 0}}) {
        auto st = reader.prepare(byValue);
        ASSERT_TRUE(st);
        if (*bound) st->bind(1, std::string(bound));
        ASSERT_TRUE(*st->step());
        EXPECT_EQ(st->integer(0), want) << "bound: '" << bound << "'";
    }

    // A statement that fails leaves the kept one usable for the next caller.
    ASSERT_TRUE(writer.exec("CREATE UNIQUE INDEX t_v ON t(v)"));
    const char* const insert = "INSERT INTO t VALUES(?)";
    for (const auto& [value, ok] : {std::pair{"a", false}, {"d", true}}) {
        auto st = writer.prepare(insert);
        ASSERT_TRUE(st);
        st->bind(1, std::string(value));
        EXPECT_EQ(static_cast<bool>(st->run()), ok) << value;
    }
    EXPECT_FALSE(writer.inTransaction());
}

}  // namespace
}  // namespace korvane
